// The two exports from one request to the graph: the failures each
// can end in and their order, the schema file that does not load, the
// component both exports expand, and the stop check that the builds ask.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/resource_graph/resource_graph.h"
#include "core/schema/store.h"
#include "core/sql_lineage/lineage.h"
#include "tests/cpp/project_test_support.h"

namespace zemlor {
namespace {

using project::LoadFailure;
using project::test::ProjectDir;
using Kind = LoadFailure::Kind;

const jinja::ProcessEnvironment kNoEnvironment;

resource_graph::ExportRequest request_for(const ProjectDir& dir, std::string stack = "dev") {
  resource_graph::ExportRequest request;
  request.project_dir = dir.path();
  request.stack = std::move(stack);
  request.organization = "acme";
  return request;
}

base::Outcome<resource_graph::ResourceGraph, LoadFailure> graph_of(
    const resource_graph::ExportRequest& request, const base::StopCheck& stop = {}) {
  return resource_graph::export_dependency_graph(request, kNoEnvironment, stop);
}

base::Outcome<sql_lineage::LineageGraph, LoadFailure> lineage_of(
    const resource_graph::ExportRequest& request, const base::StopCheck& stop = {},
    std::optional<std::string> default_bq_project = std::nullopt) {
  return sql_lineage::export_sql_lineage(sql_lineage::LineageRequest{request, default_bq_project},
                                         kNoEnvironment, stop);
}

const resource_graph::GraphNode* node_named(const resource_graph::ResourceGraph& g,
                                            std::string_view logical_name) {
  for (const resource_graph::GraphNode& n : g.nodes)
    if (n.logical_name == logical_name) return &n;
  return nullptr;
}

const sql_lineage::LineageNode* lineage_node(const sql_lineage::LineageGraph& g, std::string_view id) {
  for (const sql_lineage::LineageNode& n : g.nodes)
    if (n.id == id) return &n;
  return nullptr;
}

TEST(ExportFromRequest, FailuresOfBothExports) {
  struct Case {
    const char* name;
    const char* main_file;  // none: the directory has no project
    const char* stack;
    Kind kind;
    const char* prefix;
  };
  const Case cases[] = {
      {"no stack", nullptr, "", Kind::NoStack, "stack is required: exported node ids embed the stack name"},
      {"no project", nullptr, "dev", Kind::Discovery, "Failed to discover project files: "},
      {"no YAML", "resources: [\n", "dev", Kind::Load, "Failed to load project: error: "},
      {"undefined reference", "resources:\n  a: {type: 'x:y:Z', properties: {v: '${missing.id}'}}\n",
       "dev", Kind::Graph, "Failed to export dependency graph: error: "},
  };
  for (const Case& c : cases) {
    ProjectDir dir;
    if (c.main_file) dir.write("Zemlor.yaml", c.main_file);
    resource_graph::ExportRequest request = request_for(dir, c.stack);
    auto graph = graph_of(request);
    auto lineage = lineage_of(request);
    for (const LoadFailure* failure : {&graph.error, &lineage.error}) {
      EXPECT_EQ(failure->kind, c.kind) << c.name;
      EXPECT_TRUE(failure->message.starts_with(c.prefix)) << c.name << ": " << failure->message;
    }
    EXPECT_FALSE(graph.ok() || lineage.ok()) << c.name;
  }
}

TEST(ExportFromRequest, ContextAndSchemaOfTheRequest) {
  ProjectDir dir;
  dir.write("Zemlor.yaml", "name: app\nresources:\n  old: {type: 'aws:s3:LegacyBucket'}\n");
  dir.write("bad.json", "{");
  dir.write("schema.json",
            R"({"packages": {"aws": {"name": "aws", "version": "1", "functions": {}, "resources": {
                 "aws:s3/bucket:Bucket": [[], [], [], [], [], ["aws:s3/legacyBucket:LegacyBucket"],
                                          {}, false, [], {}]}}}})");
  resource_graph::ExportRequest request = request_for(dir, "");
  request.organization.clear();
  request.jinja_context = jinja::TextMap{{"stack_name", "prod"}, {"organization", "o"}};
  auto token_with = [&](std::optional<std::string> schema) {
    request.schema_path = std::move(schema);
    auto graph = graph_of(request);
    EXPECT_TRUE(graph.ok()) << graph.error.message;
    EXPECT_EQ(graph.value->stack, "prod");
    EXPECT_EQ(graph.value->organization, "o");
    return node_named(*graph.value, "old")->type_token.value_or("");
  };
  EXPECT_EQ(token_with(dir.file("schema.json")), "aws:s3/bucket:Bucket");
  // A schema that is not there or not a schema counts as none.
  for (std::string missing : {dir.file("missing.json"), dir.file("bad.json")})
    EXPECT_EQ(token_with(missing), "aws:s3/legacyBucket:LegacyBucket") << missing;
}

