/*
 * Tests merge_project_files, which joins the main file's parsed template with those of the other
 * files into one declaration plus a source map from each declared name to its file. The helpers
 * parse YAML text and pair it with a display name as a NamedTemplate. The cases fix that
 * declarations append in file order and that main-only keys in another file are reported and
 * dropped. They also fix that a name may be declared once across all kinds, and that a stop check
 * empties the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/parse.h"
#include "core/project/files.h"

namespace zemlor::project {
namespace {

using Names = std::vector<std::string>;

// Parses text as a template document and fails the test on any error diagnostic, still returning
// the declaration.
ast::TemplateDecl parse(std::string_view text) {
  ast::ParsedTemplate parsed = ast::parse_template_document(text);
  EXPECT_FALSE(diag::has_errors(parsed.diagnostics)) << text;
  return std::move(parsed.decl);
}

NamedTemplate named(std::string display_name, std::string_view text) {
  return NamedTemplate{parse(text), std::move(display_name)};
}

// Every diagnostic here must be an error, and only its message is kept.
Names messages(const diag::Diagnostics& diags) {
  Names out;
  for (const diag::Diagnostic& d : diags) {
    EXPECT_TRUE(d.is_error());
    out.push_back(d.message);
  }
  return out;
}

// Resource names in declaration order.
Names resource_names(const ast::TemplateDecl& t) {
  Names out;
  for (const ast::ResourceDecl& r : t.resources) out.push_back(r.name);
  return out;
}

TEST(ProjectMerge, AppendsInFileOrderAndMapsEveryName) {
  std::vector<NamedTemplate> others;
  others.push_back(named("Zemlor.a.yaml",
                         "resources:\n  a1: {type: t}\nvariables:\n  va: 1\noutputs:\n  oa: 1\n"
                         "components:\n  ca:\n    resources: {}\n"));
  others.push_back(named("Zemlor.b.yaml", "resources:\n  b1: {type: t}\n  b2: {type: t}\n"));
  MergedProject merged = merge_project_files(
      parse("name: proj\nnamespace: ns\nconfig:\n  c: 1\nresources:\n  m: {type: t}\n"
            "variables:\n  vm: 1\n"),
      "Zemlor.yaml", std::move(others));
  EXPECT_TRUE(merged.diagnostics.empty());
  EXPECT_EQ(merged.decl.name, "proj");
  EXPECT_EQ(merged.decl.namespace_, "ns");
  EXPECT_EQ(merged.decl.config.size(), 1u);
  // The main file's resources come first, then each other file's in list order.
  EXPECT_EQ(resource_names(merged.decl), (Names{"m", "a1", "b1", "b2"}));
  EXPECT_EQ(merged.decl.variables.size(), 2u);
  EXPECT_EQ(merged.decl.components.size(), 1u);
  // Resources, variables, outputs and components are all mapped; config keys and the name are not
  // entries.
  ast::SourceMap expected{{"m", "Zemlor.yaml"},   {"vm", "Zemlor.yaml"},   {"a1", "Zemlor.a.yaml"},
                           {"va", "Zemlor.a.yaml"}, {"oa", "Zemlor.a.yaml"}, {"ca", "Zemlor.a.yaml"},
                           {"b1", "Zemlor.b.yaml"}, {"b2", "Zemlor.b.yaml"}};
  EXPECT_EQ(merged.source_map, expected);
}

TEST(ProjectMerge, SettingsFileIsSkippedSilently) {
  std::vector<NamedTemplate> others;
  // A file holding only main-only keys is skipped: it adds nothing and reports nothing.
  others.push_back(named("Zemlor.prod.yaml", "config:\n  region: eu\nname: ignored\n"));
  MergedProject merged =
      merge_project_files(parse("resources:\n  m: {type: t}\n"), "Zemlor.yaml", std::move(others));
  EXPECT_TRUE(merged.diagnostics.empty());
  EXPECT_TRUE(merged.decl.config.empty());
  // The other file's name is ignored too, leaving the main template without one.
  EXPECT_FALSE(merged.decl.name);
}

TEST(ProjectMerge, MainOnlyKeysInAnotherFile) {
  std::vector<NamedTemplate> others;
  // The same main-only keys as above, but this file also declares a resource.
  others.push_back(named("Zemlor.prod.yaml",
                         "name: n\ndescription: d\nnamespace: ns\nconfig:\n  region: eu\n"
                         "starlark:\n  functions:\n    f:\n      script: x\nresources:\n  r: {type: t}\n"));
  // The main file is called Zemlor.yml here, and the messages use that name.
  MergedProject merged = merge_project_files(parse("name: main\n"), "Zemlor.yml", std::move(others));
  // namespace is dropped below yet has no message of its own.
  EXPECT_EQ(messages(merged.diagnostics),
            (Names{"'name' is only allowed in Zemlor.yml, found in Zemlor.prod.yaml",
                   "'description' is only allowed in Zemlor.yml, found in Zemlor.prod.yaml",
                   "'config' is only allowed in Zemlor.yml, found in Zemlor.prod.yaml",
                   "'starlark' is only allowed in Zemlor.yml, found in Zemlor.prod.yaml"}));
  // The declarations are still merged; the main-only fields are not.
  EXPECT_EQ(resource_names(merged.decl), Names{"r"});
  EXPECT_EQ(merged.decl.name, "main");
  EXPECT_FALSE(merged.decl.namespace_);
  EXPECT_TRUE(merged.decl.config.empty());
  EXPECT_TRUE(merged.decl.starlark.empty());
}

TEST(ProjectMerge, NamesAreTakenOnceAcrossKinds) {
  std::vector<NamedTemplate> others;
  others.push_back(named("Zemlor.b.yaml", "variables:\n  db: 1\n  x: 1\noutputs:\n  x: 2\n"));
  others.push_back(named("Zemlor.c.yaml",
                         "resources:\n  db: {type: t}\n  y: {type: t}\ncomponents:\n  db: {}\n"));
  MergedProject merged = merge_project_files(parse("resources:\n  db: {type: t}\n"),
                                             "Zemlor.yaml", std::move(others));
  // The order follows the files, and within each file the kinds as listed; x clashes between a
  // variable and an output of the same file, so Zemlor.b.yaml is named twice.
  EXPECT_EQ(messages(merged.diagnostics),
            (Names{"variable 'db' defined in both Zemlor.yaml and Zemlor.b.yaml",
                   "output 'x' defined in both Zemlor.b.yaml and Zemlor.b.yaml",
                   "resource 'db' defined in both Zemlor.yaml and Zemlor.c.yaml",
                   "component 'db' defined in both Zemlor.yaml and Zemlor.c.yaml"}));
  // The template holds the first declaration of each name.
  EXPECT_EQ(resource_names(merged.decl), (Names{"db", "y"}));
  // Of the variables only x survives: db lost to the main file's resource, and output x lost to
  // variable x.
  ASSERT_EQ(merged.decl.variables.size(), 1u);
  EXPECT_EQ(merged.decl.variables[0].first, "x");
  EXPECT_TRUE(merged.decl.outputs.empty());
  EXPECT_TRUE(merged.decl.components.empty());
  EXPECT_EQ(merged.source_map.at("db"), "Zemlor.yaml");
  EXPECT_EQ(merged.source_map.at("x"), "Zemlor.b.yaml");
}

// Every name entered asks the stop check now and then, those of the main
// file included; a stopped merge is the empty project with its error.
TEST(ProjectMerge, AStopCheckEndsTheMerge) {
  ast::TemplateDecl main;
  // 10,000 resources r0 to r9999 in the main template and 10,000 variables v0 to v9999 in the
  // other, so all 20,000 names are distinct.
  main.resources.resize(10'000);
  for (size_t i = 0; i < main.resources.size(); ++i) main.resources[i].name = "r" + std::to_string(i);
  ast::TemplateDecl other;
  other.variables.resize(10'000);
  for (size_t i = 0; i < other.variables.size(); ++i) other.variables[i].first = "v" + std::to_string(i);
  // Makes a new list on every call, so each merge below gets its own copy of other.
  auto others = [&] {
    std::vector<NamedTemplate> list;
    list.push_back(NamedTemplate{other, "Zemlor.b.yaml"});
    return list;
  };

  int asked = 0;
  // Counts asks and never stops.
  const base::StopCheck never = [&asked] { return ++asked < 0; };
  MergedProject whole = merge_project_files(main, "Zemlor.yaml", others(), never);
  // At least four asks over 20,000 names.
  EXPECT_GE(asked, 4);  // 20,000 names
  EXPECT_TRUE(whole.diagnostics.empty());
  EXPECT_EQ(whole.source_map.size(), 20'000u);

  // Each run counts from zero, so stop_at 1 stops at the first ask, among the main file's names,
  // and stop_at equal to the full run's count stops at its last ask, among the other file's.
  for (int stop_at : {1, asked}) {  // in the main file's names, in the other file's
    SCOPED_TRACE(stop_at);
    int count = 0;
    const base::StopCheck stop = [&] { return ++count == stop_at; };
    MergedProject stopped = merge_project_files(main, "Zemlor.yaml", others(), stop);
    EXPECT_EQ(messages(stopped.diagnostics), Names{std::string(kLoadInterruptedMessage)});
    // Both the declaration and the source map are reset, not left partly filled.
    EXPECT_EQ(stopped.decl, ast::TemplateDecl{});
    EXPECT_TRUE(stopped.source_map.empty());
  }
}

}  // namespace
}  // namespace zemlor::project
