// A whole project through the checks and the exports: the input is the text
// of a one-file project's main file, written into a directory made once per
// process, then loaded as load_project loads it, checked as
// validate_and_classify and type_check_project check it (against a small
// fixed schema beside the project), and exported as the resource graph and
// the SQL lineage of a fixed stack, rendered with a Jinja context. Each call
// runs within a hundredth of its usual bounds, so that a short input reaches
// them; where a call takes no bound of its own, a stop check that says yes
// after as many asks stands in for one.
//
// Besides crashes, leaks and sanitizer faults, it stops where two ways to
// one answer must agree and do not: the load of the checks and the plain
// load; the plain load and the rendered load of a text without Jinja; the
// gate of the two exports; the lineage's defined_by URNs and the graph's
// node ids; and on rows out of their order or past their bounds.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/base/base.h"
#include "core/jinja/block_lines.h"
#include "core/jinja/jinja.h"
#include "core/project/plan_and_export_load.h"
#include "core/resource_graph/internal/build.h"
#include "core/resource_graph/resource_graph.h"
#include "core/schema/check_project.h"
#include "core/schema/store.h"
#include "core/schema/type_check.h"
#include "core/sql_lineage/internal/limits.h"
#include "core/sql_lineage/lineage.h"
#include "fuzz/input.h"

namespace {

namespace base = zemlor::base;
namespace diag = zemlor::diag;
namespace jinja = zemlor::jinja;
namespace project = zemlor::project;
namespace graph = zemlor::resource_graph;
namespace lineage = zemlor::sql_lineage;
namespace schema = zemlor::schema;
namespace fs = std::filesystem;

// Every bound here is the usual one divided by this.
constexpr size_t kFraction = 100;

constexpr std::string_view kStack = "dev";
constexpr std::string_view kOrganization = "acme";

// A handful of resource types with required, secret, typed and aliased
// properties, one component type and one function: enough for every kind of
// type-check finding, and for the graph to take a component node and
// schema-resolved tokens.
constexpr std::string_view kSchema = R"({"packages": {
 "gcp": {"name": "gcp", "version": "7.0.0", "resources": {
  "gcp:bigquery/dataset:Dataset": {
   "properties": ["datasetId", "project", "location", "labels", "selfLink"],
   "input_properties": ["datasetId", "project", "location", "labels"],
   "output_properties": ["selfLink"], "secret_properties": [], "secret_input_properties": [],
   "aliases": ["gcp:bigquery/legacy:Dataset"], "is_component": false, "required_inputs": ["datasetId"],
   "property_types": {"selfLink": {"type_": "String", "secret": false, "required": false}},
   "input_property_types": {
    "datasetId": {"type_": "String", "secret": false, "required": true},
    "project": {"type_": "String", "secret": false, "required": false},
    "location": {"type_": "String", "secret": false, "required": false},
    "labels": {"type_": "Object", "secret": false, "required": false}}},
  "gcp:bigquery/table:Table": {
   "properties": ["datasetId", "tableId", "project", "schema", "view", "deletionProtection", "numRows"],
   "input_properties": ["datasetId", "tableId", "project", "schema", "view", "deletionProtection"],
   "output_properties": ["numRows"], "secret_properties": [], "secret_input_properties": [],
   "aliases": [], "is_component": false, "required_inputs": ["datasetId", "tableId"],
   "property_types": {"numRows": {"type_": "Integer", "secret": false, "required": false}},
   "input_property_types": {
    "datasetId": {"type_": "String", "secret": false, "required": true},
    "tableId": {"type_": "String", "secret": false, "required": true},
    "project": {"type_": "String", "secret": false, "required": false},
    "schema": {"type_": "String", "secret": false, "required": false},
    "view": {"type_": "Object", "secret": false, "required": false},
    "deletionProtection": {"type_": "Boolean", "secret": false, "required": false}}},
  "gcp:bigquery/job:Job": {
   "properties": ["jobId", "query", "labels"], "input_properties": ["jobId", "query", "labels"],
   "output_properties": [], "secret_properties": [], "secret_input_properties": [],
   "aliases": [], "is_component": false, "required_inputs": ["jobId"], "property_types": {},
   "input_property_types": {
    "jobId": {"type_": "String", "secret": false, "required": true},
    "query": {"type_": "Object", "secret": false, "required": false},
    "labels": {"type_": "Object", "secret": false, "required": false}}},
  "gcp:sql/user:User": {
   "properties": ["name", "password", "instance", "hosts"],
   "input_properties": ["name", "password", "instance", "hosts"],
   "output_properties": [], "secret_properties": ["password"], "secret_input_properties": ["password"],
   "aliases": ["gcp:sql/legacy:User"], "is_component": false, "required_inputs": ["instance"],
   "property_types": {},
   "input_property_types": {
    "name": {"type_": "String", "secret": false, "required": false},
    "password": {"type_": "String", "secret": true, "required": false},
    "instance": {"type_": "String", "secret": false, "required": true},
    "hosts": {"type_": {"Array": "String"}, "secret": false, "required": false}}}},
  "functions": {"gcp:bigquery/getQuery:getQuery": {
   "inputs": {"sql": {"type_": "String", "secret": false, "required": true}},
   "required_inputs": ["sql"],
   "outputs": {"rows": {"type_": {"Array": "Object"}, "secret": false, "required": false}}}}},
 "acme": {"name": "acme", "version": "1.0.0", "resources": {
  "acme:index/service:Service": {
   "properties": ["image", "replicas", "url"], "input_properties": ["image", "replicas"],
   "output_properties": ["url"], "secret_properties": [], "secret_input_properties": [],
   "aliases": ["acme:legacy:Service"], "is_component": true, "required_inputs": ["image"],
   "property_types": {"url": {"type_": "String", "secret": false, "required": false}},
   "input_property_types": {
    "image": {"type_": "String", "secret": false, "required": true},
    "replicas": {"type_": "Number", "secret": false, "required": false}}}},
  "functions": {}}}})";

