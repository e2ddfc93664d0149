/*
 * Tests loading a project directory: finding the main Zemlor file and its sibling files, reading
 * each under a size bound, rendering Jinja when a Rendering is given, parsing, and merging the
 * results into one template. The merge also yields a source map from each declared name to its
 * file. Each test writes files into a scratch ProjectDir, calls load_project_dir or
 * load_found_project, and compares the declaration, source map and diagnostics. The cases fix the
 * order of failure: discovery and main-file faults end the load with one diagnostic, faults in
 * other files are all reported and empty the project, and merge errors keep the merged template.
 * The last two tests call check_rendered_yaml directly to pin its message layout and suggestions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/jinja/jinja.h"
#include "core/project/files.h"
#include "tests/cpp/project_test_support.h"

namespace zemlor::project {
namespace {

using test::ProjectDir;
using Names = std::vector<std::string>;

// Turns each diagnostic into its severity prefix plus message, so a whole list compares against
// one vector of strings and prints readably when an expectation fails; no diagnostics gives an
// empty vector.
Names messages(const diag::Diagnostics& diags) {
  Names out;
  for (const diag::Diagnostic& d : diags) out.push_back((d.is_error() ? "error: " : "warning: ") + d.message);
  return out;
}

// True when the load produced nothing: a default-constructed declaration and an empty source map.
// Diagnostics are not looked at, so each caller checks them on its own.
bool is_empty(const LoadedProject& p) {
  return p.decl == ast::TemplateDecl{} && p.source_map.empty();
}

TEST(ProjectLoad, MergedProject) {
  ProjectDir dir;
  // The main file opens with a byte-order mark, and the expected name "p" shows the mark does not
  // end up in the parsed key.
  dir.write("Zemlor.yaml", "\xEF\xBB\xBFname: p\nresources:\n  a: {type: t}\n");
  dir.write("Zemlor.b.yaml", "resources:\n  b: {type: t}\nvariables:\n  v: 1\n");
  LoadedProject p = load_project_dir(dir.path(), nullptr);
  // The streamed text is evaluated only when the expectation fails, that is when there is a
  // diagnostic, so [0] is only read then.
  EXPECT_TRUE(p.diagnostics.empty()) << messages(p.diagnostics)[0];
  EXPECT_EQ(p.decl.name, "p");
  ASSERT_EQ(p.decl.resources.size(), 2u);
  // Every resource and variable is mapped to the file that declared it; the name key of the main
  // file is not an entry.
  EXPECT_EQ(p.source_map, (ast::SourceMap{{"a", "Zemlor.yaml"}, {"b", "Zemlor.b.yaml"},
                                           {"v", "Zemlor.b.yaml"}}));
}

// A caller that has read the main file hands its text over: that text is
// loaded (with its byte-order mark and its faults), the other files are read.
TEST(ProjectLoad, MainTextGivenByTheCaller) {
  ProjectDir dir;
  dir.write("Zemlor.yaml", "name: on-disk\n");
  dir.write("Zemlor.b.yaml", "resources:\n  b: {type: t}\n");
  // Discovery alone, so the same found files can be loaded three times below with different main
  // texts.
  base::Outcome<ProjectFiles> files = find_project_files(dir.path());
  ASSERT_TRUE(files.ok());
  std::string text = "\xEF\xBB\xBFname: given\nresources:\n  a: {type: t}\n";
  // The given text takes the place of the on-disk main file, byte-order mark included, while
  // Zemlor.b.yaml is still read from disk, hence b in the source map.
  LoadedProject p = load_found_project(*files.value, &text, nullptr);
  EXPECT_TRUE(p.diagnostics.empty()) << messages(p.diagnostics)[0];
  EXPECT_EQ(p.decl.name, "given");
  EXPECT_EQ(p.source_map, (ast::SourceMap{{"a", "Zemlor.yaml"}, {"b", "Zemlor.b.yaml"}}));
  // A null text pointer makes the loader read the main file itself, so the on-disk name comes
  // back.
  EXPECT_EQ(load_found_project(*files.value, nullptr, nullptr).decl.name, "on-disk");

  // An unclosed flow sequence: the given text fails to parse and the whole load is empty with a
  // single diagnostic.
  std::string broken = "name: [\n";
  LoadedProject q = load_found_project(*files.value, &broken, nullptr);
  EXPECT_TRUE(is_empty(q));
  ASSERT_EQ(q.diagnostics.size(), 1u);
  // rfind with position 0 can only match at the start, so comparing its result to 0 is a
  // starts-with test.
  EXPECT_EQ(q.diagnostics[0].message.rfind("failed to parse YAML: ", 0), 0u);
}

TEST(ProjectLoad, DiscoveryFailureIsOneDiagnostic) {
  ProjectDir dir;
  // An empty directory: discovery fails and its one error names the directory searched.
  LoadedProject p = load_project_dir(dir.path(), nullptr);
  EXPECT_TRUE(is_empty(p));
  EXPECT_EQ(messages(p.diagnostics), Names{"error: no Zemlor.yaml found in " + dir.path()});
}

TEST(ProjectLoad, MainFileThatCannotBeRead) {
  // A directory or a FIFO named like the main file is found, then refused
  // when read, without blocking.
  ProjectDir as_dir;
  // A directory under the main file's name passes discovery and fails only at the read.
  as_dir.mkdir("Zemlor.yaml");
  LoadedProject p = load_project_dir(as_dir.path(), nullptr);
  EXPECT_TRUE(is_empty(p));
  EXPECT_EQ(messages(p.diagnostics),
            Names{"error: failed to read " + as_dir.file("Zemlor.yaml") +
                  ": Is a directory (os error 21)"});

  ProjectDir as_fifo;
  // A FIFO with no writer under the main file's name; the expected message refuses it as not a
  // regular file.
  ASSERT_EQ(::mkfifo(as_fifo.file("Zemlor.yaml").c_str(), 0600), 0);
  LoadedProject q = load_project_dir(as_fifo.path(), nullptr);
  EXPECT_EQ(messages(q.diagnostics),
            Names{"error: failed to read " + as_fifo.file("Zemlor.yaml") +
                  ": not a regular file (os error 22)"});
}

// A project file past the bound is refused from its status, unread: a
// sparse file of 4 GiB takes no memory and no time.
TEST(ProjectLoad, FilesPastTheBoundAreRefusedUnread) {
  // Once with the main file oversized, once with a sibling oversized behind a valid main file.
  for (const char* name : {"Zemlor.yaml", "Zemlor.big.yaml"}) {
    ProjectDir dir;
    // Only the sibling case needs a readable main file, so that discovery and the main read pass
    // and the failure comes from Zemlor.big.yaml.
    if (std::string_view(name) != "Zemlor.yaml") dir.write("Zemlor.yaml", "name: p\n");
    dir.write(name, "");
    // 4 << 30 is 4 GiB; resize_file grows the empty file to that size in one call.
    std::filesystem::resize_file(dir.file(name), uintmax_t{4} << 30);
    LoadedProject p = load_project_dir(dir.path(), nullptr);
    const std::string reason = "failed to read " + dir.file(name) + ": File too large (os error 27)";
    EXPECT_EQ(messages(p.diagnostics),
              Names{"error: " + (std::string_view(name) == "Zemlor.yaml" ? reason : "Zemlor.big.yaml: " + reason)});
  }
  ProjectDir dir;
  dir.write("Zemlor.yaml", "");
  // One byte past kMaxProjectFileBytes is already refused by read_text_file, with the same error
  // text as the 4 GiB files.
  std::filesystem::resize_file(dir.file("Zemlor.yaml"), kMaxProjectFileBytes + 1);
  EXPECT_EQ(read_text_file(dir.file("Zemlor.yaml")).error, "File too large (os error 27)");
}

TEST(ProjectLoad, MainParseErrorsStopBeforeTheOtherFiles) {
  ProjectDir dir;
  // resources holds a sequence where an object is required, so the main file fails to parse.
  dir.write("Zemlor.yaml", "resources: [1]\n");
  dir.write("Zemlor.b.yaml", "variables: 3\n");
  LoadedProject p = load_project_dir(dir.path(), nullptr);
  EXPECT_TRUE(is_empty(p));
  // Only the main file's error appears: the bad variables of Zemlor.b.yaml is never reported, so
  // no other file is loaded after a main-file fault.
  EXPECT_EQ(messages(p.diagnostics), Names{"error: resources must be an object"});
}

TEST(ProjectLoad, FaultsOfOtherFilesAreAllReported) {
  ProjectDir dir;
  dir.write("Zemlor.yaml", "resources:\n  a: {type: t}\n");
  // A scalar where variables must be an object.
  dir.write("Zemlor.b.yaml", "variables: 3\n");
  // Bytes that are not valid UTF-8, refused at the read.
  dir.write("Zemlor.c.yaml", "name: \xFF\n");
  // Redeclares resource a from the main file.
  dir.write("Zemlor.d.yaml", "resources:\n  a: {type: t}\n");
  LoadedProject p = load_project_dir(dir.path(), nullptr);
  // Any failing file empties the project; merge errors are not reached.
  EXPECT_TRUE(is_empty(p));
  // Diagnostics follow file order, b before c; b's parse error has no file prefix while c's read
  // error has one.
  EXPECT_EQ(messages(p.diagnostics),
            (Names{"error: variables must be an object",
                   "error: Zemlor.c.yaml: failed to read " + dir.file("Zemlor.c.yaml") +
                       ": stream did not contain valid UTF-8"}));
}

// Files too small for their reading to ask the stop check are steps of their
// own: a directory of many of them stops between two files.
TEST(ProjectLoad, AStopCheckEndsTheLoadBetweenFiles) {
  ProjectDir dir;
  dir.write("Zemlor.yaml", "resources:\n  a: {type: t}\n");
  for (int i = 0; i < 100; ++i)
    dir.write("Zemlor.f" + std::to_string(100 + i) + ".yaml", "variables:\n  v" + std::to_string(i) + ": 1\n");
  int asked = 0;
  // Counts each ask and never asks to stop, since asked stays positive.
  const base::StopCheck never = [&asked] { return ++asked < 0; };
  LoadedProject whole = load_project_dir(dir.path(), nullptr, never);
  EXPECT_TRUE(whole.diagnostics.empty());
  EXPECT_EQ(whole.decl.variables.size(), 100u);
  // 100 / 16 is 6 in integer division: the check must have been asked at least six times over a
  // hundred small files.
  EXPECT_GE(asked, 100 / 16);
  // Asks to stop at the first ask.
  const base::StopCheck at_once = [] { return true; };
  // Past the listing, which asks only every few thousand entries.
  LoadedProject stopped = load_project_dir(dir.path(), nullptr, at_once);
  EXPECT_TRUE(is_empty(stopped));
  // A stopped load is empty with kLoadInterruptedMessage as its one error.
  EXPECT_EQ(messages(stopped.diagnostics), Names{"error: " + std::string(kLoadInterruptedMessage)});
}

TEST(ProjectLoad, MergeErrorsKeepTheMergedTemplate) {
  ProjectDir dir;
  dir.write("Zemlor.yaml", "resources:\n  db: {type: t}\n");
  // db names a variable here and a resource in the main file: one name space is shared by both
  // kinds.
  dir.write("Zemlor.b.yaml", "variables:\n  db: 1\n  ok: 2\n");
  LoadedProject p = load_project_dir(dir.path(), nullptr);
  EXPECT_EQ(messages(p.diagnostics),
            Names{"error: variable 'db' defined in both Zemlor.yaml and Zemlor.b.yaml"});
  // The merge error is reported but the template is kept: the main file's resource and the
  // variable ok, without the second db.
  EXPECT_EQ(p.decl.resources.size(), 1u);
  ASSERT_EQ(p.decl.variables.size(), 1u);
  EXPECT_EQ(p.decl.variables[0].first, "ok");
}

TEST(ProjectLoad, WithoutAContextJinjaIsNotRendered) {
  ProjectDir dir;
  dir.write("Zemlor.yaml", "name: p\n");
  // Without a Rendering the block tags stay in the text, and a line made of a tag is not YAML.
  dir.write("Zemlor.b.yaml", "{% if true %}\nvariables:\n  v: 1\n{% endif %}\n");
  LoadedProject p = load_project_dir(dir.path(), nullptr);
  // Exactly the one parse error, from Zemlor.b.yaml; the main file loads fine.
  ASSERT_EQ(p.diagnostics.size(), 1u);
  EXPECT_EQ(p.diagnostics[0].message.rfind("failed to parse YAML: ", 0), 0u)
      << p.diagnostics[0].message;
}

TEST(ProjectLoad, WithAContextFilesAreRenderedAndChecked) {
  jinja::JinjaContext context;
  // zemlor_stack in the templates renders as this stack name.
  context.stack_name = "dev";
  jinja::ProcessEnvironment env;
  Rendering rendering{context, env};
  ProjectDir dir;
  dir.write("Zemlor.yaml", "name: p\nvariables:\n  stack: {{ zemlor_stack }}\n");
  // The loop writes the resources key once per pass, so the rendered text has it twice.
  dir.write("Zemlor.b.yaml",
            "{% for i in [1, 2] %}\n"
            "resources:\n  r{{ i }}: {type: t}\n"
            "{% endfor %}\n");
  LoadedProject p = load_project_dir(dir.path(), &rendering);
  // The failed check leaves the declaration empty.
  EXPECT_TRUE(p.decl == ast::TemplateDecl{});
  ASSERT_EQ(p.diagnostics.size(), 1u);
  const std::string& message = p.diagnostics[0].message;
  // The loop repeats the `resources` key.
  EXPECT_EQ(message.rfind("Zemlor.b.yaml: YAML validation failed for Zemlor.b.yaml: Zemlor.b.yaml:", 0),
            0u)
      << message;
  // The duplicate-key suggestion points to loop.index.
  EXPECT_NE(message.find("use {{ loop.index }}"), std::string::npos) << message;

  // With the key outside the loop, the two passes add r1 and r2 under one resources mapping; the
  // leading byte-order mark is also accepted with rendering on.
  dir.write("Zemlor.b.yaml",
            "\xEF\xBB\xBFresources:\n{% for i in [1, 2] %}\n  r{{ i }}: {type: t}\n{% endfor %}\n");
  LoadedProject q = load_project_dir(dir.path(), &rendering);
  ASSERT_TRUE(q.diagnostics.empty()) << q.diagnostics[0].message;
  ASSERT_EQ(q.decl.variables.size(), 1u);
  // Rendered from context.stack_name, "dev".
  EXPECT_EQ(q.decl.variables[0].second, ast::Expr::string("dev"));
  ASSERT_EQ(q.decl.resources.size(), 2u);
  // Resources keep loop order, so index 1 is r2.
  EXPECT_EQ(q.decl.resources[1].name, "r2");
  EXPECT_EQ(q.source_map.at("r2"), "Zemlor.b.yaml");
}

// Every file renders with the one environment the caller read.
TEST(ProjectLoad, EveryFileRendersWithTheGivenEnvironment) {
  jinja::JinjaContext context;
  jinja::ProcessEnvironment env;
  // The key JINJA_VAR_REGION is read by the templates as env.region, as both files below show.
  env.jinja_vars = {{"JINJA_VAR_REGION", "eu"}};
  Rendering rendering{context, env};
  ProjectDir dir;
  dir.write("Zemlor.yaml", "name: p\nvariables:\n  a: {{ env.region }}\n");
  dir.write("Zemlor.b.yaml", "variables:\n  b: {{ env.region }}-b\n");
  LoadedProject p = load_project_dir(dir.path(), &rendering);
  ASSERT_TRUE(p.diagnostics.empty()) << p.diagnostics[0].message;
  ASSERT_EQ(p.decl.variables.size(), 2u);
  // Variables keep file order: the main file's a first, then b from Zemlor.b.yaml.
  EXPECT_EQ(p.decl.variables[0].second, ast::Expr::string("eu"));
  EXPECT_EQ(p.decl.variables[1].second, ast::Expr::string("eu-b"));
}

TEST(ProjectLoad, RenderingFailures) {
  jinja::JinjaContext context;
  jinja::ProcessEnvironment env;
  Rendering rendering{context, env};
  ProjectDir dir;
  dir.write("Zemlor.yaml", "name: {{ nowhere }}\n");
  LoadedProject p = load_project_dir(dir.path(), &rendering);
  ASSERT_EQ(p.diagnostics.size(), 1u);
  EXPECT_EQ(p.diagnostics[0].message.rfind(
                "Jinja preprocessing failed for Zemlor.yaml: Zemlor.yaml:1:", 0),
            0u)
      << p.diagnostics[0].message;

  // The expression renders to the text b: c, leaving a: b: c, which renders fine but fails the
  // YAML check.
  dir.write("Zemlor.yaml", "name: p\nvariables:\n  a: {{ 'b: c' }}\n");
  LoadedProject q = load_project_dir(dir.path(), &rendering);
  ASSERT_EQ(q.diagnostics.size(), 1u);
  EXPECT_EQ(q.diagnostics[0].message.rfind("YAML validation failed for Zemlor.yaml: ", 0), 0u)
      << q.diagnostics[0].message;
  EXPECT_NE(q.diagnostics[0].message.find("Add a space after ':'"), std::string::npos);
}

// One row of the check table; only whether kind is empty is tested, its text is not compared with
// the error.
struct YamlCheckCase {
  const char* what;
  const char* text;
  const char* kind;        // the kind key text, or "" when the text passes
  const char* suggestion;  // a fragment of the suggestion line, or "" for none
};

TEST(ProjectLoad, YamlCheckOfRenderedText) {
  const YamlCheckCase cases[] = {
      {"passes", "a: 1\n", "", ""},
      {"byte-order mark", "\xEF\xBB\xBF" "a: 1\n", "", ""},
      {"two colons", "x: 1\na: b: c\n", "yaml_syntax", "Add a space after ':'"},
      {"sequence indentation", "a: - b\n", "yaml_indentation", "Check indentation"},
      {"duplicate key", "resources:\n  r1: 1\n  r1: 2\n", "yaml_duplicate_key",
       "use {{ loop.index }}"},
      {"unclosed flow", "a: [1, 2\n", "yaml_syntax", ""},
  };
  for (const YamlCheckCase& c : cases) {
    // The file name given here is only used in the message text.
    std::optional<std::string> error = check_rendered_yaml(c.text, "Zemlor.dev.yaml");
    // An empty kind string: the text must pass.
    if (!*c.kind) {
      // *error is only streamed when the expectation fails, that is when error holds a value.
      EXPECT_FALSE(error) << c.what << ": " << *error;
      continue;
    }
    ASSERT_TRUE(error) << c.what;
    // Every failure starts with the validation heading and a position of the form
    // file:line:column.
    EXPECT_EQ(error->rfind("YAML validation failed for Zemlor.dev.yaml: Zemlor.dev.yaml:", 0), 0u)
        << *error;
    EXPECT_NE(error->find("YAML parse error after Jinja rendering at Zemlor.dev.yaml:"),
              std::string::npos)
        << *error;
    // A row with a suggestion must show the suggestion label and its fragment; a row without one
    // must show no label at all.
    if (*c.suggestion) {
      EXPECT_NE(error->find(std::string("suggestion: ") ), std::string::npos) << *error;
      EXPECT_NE(error->find(c.suggestion), std::string::npos) << c.what << ": " << *error;
    } else {
      EXPECT_EQ(error->find("suggestion: "), std::string::npos) << c.what << ": " << *error;
    }
  }
}

TEST(ProjectLoad, YamlCheckPointsAtTheLine) {
  // Column 5 of a: b: c is the second colon (a, colon, space, b, colon), where both the position
  // and the caret point.
  std::optional<std::string> error = check_rendered_yaml("x: 1\na: b: c\n", "Zemlor.yaml");
  ASSERT_TRUE(error);
  EXPECT_EQ(*error,
            "YAML validation failed for Zemlor.yaml: Zemlor.yaml:2:5: error: YAML parse error after "
            "Jinja rendering at Zemlor.yaml:2:5: mapping values are not allowed in this context at "
            "line 2 column 5\n"
            "  2 | a: b: c\n"
            "    |     ^\n"
            "  suggestion: Add a space after ':' \xE2\x80\x94 YAML requires 'key: value' not "
            "'key:value'");

  // A source line holding a whole Jinja expression suggests quoting it.
  std::optional<std::string> quoted = check_rendered_yaml("a: [1\nb: {{ x }}\n", "Zemlor.yaml");
  ASSERT_TRUE(quoted);
  EXPECT_NE(quoted->find("try wrapping in quotes: \"{{ value }}\""), std::string::npos) << *quoted;
}

}  // namespace
}  // namespace zemlor::project
