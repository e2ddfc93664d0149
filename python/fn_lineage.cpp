// export_sql_lineage: the stack's SQL lineage graph as a dict, in the
// envelope of the resource graph export, for joining the exports of many
// stacks in a shared graph store.
//
// The arguments become one request of the core's lineage export
// (core/sql_lineage), which loads the project, builds the resource graph's
// ids as its gate and its source of URNs and component bodies, then the
// lineage graph, analysing each SQL statement or query on a parser thread of
// its own while this thread waits with the interpreter lock held, and asking
// for Ctrl-C now and then. Its rows are written straight into dicts in the
// serialised form: every dict holds its keys in byte order, every row
// repeats the graph's organization, project and stack, optional fields
// appear only when present. The lineage warnings are added last, under
// `diagnostics`; neither the load's nor the resource graph's warnings are
// reported.

#include <array>
#include <optional>
#include <vector>

#include "core/sql_lineage/sql_lineage.h"
#include "python/functions.h"
#include "python/project_load.h"
#include "python/rows.h"

namespace native {

namespace {

namespace lineage = zemlor::sql_lineage;

const FunctionSpec kLineageSpec{
    "export_sql_lineage",
    {"project_dir", "stack", "organization", "jinja_context", "schema_dir", "default_bq_project"},
    6,
    2};

// The keys of the serialised form.
enum Key : uint8_t {
  kBqProject, kColumn, kDataType, kDataset, kDefinedByUrn, kDescription, kEdges, kId, kKind, kMode,
  kName, kNodes, kOrganization, kProject, kRelationship, kResolution, kSchemaVersion, kSourceFile,
  kSourceId, kSqlProvenance, kSqlRole, kStack, kTable, kTargetId, kVia, kKeyCount
};
constexpr std::array<const char*, kKeyCount> kKeyTexts = {
    "bq_project", "column",     "data_type",      "dataset",     "defined_by_urn",
    "description", "edges",     "id",             "kind",        "mode",
    "name",       "nodes",      "organization",   "project",     "relationship",
    "resolution", "schema_version", "source_file", "source_id",  "sql_provenance",
    "sql_role",   "stack",      "table",          "target_id",   "via"};
static_assert(every_key_given(kKeyTexts) && in_byte_order(kKeyTexts));
constexpr EnvelopeKeys kEnvelope{kEdges, kNodes, kOrganization, kProject, kSchemaVersion, kStack};

// Writes one lineage graph, freeing each of its rows as soon as it is
// written, and letting an interruption through once every few thousand rows.
class LineageWriter {
 public:
  explicit LineageWriter(lineage::LineageGraph& g)
      : g_(g),
        w_(kKeyTexts, kEnvelope, {g.organization, g.project, g.stack}),
        kinds_(w_),
        relationships_(w_),
        resolutions_(w_),
        roles_(w_),
        provenances_(w_) {}

  // The graph's dict; the graph is left without rows.
  Ref write(ResultInterrupts& interrupts) {
    edge_ids_ = w_.texts(g_.edge_ids, interrupts);
    Ref edges = w_.rows(g_.edges, [this](lineage::LineageEdge& e) { return edge(e); }, interrupts);
    Ref nodes = w_.rows(g_.nodes, [this](lineage::LineageNode& n) { return node(n); }, interrupts);
    return w_.graph(std::move(edges), std::move(nodes), g_.schema_version, g_.diagnostics);
  }

 private:
  Ref node(lineage::LineageNode& n) {
    Ref dict = new_dict();
    w_.optional(dict, kBqProject, n.bq_project);
    w_.optional(dict, kColumn, n.column);
    w_.optional(dict, kDataType, n.data_type);
    w_.optional(dict, kDataset, n.dataset);
    w_.optional(dict, kDefinedByUrn, n.defined_by_urn);
    w_.optional(dict, kDescription, n.description);
    w_.set(dict, kId, w_.text(n.id));
    w_.set(dict, kKind, kinds_[n.kind]);
    w_.optional(dict, kMode, n.mode);
    w_.set(dict, kName, w_.text(n.name));
    w_.set_organization(dict);
    w_.set_project(dict);
    w_.optional(dict, kSourceFile, n.source_file);
    w_.set_stack(dict);
    w_.optional(dict, kTable, n.table);
    return dict;
  }

  Ref edge(lineage::LineageEdge& e) {
    Ref dict = new_dict();
    w_.set_organization(dict);
    w_.set_project(dict);
    w_.set(dict, kRelationship, relationships_[e.relationship]);
    w_.set(dict, kResolution, resolutions_[e.resolution]);
    w_.set(dict, kSourceId, Ref::borrow(edge_ids_[e.source].get()));
    if (e.sql_provenance) w_.set(dict, kSqlProvenance, provenances_[*e.sql_provenance]);
    if (e.sql_role) w_.set(dict, kSqlRole, roles_[*e.sql_role]);
    w_.set_stack(dict);
    w_.set(dict, kTargetId, Ref::borrow(edge_ids_[e.target].get()));
    w_.optional(dict, kVia, e.via);
    return dict;
  }

  lineage::LineageGraph& g_;
  RowWriter<kKeyCount> w_;
  TagTexts<lineage::LineageNodeKind::Job> kinds_;
  TagTexts<lineage::LineageRelationship::RenamedFrom> relationships_;
  TagTexts<lineage::LineageResolution::Heuristic> resolutions_;
  TagTexts<lineage::SqlRole::DbtModel> roles_;
  TagTexts<lineage::SqlProvenance::File> provenances_;
  std::vector<Ref> edge_ids_;  // by the edges' numbers
};

Ref export_sql_lineage(const lineage::LineageRequest& request) {
  lineage::LineageGraph built = loaded_or_raise(interruptible([&](const auto& should_stop) {
    return lineage::export_sql_lineage(request, zemlor::jinja::ProcessEnvironment::read(),
                                       should_stop);
  }));
  return build_interruptible_result(
      [&](ResultInterrupts& interrupts) { return LineageWriter(built).write(interrupts); });
}

}  // namespace

NATIVE_FUNCTION(fn_export_sql_lineage) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kLineageSpec, args, nargs, kwnames);
    ExportArguments common = export_arguments(a);
    lineage::LineageRequest request;
    request.default_bq_project = arg_optional_str(a[5], "default_bq_project");
    request.project = export_request(std::move(common));
    return export_sql_lineage(request);
  });
}

}  // namespace native