void write_file(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fuzz::broken("cannot write a file of the project directory");
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) fuzz::broken("cannot write a file of the project directory");
    text.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

// Memory-backed when the machine has it: every run rewrites the main file.
std::string temporary_root() {
  if (fs::is_directory("/dev/shm")) return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// Made once per process: the project directory with the files its SQL and
// Jinja may read, and the schema beside it.
struct Workspace {
  std::string root;
  std::string project_dir;
  std::string main_file;
  std::string schema_path;
  schema::SchemaStore schema;

  Workspace() {
    std::string name = temporary_root() + "/project-fuzz-XXXXXX";
    if (!mkdtemp(name.data())) fuzz::broken("cannot create the project directory");
    root = name;
    project_dir = root + "/project";
    main_file = project_dir + "/Zemlor.yaml";
    schema_path = root + "/schema.json";
    fs::create_directories(project_dir + "/sql");
    fs::create_directories(project_dir + "/schemas");
    write_file(project_dir + "/sql/load.sql",
               "INSERT INTO `p.mart.raw` SELECT id, SUM(x) AS total FROM `p.sales.orders` GROUP BY id");
    write_file(project_dir + "/sql/view.sql",
               "WITH o AS (SELECT * FROM sales.orders) SELECT o.id, c.name FROM o JOIN crm.customers c "
               "USING (id)");
    write_file(project_dir + "/sql/job.sql",
               "CREATE TEMP TABLE t AS SELECT 1 AS a; MERGE mart.t USING staging.s ON t.k = s.k WHEN "
               "MATCHED THEN DELETE; CALL util.refresh('x')");
    write_file(project_dir + "/schemas/orders.json",
               R"([{"name": "id", "type": "INT64", "mode": "REQUIRED"}, {"name": "total", "type": "NUMERIC"}])");
    write_file(project_dir + "/data.txt", "line one\nline two: {{ not rendered }}\n");
    write_file(project_dir + "/inc.yaml", "included: {{ zemlor_stack }}\n");
    write_file(project_dir + "/macros.j2", "{% macro label(x) %}lbl-{{ x | lower }}{% endmacro %}");
    write_file(schema_path, kSchema);
    schema::LoadOutcome loaded = schema::load_schema_store(schema_path);
    if (!loaded.ok()) fuzz::broken("the fixed schema does not load");
    schema = std::move(*loaded.value);
  }
  ~Workspace() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

const Workspace& workspace() {
  static const Workspace w;
  return w;
}

// A stop check that says yes once asked more than `asks` times. The core
// asks every few thousand steps of its work, so this bounds the work of a
// call that takes no bound of its own.
class AskBudget {
 public:
  explicit AskBudget(uint64_t asks) : asks_(asks) {}
  base::StopCheck check() {
    return [this] { return ++asked_ > asks_; };
  }
  bool spent() const { return asked_ > asks_; }

 private:
  uint64_t asks_;
  uint64_t asked_ = 0;
};

// The render's share of the fuzzer's work, as the core asks once per this
// many steps (and once at the start).
constexpr uint64_t kStepsPerAsk = 4096;
AskBudget work_budget() { return AskBudget(fuzz::kRenderWorkLimit / kStepsPerAsk + 1); }

jinja::TextMap context_map() {
  return {{"stack_name", std::string(kStack)},
          {"organization", std::string(kOrganization)},
          {"config.gcp:project", "demo"},
          {"config.region", "europe-west1"},
          {"team", "data"}};
}

graph::GraphBounds graph_bounds() {
  return graph::GraphBounds(graph::kMaxExpandedNodes / kFraction, graph::kMaxReferenceSteps / kFraction,
                            graph::kMaxEdgeAdditions / kFraction, graph::kMaxRowTextBytes / kFraction,
                            graph::kMaxLiteralBytes / kFraction);
}

bool reached_any(const graph::GraphBounds& b) {
  return b.expanded_nodes.reached() || b.reference_steps.reached() || b.edge_additions.reached() ||
         b.row_text.reached() || b.literals.budget.exhausted;
}

lineage::LineageBounds lineage_bounds() {
  lineage::LineageBounds b(lineage::kMaxExpandedResources / kFraction,
                           lineage::kMaxAnalysedTextBytes / kFraction,
                           lineage::kMaxRowTextBytes / kFraction, lineage::kMaxMacroScanBytes / kFraction,
                           lineage::kMaxLiteralBytes / kFraction, lineage::kMaxRows / kFraction);
  b.parser_work = lineage::parser_work_bound(lineage::kMaxParserWorkSteps / kFraction);
  return b;
}

schema::FindingLimits finding_limits() {
  schema::FindingLimits limits;
  limits.findings /= kFraction;
  limits.text_bytes /= kFraction;
  limits.suggestion_cells /= kFraction;
  return limits;
}

// `found` begins with the messages of `loaded`, in their order.
void expect_begins_with(const std::vector<schema::ClassifiedDiagnostic>& found,
                        const diag::Diagnostics& loaded, const char* what) {
  fuzz::expect(found.size() >= loaded.size(), what);
  for (size_t i = 0; i < loaded.size(); ++i) fuzz::expect(found[i].message == loaded[i].message, what);
}

// The checks load the project as load_project does and report its findings
// first; the type check reports them alone when one is an error.
void run_checks(const Workspace& w, const diag::Diagnostics& loaded) {
  AskBudget validate_budget = work_budget();
  std::vector<schema::ClassifiedDiagnostic> found =
      schema::validate_and_classify(w.project_dir, validate_budget.check());
  if (!validate_budget.spent())
    expect_begins_with(found, loaded, "validate_and_classify and the plain load disagree");

  AskBudget type_budget = work_budget();
  const schema::FindingLimits limits = finding_limits();
  std::vector<schema::ClassifiedDiagnostic> typed =
      schema::type_check_project(w.project_dir, w.schema_path, type_budget.check(), limits);
  if (type_budget.spent()) return;
  if (diag::has_errors(loaded)) {
    fuzz::expect(typed.size() == loaded.size(), "the type check left out loading findings");
    expect_begins_with(typed, loaded, "the type check and the plain load disagree");
  } else {
    // One more: the finding that says the check stopped.
    fuzz::expect(typed.size() <= limits.findings + 1, "the type check passed its bound on findings");
  }
}

void expect_graph_in_order(const graph::ResourceGraph& g) {
  fuzz::expect(g.diagnostics.size() <= diag::kMaxDiagnostics, "the graph passed its bound on diagnostics");
  fuzz::expect(std::is_sorted(g.nodes.begin(), g.nodes.end(),
                              [](const graph::GraphNode& a, const graph::GraphNode& b) { return a.id < b.id; }),
               "graph nodes out of order");
  for (const graph::GraphNode& n : g.nodes)
    fuzz::expect(std::adjacent_find(n.literal_properties.begin(), n.literal_properties.end(),
                                    [](const auto& a, const auto& b) { return a.first >= b.first; }) ==
                     n.literal_properties.end(),
                 "literal properties out of order");
  for (size_t i = 0; i < g.edges.size(); ++i) {
    const graph::GraphEdge& e = g.edges[i];
    fuzz::expect(e.source < g.edge_ids.size() && e.target < g.edge_ids.size(), "an edge names no id");
    fuzz::expect(std::adjacent_find(e.property_paths.begin(), e.property_paths.end(),
                                    std::greater_equal<>()) == e.property_paths.end(),
                 "property paths out of order");
    if (i == 0) continue;
    const graph::GraphEdge& p = g.edges[i - 1];
    fuzz::expect(std::tie(g.source_id(p), g.target_id(p), p.relationship) <
                     std::tie(g.source_id(e), g.target_id(e), e.relationship),
                 "graph edges out of order");
  }
}

void expect_lineage_in_order(const lineage::LineageGraph& l) {
  fuzz::expect(l.diagnostics.size() <= diag::kMaxDiagnostics, "the lineage passed its bound on diagnostics");
  fuzz::expect(l.nodes.size() + l.edges.size() <= lineage::kMaxRows / kFraction,
               "the lineage passed its bound on rows");
  for (size_t i = 1; i < l.nodes.size(); ++i)
    fuzz::expect(l.nodes[i - 1].id < l.nodes[i].id, "lineage nodes out of order");
  for (size_t i = 1; i < l.edge_ids.size(); ++i)
    fuzz::expect(l.edge_ids[i - 1] < l.edge_ids[i], "lineage edge ids out of order");
  for (size_t i = 0; i < l.edges.size(); ++i) {
    const lineage::LineageEdge& e = l.edges[i];
    fuzz::expect(e.source < l.edge_ids.size() && e.target < l.edge_ids.size(),
                 "a lineage edge names no id");
    if (i == 0) continue;
    const lineage::LineageEdge& p = l.edges[i - 1];
    fuzz::expect(std::tie(l.source_id(p), l.target_id(p), p.relationship) <
                     std::tie(l.source_id(e), l.target_id(e), e.relationship),
                 "lineage edges out of order");
  }
}

// What defines a lineage object is a node of the resource graph.
void expect_defined_by_nodes(const graph::ResourceGraph& g, const lineage::LineageGraph& l) {
  std::set<std::string_view> ids;
  for (const graph::GraphNode& n : g.nodes) ids.insert(n.id);
  for (const lineage::LineageNode& n : l.nodes)
    if (n.defined_by_urn) fuzz::expect(ids.contains(*n.defined_by_urn), "a lineage node is defined by no graph node");
  for (const lineage::LineageEdge& e : l.edges)
    if (e.relationship == lineage::LineageRelationship::DefinedBy)
      fuzz::expect(ids.contains(l.target_id(e)), "a defined_by edge leads to no graph node");
}

// Both exports of the loaded project, from one load.
void run_exports(const Workspace& w, const project::ExportProject& p) {
  graph::GraphBounds bounds = graph_bounds();
  graph::GraphExportContext graph_context{p.organization, p.project_name, p.stack, &p.source_map, &w.schema};
  graph::ResourceGraph g = graph::build_resource_graph(p.decl, graph_context, bounds);
  std::optional<project::LoadFailure> gate = graph::dependency_failure(g.diagnostics);
  expect_graph_in_order(g);

  graph::GraphBounds identity_bounds = graph_bounds();
  lineage::LineageExportContext lineage_context{p.organization, p.project_name, p.stack, {},
                                                w.project_dir, std::nullopt, &p.source_map};
  lineage::LineageExport l =
      lineage::export_sql_lineage(p.decl, lineage_context, &w.schema, identity_bounds, lineage_bounds());

  fuzz::expect(gate.has_value() == (!l.ok() && l.failure.starts_with("Failed to export dependency graph: ")),
               "the exports disagree on the dependency check");
  if (gate) {
    fuzz::expect(gate->message == l.failure, "the exports' dependency failures differ");
    return;
  }
  fuzz::expect(l.ok(), "the lineage failed past the dependency check");
  expect_lineage_in_order(*l.graph);
  if (!reached_any(bounds) && !reached_any(identity_bounds)) expect_defined_by_nodes(g, *l.graph);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<std::string_view> text = fuzz::input_text(data, size);
  if (!text) return -1;
  const Workspace& w = workspace();
  write_file(w.main_file, *text);

  base::Outcome<project::DirectoryProject, project::LoadFailure> loaded =
      project::load_directory_project(w.project_dir);
  fuzz::expect(loaded.ok(), "the project directory was not found");
  const diag::Diagnostics& diagnostics = loaded.value->project.diagnostics;
  run_checks(w, diagnostics);

  static const jinja::TextMap context = context_map();
  const jinja::ProcessEnvironment env;
  AskBudget load_budget = work_budget();
  base::Outcome<project::ExportProject, project::LoadFailure> exported =
      project::load_export_project(w.project_dir, kStack, kOrganization, &context, env, load_budget.check());
  // Without Jinja nothing is rendered, and the rendered load reads the text
  // as the plain one does.
  if (!load_budget.spent() && !jinja::has_jinja_delimiters(*text))
    fuzz::expect(exported.ok() == !diag::has_errors(diagnostics),
                 "the rendered and the plain load disagree on a text without Jinja");
  if (exported.ok()) run_exports(w, *exported.value);
  return 0;
}