// Two components answer to the type "demo:x": the one declared later. Both
// exports expand it, and the lineage's objects are defined by the nodes of
// the body the graph expanded.
TEST(ExportFromRequest, BothExportsExpandTheComponentTheGraphChooses) {
  ProjectDir dir;
  dir.write("Zemlor.yaml", R"(name: demo
components:
  x:
    resources:
      first: {type: gcp:bigquery:Dataset, properties: {project: p, datasetId: from_x}}
  demo:x:
    resources:
      second: {type: gcp:bigquery:Dataset, properties: {project: p, datasetId: from_demo_x}}
resources:
  r: {type: "demo:x"}
)");
  auto graph = graph_of(request_for(dir));
  ASSERT_TRUE(graph.ok()) << graph.error.message;
  const resource_graph::GraphNode* second = node_named(*graph.value, "r.second");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(node_named(*graph.value, "r.first"), nullptr);

  auto lineage = lineage_of(request_for(dir));
  ASSERT_TRUE(lineage.ok()) << lineage.error.message;
  const sql_lineage::LineageNode* dataset = lineage_node(*lineage.value, "bq://p/from_demo_x");
  ASSERT_NE(dataset, nullptr);
  EXPECT_EQ(dataset->defined_by_urn, second->id);
  EXPECT_EQ(lineage_node(*lineage.value, "bq://p/from_x"), nullptr);
}

TEST(ExportFromRequest, LineageRequestNamesTheDefaultProjectAndTheFiles) {
  ProjectDir dir;
  dir.write("Zemlor.yaml", R"(name: app
config:
  gcp:project: configured
resources:
  v:
    type: gcp:bigquery:Table
    properties: {datasetId: d, tableId: v, view: {query: {fn::readFile: v.sql}}}
)");
  dir.write("v.sql", "SELECT k FROM d.src");
  auto configured = lineage_of(request_for(dir));
  ASSERT_TRUE(configured.ok()) << configured.error.message;
  EXPECT_NE(lineage_node(*configured.value, "bq://configured/d/src"), nullptr);
  auto given = lineage_of(request_for(dir), {}, "given");
  ASSERT_TRUE(given.ok()) << given.error.message;
  EXPECT_NE(lineage_node(*given.value, "bq://given/d/src"), nullptr);
  EXPECT_EQ(lineage_node(*given.value, "bq://given/d/v")->defined_by_urn,
            "urn:zemlor:dev::app::gcp:bigquery/table:Table::v");
}

// A stop check that counts how often it is asked and says yes from the
// `yes_at`-th time on (never with 0).
struct CountingStop {
  size_t asked = 0;
  size_t yes_at = 0;
  base::StopCheck check() {
    return [this] { return ++asked >= yes_at && yes_at != 0; };
  }
};

// The graph's classification and edges of many resources, and the lineage's
// walk of the product of a declared lineage (no resource at all), ask it
// (the loads ask too; the next test tells the steps apart).
TEST(ExportFromRequest, TheBuildsAskTheStopCheck) {
  ProjectDir graph_dir;
  std::string resources = "resources:\n";
  for (int i = 0; i < 20000; ++i) resources += "  r" + std::to_string(i) + ": {type: 'x:y:Z'}\n";
  graph_dir.write("Zemlor.yaml", resources);
  ProjectDir lineage_dir;
  std::string produced, consumed;
  for (int i = 0; i < 200; ++i) {
    produced += std::string(i ? "," : "") + R"({"project": "p", "dataset": "d", "table": "a)" +
                std::to_string(i) + "\"}";
    consumed += std::string(i ? "," : "") + R"({"project": "p", "dataset": "d", "table": "b)" +
                std::to_string(i) + "\"}";
  }
  lineage_dir.write("Zemlor.yaml", "outputs:\n  lineage: '{\"produces\": [" + produced +
                                       "], \"consumes\": [" + consumed + "]}'\n");

  CountingStop never;
  ASSERT_TRUE(graph_of(request_for(graph_dir), never.check()).ok());
  EXPECT_GE(never.asked, 2u);
  CountingStop at_once{0, 1};
  auto stopped = graph_of(request_for(graph_dir), at_once.check());
  EXPECT_EQ(stopped.error.kind, Kind::Stopped);
  EXPECT_EQ(at_once.asked, 1u);  // once it has said yes it is not asked again

  CountingStop never_in_lineage;
  auto full = lineage_of(request_for(lineage_dir), never_in_lineage.check());
  ASSERT_TRUE(full.ok()) << full.error.message;
  EXPECT_EQ(full.value->edges.size(), 200u * 200u + 400u + 1);  // the flows and the containment
  EXPECT_GE(never_in_lineage.asked, 200u * 200u / 4096);
  CountingStop lineage_at_once{0, 1};
  auto interrupted = lineage_of(request_for(lineage_dir), lineage_at_once.check());
  EXPECT_EQ(interrupted.error.kind, Kind::Stopped);
  EXPECT_EQ(lineage_at_once.asked, 1u);
}

