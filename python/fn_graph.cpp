// export_dependency_graph: the stack's static resource dependency graph as a
// dict, for joining the exports of many stacks in a shared graph store.
//
// The arguments become one request of the core's graph export
// (core/resource_graph), which loads the project, its schema and builds the
// graph, asking for Ctrl-C now and then. Its rows are written straight into
// dicts in the serialised form: every dict holds its keys in byte order,
// every row repeats the graph's organization, project and stack, a node's
// optional fields appear only when present. The graph's own warnings are
// added last, under `diagnostics`; the load's warnings are not reported.

#include <array>
#include <optional>
#include <vector>

#include "core/resource_graph/resource_graph.h"
#include "python/functions.h"
#include "python/project_load.h"
#include "python/rows.h"

namespace native {

namespace {

namespace graph = zemlor::resource_graph;

const FunctionSpec kExportSpec{
    "export_dependency_graph",
    {"project_dir", "stack", "organization", "jinja_context", "schema_dir"},
    5,
    2};

// The keys of the serialised form.
enum Key : uint8_t {
  kComponentId, kEdges, kId, kKind, kLiteralProperties, kLogicalName, kName, kNodes,
  kOrganization, kPackage, kParentId, kProject, kPropertyPaths, kRelationship, kSchemaVersion,
  kSourceFile, kSourceId, kStack, kTargetId, kTypeToken, kKeyCount
};
constexpr std::array<const char*, kKeyCount> kKeyTexts = {
    "component_id", "edges", "id", "kind", "literal_properties", "logical_name", "name", "nodes",
    "organization", "package", "parent_id", "project", "property_paths", "relationship",
    "schema_version", "source_file", "source_id", "stack", "target_id", "type_token"};
static_assert(every_key_given(kKeyTexts) && in_byte_order(kKeyTexts));
constexpr EnvelopeKeys kEnvelope{kEdges, kNodes, kOrganization, kProject, kSchemaVersion, kStack};

// Writes one graph, freeing each of its rows as soon as it is written. A
// graph at its bounds is millions of rows, some seconds of building: every
// row, id, literal value and path made is a step of the interruptions, so that
// Ctrl-C ends the build too.
class GraphWriter {
 public:
  GraphWriter(graph::ResourceGraph& g, ResultInterrupts& interrupts)
      : g_(g),
        interrupts_(interrupts),
        w_(kKeyTexts, kEnvelope, {g.organization, g.project, g.stack}) {}

  // The graph's dict; the graph is left without rows.
  Ref write() {
    edge_ids_ = w_.texts(g_.edge_ids, interrupts_);
    id_cursor_ = edge_ids_.size();
    Ref edges = w_.rows(g_.edges, [this](graph::GraphEdge& e) { return edge(e); }, interrupts_);
    Ref nodes = w_.rows(g_.nodes, [this](graph::GraphNode& n) { return node(n); }, interrupts_);
    return w_.graph(std::move(edges), std::move(nodes), g_.schema_version, g_.diagnostics);
  }

 private:
  Ref node(graph::GraphNode& n) {
    Ref literals = new_dict();
    for (const auto& [path, value] : n.literal_properties) {
      interrupts_.step();
      Ref key = w_.text(path);
      dict_set(literals.get(), key.get(), w_.text(value));
    }
    Ref dict = new_dict();
    w_.optional(dict, kComponentId, n.component_id);
    w_.set(dict, kId, node_id(n.id));
    w_.set(dict, kKind, w_.text(graph::key_text(n.kind)));
    w_.set(dict, kLiteralProperties, std::move(literals));
    w_.set(dict, kLogicalName, w_.text(n.logical_name));
    w_.set(dict, kName, w_.text(n.name));
    w_.set_organization(dict);
    w_.optional(dict, kPackage, n.package);
    w_.optional(dict, kParentId, n.parent_id);
    w_.set_project(dict);
    w_.optional(dict, kSourceFile, n.source_file);
    w_.set_stack(dict);
    w_.optional(dict, kTypeToken, n.type_token);
    return dict;
  }

  // A node's id as the edges name it: every node's id is among the edges'
  // ids, which are in the nodes' order, so one str serves both (an id may be
  // megabytes long). The nodes are written from the last, and the search
  // walks down the ids with them.
  Ref node_id(const std::string& id) {
    while (id_cursor_ > 0 && id < g_.edge_ids[id_cursor_ - 1]) --id_cursor_;
    if (id_cursor_ > 0 && g_.edge_ids[id_cursor_ - 1] == id)
      return Ref::borrow(edge_ids_[id_cursor_ - 1].get());
    return w_.text(id);
  }

  Ref edge(graph::GraphEdge& e) {
    Ref paths = list_of(e.property_paths, [this](const std::string& path) {
      interrupts_.step();
      return w_.text(path);
    });
    Ref dict = new_dict();
    w_.set_organization(dict);
    w_.set_project(dict);
    w_.set(dict, kPropertyPaths, std::move(paths));
    w_.set(dict, kRelationship, w_.text(graph::key_text(e.relationship)));
    w_.set(dict, kSourceId, Ref::borrow(edge_ids_[e.source].get()));
    w_.set_stack(dict);
    w_.set(dict, kTargetId, Ref::borrow(edge_ids_[e.target].get()));
    return dict;
  }

  graph::ResourceGraph& g_;
  ResultInterrupts& interrupts_;
  RowWriter<kKeyCount> w_;
  std::vector<Ref> edge_ids_;  // by the edges' numbers
  size_t id_cursor_ = 0;       // past the edges' id of the node written last
};

Ref export_dependency_graph(const graph::ExportRequest& request) {
  graph::ResourceGraph built = loaded_or_raise(interruptible([&](const auto& should_stop) {
    return graph::export_dependency_graph(request, zemlor::jinja::ProcessEnvironment::read(),
                                          should_stop);
  }));
  return build_interruptible_result(
      [&](ResultInterrupts& interrupts) { return GraphWriter(built, interrupts).write(); });
}

}  // namespace

NATIVE_FUNCTION(fn_export_dependency_graph) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kExportSpec, args, nargs, kwnames);
    return export_dependency_graph(export_request(export_arguments(a)));
  });
}

}  // namespace native
