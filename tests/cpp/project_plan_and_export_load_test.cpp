/*
 * Tests the entry points that turn a project directory into what planning and export use:
 * discovery, the directory load, the plan and export loads, and plan_project with its
 * dependency-graph check. Each returns a base::Outcome whose error is a LoadFailure holding a Kind
 * for the stage that failed and a message with a fixed prefix; expect_failure checks both. The
 * cases also cover the context keys behind the zemlor_* Jinja variables and the pre-pass that
 * reads the project name before rendering. They also cover the packages whose block scalars stay
 * unrendered.
 */
#include "core/project/plan_and_export_load.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/project_test_support.h"

namespace zemlor::project {
namespace {

using test::ProjectDir;
using Kind = LoadFailure::Kind;

// One empty environment passed to every call that needs one.
const jinja::ProcessEnvironment kNoEnvironment;

// The variable `name` of a loaded template as plain text.
std::string variable(const ast::TemplateDecl& decl, std::string_view name) {
  for (const auto& [key, value] : decl.variables)
    if (key == name && value.kind() == ast::ExprKind::String) return value.as<ast::StringExpr>().value;
  return "<none>";
}

// ASSERT_FALSE in this helper returns only from the helper, so the calling test goes on to its
// next checks.
template <class T>
void expect_failure(const base::Outcome<T, LoadFailure>& outcome, Kind kind, std::string_view prefix) {
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error.kind, kind);
  EXPECT_TRUE(outcome.error.message.starts_with(prefix)) << outcome.error.message;
}

TEST(PlanAndExportLoad, DiscoveryFailsWithTheDirectoryNamed) {
  ProjectDir dir;
  auto found = discover_project(dir.path());
  expect_failure(found, Kind::Discovery, "Failed to discover project files: no Zemlor.yaml found in ");
  // The message ends with the directory searched.
  EXPECT_TRUE(found.error.message.ends_with(dir.path()));
  // load_directory_project shares the discovery error text.
  expect_failure(load_directory_project(dir.path()), Kind::Discovery, "Failed to discover");
  expect_failure(load_plan_project(dir.path(), nullptr, kNoEnvironment), Kind::Discovery,
                 "Failed to discover project files: ");
}

// load_project's load: load faults are diagnostics of the project, and the
// files counted are those that were loaded.
TEST(PlanAndExportLoad, DirectoryProjectKeepsItsOneDiscovery) {
  ProjectDir dir;
  dir.write("Zemlor.yaml", "name: p\nresources:\n  a: {type: t}\n");
  // An unclosed flow sequence in the sibling.
  dir.write("Zemlor.b.yaml", "resources: [\n");
  // Still ok: load faults become diagnostics of the project rather than a failure.
  auto loaded = load_directory_project(dir.path());
  ASSERT_TRUE(loaded.ok());
  // The broken sibling still counts among the discovered files.
  EXPECT_EQ(loaded.value->files.additional_files.size(), 1u);
  EXPECT_TRUE(diag::has_errors(loaded.value->project.diagnostics));
  // A failing file empties the project, so the main file's resource is gone too.
  EXPECT_TRUE(loaded.value->project.decl.resources.empty());
}

TEST(PlanAndExportLoad, ExportStackAndOrganization) {
  // The stack is checked before anything is read.
  expect_failure(load_export_project("/no/such/dir", "", "", nullptr, kNoEnvironment), Kind::NoStack,
                 "stack is required: exported node ids embed the stack name");
  // A stack_name key holding empty text counts as no stack.
  jinja::TextMap empty_stack{{"stack_name", ""}};
  expect_failure(load_export_project("/no/such/dir", "", "", &empty_stack, kNoEnvironment),
                 Kind::NoStack, "stack is required");

  ProjectDir dir;
  dir.write("Zemlor.yaml", "variables:\n  s: \"{{ zemlor_stack }}/{{ zemlor_organization }}\"\n");
  jinja::TextMap context{{"stack_name", "prod"}, {"organization", "acme"}};
  // Empty stack and organization arguments fall back to the context's stack_name and organization.
  auto from_context = load_export_project(dir.path(), "", "", &context, kNoEnvironment);
  ASSERT_TRUE(from_context.ok()) << from_context.error.message;
  EXPECT_EQ(from_context.value->stack, "prod");
  EXPECT_EQ(from_context.value->organization, "acme");
  EXPECT_EQ(variable(from_context.value->decl, "s"), "prod/acme");
  // No name key in the file gives "unknown".
  EXPECT_EQ(from_context.value->project_name, "unknown");

  // Non-empty arguments win over the context.
  auto from_arguments = load_export_project(dir.path(), "dev", "org", &context, kNoEnvironment);
  ASSERT_TRUE(from_arguments.ok());
  EXPECT_EQ(variable(from_arguments.value->decl, "s"), "dev/org");
}

TEST(PlanAndExportLoad, MainFileThatCannotBeRead) {
  ProjectDir dir;
  dir.mkdir("Zemlor.yaml");
  // A directory as main file fails at the read, with kind MainFile.
  expect_failure(load_plan_project(dir.path(), nullptr, kNoEnvironment), Kind::MainFile,
                 "Failed to read main file: Is a directory (os error 21)");
  ProjectDir binary;
  // Invalid UTF-8 also fails as MainFile; the stack argument s gets the export past its stack
  // check.
  binary.write("Zemlor.yaml", "name: \xFF\n");
  expect_failure(load_export_project(binary.path(), "s", "", nullptr, kNoEnvironment), Kind::MainFile,
                 "Failed to read main file: stream did not contain valid UTF-8");
}

TEST(PlanAndExportLoad, ErrorsOfTheLoadFailItWarningsDoNot) {
  ProjectDir dir;
  dir.write("Zemlor.yaml", "name: p\n");
  dir.write("Zemlor.b.yaml", "{% if true %}\nresources:\n  a: {type: t}\n{% endif %}\n");
  // Without a context nothing is rendered, so the block-tag line is no YAML.
  expect_failure(load_plan_project(dir.path(), nullptr, kNoEnvironment), Kind::Load,
                 "Failed to load project: error: ");
  jinja::TextMap context;
  // Even an empty context turns rendering on, so the if block renders and a is loaded.
  auto rendered = load_plan_project(dir.path(), &context, kNoEnvironment);
  ASSERT_TRUE(rendered.ok()) << rendered.error.message;
  EXPECT_EQ(rendered.value->decl.resources.size(), 1u);

  // A builtin name in the wrong case is a warning.
  dir.write("Zemlor.b.yaml", "variables:\n  v:\n    fn::ToBase64: x\n");
  // The result is ok and keeps its warnings in diagnostics.
  auto warned = load_plan_project(dir.path(), nullptr, kNoEnvironment);
  ASSERT_TRUE(warned.ok()) << warned.error.message;
  EXPECT_FALSE(warned.value->diagnostics.empty());
  EXPECT_FALSE(diag::has_errors(warned.value->diagnostics));
}

// The pre-pass reads the name with block-tag lines removed; the project name
// of the result is the merged template's.
TEST(PlanAndExportLoad, NamePrePassFeedsTheRendering) {
  ProjectDir dir;
  // name sits inside an if block, so only a pass that drops the block-tag lines can read it before
  // rendering.
  dir.write("Zemlor.yaml",
            "{% if true %}\nname: shop\n{% endif %}\nvariables:\n  p: \"{{ zemlor_project }}\"\n"
            "  cwd: \"{{ zemlor_cwd }}\"\n  root: \"{{ zemlor_root_directory }}\"\n");
  // The context's project_name loses to the name read by the pre-pass.
  jinja::TextMap context{{"project_name", "ignored"}};
  auto plan = load_plan_project(dir.path(), &context, kNoEnvironment);
  ASSERT_TRUE(plan.ok()) << plan.error.message;
  EXPECT_EQ(plan.value->project_name, "shop");
  EXPECT_EQ(variable(plan.value->decl, "p"), "shop");
  // Without those keys the directories are the project directory.
  EXPECT_EQ(variable(plan.value->decl, "cwd"), dir.path());
  EXPECT_EQ(variable(plan.value->decl, "root"), dir.path());

  jinja::TextMap given{{"cwd", ""}, {"root_directory", "/r"}};
  auto with_keys = load_plan_project(dir.path(), &given, kNoEnvironment);
  ASSERT_TRUE(with_keys.ok()) << with_keys.error.message;
  // An empty cwd given in the context is kept as empty, not replaced by the directory.
  EXPECT_EQ(variable(with_keys.value->decl, "cwd"), "");
  EXPECT_EQ(variable(with_keys.value->decl, "root"), "/r");

  // With no name anywhere, zemlor_project and the result's project_name are both "unknown".
  dir.write("Zemlor.yaml", "variables:\n  p: \"{{ zemlor_project }}\"\n");
  auto unnamed = load_plan_project(dir.path(), &context, kNoEnvironment);
  ASSERT_TRUE(unnamed.ok());
  EXPECT_EQ(variable(unnamed.value->decl, "p"), "unknown");
  EXPECT_EQ(unnamed.value->project_name, "unknown");
}

// A block scalar of a provider-templated resource reaches the template
// unrendered; the packages come from the environment, else from
// "Zemlor.yaml" (a "Zemlor.yml" main file names none).
TEST(PlanAndExportLoad, ProviderTemplatedPackages) {
  // The block scalar holds a Jinja expression whose name no context defines.
  const std::string resources =
      "resources:\n  q:\n    type: sql:Query\n    properties:\n      text: |\n"
      "        select {{ column }}\n"
      "    options: {protect: true}\n";
  // Lists sql in the main file's runtime options.
  const std::string options = "runtime:\n  options:\n    providerTemplatedPackages: [sql]\n";
  jinja::TextMap context;

  ProjectDir listed;
  listed.write("Zemlor.yaml", options + resources);
  auto kept = load_plan_project(listed.path(), &context, kNoEnvironment);
  ASSERT_TRUE(kept.ok()) << kept.error.message;
  const ast::Expr& text = kept.value->decl.resources[0].properties.entries[0].second;
  // Kept as written, with the newline the block scalar ends in.
  EXPECT_EQ(text, ast::Expr::string("select {{ column }}\n"));

  jinja::ProcessEnvironment other;
  // An environment value replaces the file's list: sql is no longer in it, so the block scalar is
  // rendered and fails.
  other.provider_templated_packages = "gcp, aws";
  expect_failure(load_plan_project(listed.path(), &context, other), Kind::Load,
                 "Failed to load project: error: Jinja preprocessing failed for Zemlor.yaml: ");

  ProjectDir yml;
  // The same content under Zemlor.yml: its options are not read, so rendering fails.
  yml.write("Zemlor.yml", options + resources);
  expect_failure(load_plan_project(yml.path(), &context, kNoEnvironment), Kind::Load,
                 "Failed to load project: ");
  jinja::ProcessEnvironment sql;
  // Naming sql in the environment works for either main file name.
  sql.provider_templated_packages = "sql";
  EXPECT_TRUE(load_plan_project(yml.path(), &context, sql).ok());
}

TEST(PlanAndExportLoad, PlanChecksTheDependencyGraph) {
  ProjectDir dir;
  // b is not declared, so the graph check fails with kind Graph.
  dir.write("Zemlor.yaml", "variables:\n  a: ${b}\n");
  expect_failure(plan_project(dir.path(), nullptr, kNoEnvironment), Kind::Graph,
                 "DAG validation failed: error: ");

  dir.write("Zemlor.yaml", "variables:\n  a: ${b}\n  b: 1\n");
  auto plan = plan_project(dir.path(), nullptr, kNoEnvironment);
  ASSERT_TRUE(plan.ok()) << plan.error.message;
  // The graph's names stay valid after the plan is moved.
  ExecutionPlan moved = std::move(*plan.value);
  std::vector<std::string> names(moved.graph.names.begin(), moved.graph.names.end());
  // Node 0 is named zemlor, ahead of the variables a and b.
  EXPECT_EQ(names, (std::vector<std::string>{"zemlor", "a", "b"}));
  // a depends on b, so b is on level 0 and a on level 1.
  EXPECT_EQ(moved.levels.level[1], 1u);
  EXPECT_EQ(moved.levels.level[2], 0u);
}

}  // namespace
}  // namespace zemlor::project
