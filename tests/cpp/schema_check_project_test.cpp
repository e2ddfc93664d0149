// The two checks of a project directory: which findings each returns, in
// which order, with and without a schema that loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/schema/check_project.h"
#include "project_test_support.h"
#include "small_stack.h"

namespace zemlor::schema {
namespace {

using project::test::ProjectDir;
using C = DiagnosticCategory;

constexpr std::string_view kSchema = R"({"packages": {"pkg": ["pkg", "1", {
  "pkg:index/widget:Widget": [["name", "zone", "id"], ["name", "zone"], ["id"], [], [], [],
    {"id": ["String", false, null, false]}, false, ["zone"],
    {"name": ["String", false, null, false], "zone": ["String", false, null, true]}]}, {}]}})";

// A widget with an unknown property, and a warning of the loader (a
// miscapitalised builtin name).
constexpr std::string_view kChecked =
    "name: p\n"
    "variables:\n  v: {fn::ToJson: [1]}\n"
    "resources:\n  w: {type: pkg:Widget, properties: {zone: z, nmae: n}}\n";

std::vector<std::string> messages(const std::vector<ClassifiedDiagnostic>& found) {
  std::vector<std::string> out;
  for (const ClassifiedDiagnostic& d : found) out.push_back(d.message);
  return out;
}

TEST(SchemaCheckProject, TypeCheckFindingsWithoutTheLoadingWarnings) {
  ProjectDir dir;
  dir.write("Zemlor.yaml", kChecked);
  dir.write("schema.json", kSchema);
  std::vector<ClassifiedDiagnostic> found = type_check_project(dir.path(), dir.file("schema.json"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].category, C::UnknownProperty);
  EXPECT_EQ(found[0].message, "unknown property 'nmae' on resource 'w' (in Zemlor.yaml)");
  EXPECT_EQ(found[0].detail, "did you mean 'name'?");
}

// The limits a caller gives bound the type check's findings.
TEST(SchemaCheckProject, TypeCheckFindingsWithinTheGivenLimits) {
  ProjectDir dir;
  dir.write("Zemlor.yaml", "resources:\n  a: {type: pkg:Widget}\n  b: {type: pkg:Widget}\n  c: {type: pkg:Widget}\n");
  dir.write("schema.json", kSchema);
  EXPECT_EQ(type_check_project(dir.path(), dir.file("schema.json")).size(), 3u);
  FindingLimits two;
  two.findings = 2;
  std::vector<std::string> found = messages(type_check_project(dir.path(), dir.file("schema.json"), {}, two));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[2], "type check stopped after 2 findings");
}

// Without a schema, or with one that cannot be loaded, a project that loads
// has no findings, its loading warnings included.
TEST(SchemaCheckProject, AnUnloadableSchemaCountsAsNone) {
  ProjectDir dir;
  dir.write("Zemlor.yaml", kChecked);
  dir.write("malformed.json", R"({"packages": {"pkg": [1, 2)");
  dir.write("empty.json", "{}");
  dir.mkdir("directory");
  const std::optional<std::string> schemas[] = {std::nullopt, dir.file("absent.json"),
                                                dir.file("malformed.json"), dir.file("empty.json"),
                                                dir.file("directory")};
  for (const std::optional<std::string>& schema : schemas)
    EXPECT_TRUE(type_check_project(dir.path(), schema).empty()) << schema.value_or("no schema");
}

// Loading errors come first, schema or none: all loading findings, the
// warnings among them, in their order.
TEST(SchemaCheckProject, LoadingErrorsAreTheAnswer) {
  ProjectDir dir;
  dir.write("Zemlor.yaml", kChecked);
  dir.write("Zemlor.b.yaml", "resources: [\n");
  dir.write("schema.json", kSchema);
  for (const std::optional<std::string>& schema : {std::optional<std::string>(), std::optional(dir.file("schema.json"))}) {
    std::vector<std::string> found = messages(type_check_project(dir.path(), schema));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].starts_with("'fn::ToJson'")) << found[0];
    EXPECT_TRUE(found[1].starts_with("failed to parse YAML: ")) << found[1];
  }
  std::vector<ClassifiedDiagnostic> missing = type_check_project(dir.file("nowhere"), dir.file("schema.json"));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_TRUE(missing[0].message.starts_with("no Zemlor.yaml found in ")) << missing[0].message;
}

TEST(SchemaCheckProject, ValidateJoinsLoadingAndGraphFindings) {
  ProjectDir dir;
  dir.write("Zemlor.yaml",
            "name: p\n"
            "variables:\n  w: {fn::ToJson: [1]}\n  a: ${b}\n  b: ${a}\n");
  std::vector<ClassifiedDiagnostic> found = validate_and_classify(dir.path());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0].message.starts_with("'fn::ToJson'")) << found[0].message;
  EXPECT_EQ(found[1].category, C::CircularDep);
  EXPECT_EQ(found[1].message, "circular dependency: a -> b -> a");  // no file names
  EXPECT_EQ(found[1].cycle_path, (std::vector<std::string>{"a", "b", "a"}));
}

// A project that failed to load has an empty template: its loading errors
// come back, and its graph adds nothing.
TEST(SchemaCheckProject, ValidateReportsLoadingFaults) {
  ProjectDir dir;
  std::vector<ClassifiedDiagnostic> missing = validate_and_classify(dir.file("nowhere"));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].category, C::Unknown);
  dir.write("Zemlor.yaml", "name: p\nvariables:\n  a: ${b}\n  b: ${a}\n");
  dir.write("Zemlor.b.yaml", "resources: [\n");
  std::vector<std::string> found = messages(validate_and_classify(dir.path()));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].starts_with("failed to parse YAML: ")) << found[0];
}

// The project is parsed on the calling thread, the schema beside it: on a
// thread with a small stack, deep nesting is refused as that thread's stack
// requires, schema or none.
TEST(SchemaCheckProject, TheProjectIsParsedOnTheCallingThread) {
  ProjectDir dir;
  dir.write("Zemlor.yaml", "name: p\nvariables:\n  v: " + std::string(990, '[') + std::string(990, ']') + "\n");
  dir.write("schema.json", kSchema);
  for (const std::optional<std::string>& schema : {std::optional<std::string>(), std::optional(dir.file("schema.json"))}) {
    std::vector<std::string> found;
    test::run_with_stack(size_t{256} << 10, [&] { found = messages(type_check_project(dir.path(), schema)); });
    EXPECT_EQ(found, (std::vector<std::string>{"expression nesting is deeper than the stack of this thread can hold"}));
  }
  EXPECT_TRUE(type_check_project(dir.path(), dir.file("schema.json")).empty());
}

}  // namespace
}  // namespace zemlor::schema
