// The checking functions and the exports run on the calling
// thread alone. Their inputs here are past every size from which a reader
// could be tempted to share work (a YAML text long enough for the events to
// be produced on a second thread, a schema document of megabytes, templates
// of thousands of resources), and none of the calls starts a thread. The
// lineage export's parser threads, one per SQL text, are its own: these
// projects hold no SQL.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "core/project/plan_and_export_load.h"
#include "core/resource_graph/resource_graph.h"
#include "core/schema/check_project.h"
#include "core/schema/query.h"
#include "core/sql_lineage/lineage.h"
#include "core/ast/parse.h"
#include "core/yaml/yaml.h"
#include "tests/cpp/project_test_support.h"
#include "tests/cpp/threads_started.h"

namespace zemlor {
namespace {

constexpr int kTypes = 1500;
constexpr int kResources = 3000;

std::string property(const char* kind, bool required) {
  return std::string(R"({"type_": ")") + kind + R"(", "secret": false, "required": )" +
         (required ? "true" : "false") + "}";
}

std::string resource_type(int j) {
  const std::string t = std::to_string(j);
  std::string types = R"("name": )" + property("String", true) + R"(, "size": )" + property("Integer", false) +
                      R"(, "colour": )" + property("String", false) +
                      R"(, "tags": )" + property("Object", false);
  for (int i = 0; i < 6; ++i) types += ", \"extra" + std::to_string(i) + "\": " + property("Boolean", false);
  return "\"pkg:index/type" + t + ":Type" + t + R"(": {"properties": ["name", "size", "colour", "tags", "out"],
    "input_properties": ["name", "size", "colour", "tags",
                         "extra0", "extra1", "extra2", "extra3", "extra4", "extra5"],
    "output_properties": ["out"], "secret_properties": [], "secret_input_properties": [],
    "aliases": ["pkg:Old)" + t + R"("], "property_types": {)" + types +
         R"(, "out": )" + property("String", false) +
         R"(}, "is_component": false, "required_inputs": ["name"], "input_property_types": {)" + types + "}}";
}

std::string schema_text() {
  std::string out = R"({"packages": {"pkg": {"name": "pkg", "version": "1", "resources": {)";
  for (int j = 0; j < kTypes; ++j) out += (j ? ",\n" : "") + resource_type(j);
  out += R"(}, "functions": {"pkg:index:getThing": {"inputs": {"id": )" + property("String", true) +
         R"(}, "required_inputs": ["id"], "outputs": {"arn": )" + property("String", false) + "}}}}}}";
  return out;
}

// Every resource refers to the one before it; one in ten misspells a
// property and one in seven leaves out a required one.
std::string resources_text(int from, int to) {
  std::string out = "resources:\n";
  for (int i = from; i < to; ++i) {
    const std::string n = std::to_string(i);
    out += "  r" + n + ":\n    type: pkg:Type" + std::to_string(i % kTypes) + "\n    properties:\n";
    if (i % 7 != 3) out += "      name: n" + n + "\n";
    if (i > 0) out += "      colour: ${r" + std::to_string(i - 1) + ".out}\n";
    out += "      " + std::string(i % 10 == 0 ? "sise" : "size") + ": " + n + "\n";
  }
  return out;
}

class ThreadFreeCalls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<project::test::ProjectDir>();
    main_text_ = "name: big\n" + resources_text(0, kResources) +
                 "variables:\n  thing: {fn::invoke: {function: pkg:getThing, arguments: {idd: 1}}}\n";
    dir_->write("Zemlor.yaml", main_text_);
    dir_->write("Zemlor.more.yaml", resources_text(kResources, kResources + 500));
    schema_path_ = dir_->file("schema.json");
    dir_->write("schema.json", schema_text());
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static const std::string& dir() { return dir_->path(); }

  static std::unique_ptr<project::test::ProjectDir> dir_;
  static std::string main_text_;
  static std::string schema_path_;
};

std::unique_ptr<project::test::ProjectDir> ThreadFreeCalls::dir_;
std::string ThreadFreeCalls::main_text_;
std::string ThreadFreeCalls::schema_path_;

// The count sees every thread the program starts, so no count below passes
// for want of seeing.
TEST_F(ThreadFreeCalls, TheCountSeesThreadsStarted) {
  size_t before = test::threads_started();
  std::thread([] {}).join();
  EXPECT_EQ(test::threads_started(), before + 1);
}

// A long text is read on the calling thread alone.
TEST_F(ThreadFreeCalls, ReadingALongText) {
  const size_t before = test::threads_started();
  EXPECT_TRUE(yaml::load(main_text_).ok());
  EXPECT_EQ(ast::parse_template_document(main_text_).diagnostics.size(), 0u);
  EXPECT_EQ(test::threads_started(), before);
}

TEST_F(ThreadFreeCalls, ValidateAndClassify) {
  const size_t before = test::threads_started();
  std::vector<schema::ClassifiedDiagnostic> found = schema::validate_and_classify(dir());
  EXPECT_EQ(test::threads_started(), before);
  EXPECT_TRUE(found.empty());
}

TEST_F(ThreadFreeCalls, TypeCheckProject) {
  const size_t before = test::threads_started();
  std::vector<schema::ClassifiedDiagnostic> found = schema::type_check_project(dir(), schema_path_);
  EXPECT_EQ(test::threads_started(), before);
  // The misspelt sizes, the names left out and the invoke's two findings.
  const size_t resources = kResources + 500;
  EXPECT_EQ(found.size(), resources / 10 + (resources + 3) / 7 + 2);
}

TEST_F(ThreadFreeCalls, SchemaQueries) {
  const size_t before = test::threads_started();
  base::Outcome<schema::ResourceTypeAnswer> described =
      schema::describe_resource_type(schema_path_, "pkg:Old7");
  base::Outcome<schema::CompletionAnswer> completed =
      schema::complete_properties(schema_path_, "pkg:Type7");
  EXPECT_EQ(test::threads_started(), before);
  ASSERT_TRUE(described.ok()) << described.error;
  EXPECT_NE(described.value->record, nullptr);
  ASSERT_TRUE(completed.ok()) << completed.error;
  ASSERT_EQ(completed.value->rows.size(), 10u);
  EXPECT_EQ(completed.value->rows[0].name, "name");
}

// The plan and the loading of a project, with and without rendering.
TEST_F(ThreadFreeCalls, PlanAndLoad) {
  const jinja::ProcessEnvironment env = jinja::ProcessEnvironment::read();
  const jinja::TextMap context{{"stack_name", "dev"}};
  const size_t before = test::threads_started();
  for (const jinja::TextMap* rendering : {static_cast<const jinja::TextMap*>(nullptr), &context}) {
    base::Outcome<project::ExecutionPlan, project::LoadFailure> plan =
        project::plan_project(dir(), rendering, env);
    ASSERT_TRUE(plan.ok()) << plan.error.message;
  }
  EXPECT_TRUE(project::load_directory_project(dir()).ok());
  EXPECT_EQ(test::threads_started(), before);
}

// Both exports, each with and without rendering the files.
TEST_F(ThreadFreeCalls, Exports) {
  const jinja::ProcessEnvironment env = jinja::ProcessEnvironment::read();
  for (bool rendered : {false, true}) {
    resource_graph::ExportRequest request;
    request.project_dir = dir();
    request.stack = "dev";
    request.schema_path = schema_path_;
    if (rendered) request.jinja_context = jinja::TextMap{{"stack_name", "dev"}};
    const size_t before = test::threads_started();
    auto graph = resource_graph::export_dependency_graph(request, env);
    auto lineage = sql_lineage::export_sql_lineage(sql_lineage::LineageRequest{request, {}}, env);
    EXPECT_EQ(test::threads_started(), before) << (rendered ? "rendered" : "not rendered");
    ASSERT_TRUE(graph.ok()) << graph.error.message;
    EXPECT_GE(graph.value->nodes.size(), size_t{kResources + 500});
    EXPECT_TRUE(lineage.ok()) << lineage.error.message;
  }
}

}  // namespace
}  // namespace zemlor