// A stop check that says yes at its `yes_at`-th ask only, as one that does
// not remember what it said.
struct OneYes {
  size_t asked = 0;
  size_t yes_at = 0;
  base::StopCheck check() {
    return [this] { return ++asked == yes_at; };
  }
};

// A yes during any step of an export ends it as interrupted: during the load,
// during the schema's load (not taken for a schema that does not load), and
// during the build. Each step's asks are counted on its own first.
TEST(ExportFromRequest, AYesInAnyStepEndsTheExport) {
  ProjectDir dir;
  std::string resources = "resources:\n";
  for (int i = 0; i < 5000; ++i) resources += "  r" + std::to_string(i) + ": {type: 'p:m:R'}\n";
  dir.write("Zemlor.yaml", resources);
  std::string packages = R"({"packages": {"p": {"name": "p", "version": "1", "functions": {},
                              "resources": {)";
  for (int i = 0; i < 5000; ++i)
    packages += std::string(i ? "," : "") + "\"p:m/r" + std::to_string(i) +
                ":R\": [[], [], [], [], [], [], {}, false, [], {}]";
  dir.write("schema.json", packages + "}}}}");
  resource_graph::ExportRequest request = request_for(dir);
  request.schema_path = dir.file("schema.json");

  OneYes load_asks;
  ASSERT_TRUE(project::load_export_project(request.project_dir, request.stack, request.organization,
                                           nullptr, kNoEnvironment, load_asks.check())
                  .ok());
  OneYes schema_asks;
  ASSERT_TRUE(schema::load_schema_store(*request.schema_path, schema::kMaxSchemaBytes,
                                        schema_asks.check())
                  .ok());
  ASSERT_GE(load_asks.asked, 1u);
  ASSERT_GE(schema_asks.asked, 1u);

  struct Export {
    const char* name;
    std::function<std::optional<Kind>(const base::StopCheck&)> run;  // the failure's kind, if any
  };
  const Export exports[] = {
      {"graph",
       [&](const base::StopCheck& stop) {
         auto out = graph_of(request, stop);
         return out.ok() ? std::nullopt : std::optional<Kind>(out.error.kind);
       }},
      {"lineage", [&](const base::StopCheck& stop) {
         auto out = lineage_of(request, stop);
         return out.ok() ? std::nullopt : std::optional<Kind>(out.error.kind);
       }}};
  for (const Export& e : exports) {
    OneYes never;
    ASSERT_EQ(e.run(never.check()), std::nullopt) << e.name;
    const size_t before_build = load_asks.asked + schema_asks.asked;
    ASSERT_GT(never.asked, before_build) << e.name;  // the build asks too
    for (size_t yes_at : {size_t{1}, load_asks.asked + 1, before_build + 1, never.asked}) {
      OneYes once{0, yes_at};
      EXPECT_EQ(e.run(once.check()), Kind::Stopped) << e.name << " at ask " << yes_at;
    }
  }
}

// Every ask of the graph's build, in each of its steps (classification,
// edges, placement, the sorts of ids and nodes, the edge rows), ends the
// export as interrupted when it says yes, whatever the step had half made.
TEST(ExportFromRequest, AYesAtEveryAskOfTheGraphBuildEndsTheExport) {
  ProjectDir dir;
  std::string resources = "resources:\n";
  for (int i = 0; i < 3; ++i)
    resources += "  d" + std::to_string(i) + ": {type: 'zemlor:providers:aws', defaultProvider: true}\n";
  for (int i = 0; i < 5000; ++i)
    resources += "  r" + std::to_string(i) + ": {type: 'p:m:R', properties: {v: '${d0.id}'}}\n";
  dir.write("Zemlor.yaml", resources);
  const resource_graph::ExportRequest request = request_for(dir);
  OneYes load_asks;
  ASSERT_TRUE(project::load_export_project(request.project_dir, request.stack, request.organization,
                                           nullptr, kNoEnvironment, load_asks.check())
                  .ok());
  OneYes never;
  ASSERT_TRUE(graph_of(request, never.check()).ok());
  ASSERT_GT(never.asked, load_asks.asked + 10);  // the build asks as it goes
  for (size_t yes_at = load_asks.asked + 1; yes_at <= never.asked; ++yes_at) {
    OneYes once{0, yes_at};
    EXPECT_EQ(graph_of(request, once.check()).error.kind, Kind::Stopped) << "at ask " << yes_at;
  }
}

}  // namespace
}  // namespace zemlor
