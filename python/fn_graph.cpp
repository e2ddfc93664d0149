// export_dependency_graph: the stack's static resource dependency graph as a
// dict, for joining the exports of many stacks in a shared graph store.
//
// The project is loaded on the export road (core/project/road.h) and the
// graph built by core/resource_graph, with the schema file's store when one
// is named and loads (a schema that cannot be loaded counts as none). Its rows are written straight into
// dicts in the serialised form: every dict holds its keys in byte order,
// every row repeats the graph's organization, project and stack, a node's
// optional fields appear only when present. The graph's own warnings are
// added last, under `diagnostics`; the load's warnings are not reported.

#include <array>
#include <optional>
#include <vector>

#include "core/project/road.h"
#include "core/resource_graph/resource_graph.h"
#include "core/schema/store.h"
#include "python/convert.h"
#include "python/expr_dict.h"
#include "python/functions.h"

namespace native {

namespace {

namespace graph = zemlor::resource_graph;

const FunctionSpec kExportSpec{
    "export_dependency_graph",
    {"project_dir", "stack", "organization", "jinja_context", "schema_dir"},
    5,
    2};

// The keys of the serialised form, made once per call.
enum Key : uint8_t {
  kComponentId, kEdges, kId, kKind, kLiteralProperties, kLogicalName, kName, kNodes,
  kOrganization, kPackage, kParentId, kProject, kPropertyPaths, kRelationship, kSchemaVersion,
  kSourceFile, kSourceId, kStack, kTargetId, kTypeToken, kKeyCount
};
constexpr const char* kKeyTexts[kKeyCount] = {
    "component_id", "edges", "id", "kind", "literal_properties", "logical_name", "name", "nodes",
    "organization", "package", "parent_id", "project", "property_paths", "relationship",
    "schema_version", "source_file", "source_id", "stack", "target_id", "type_token"};

// Writes the rows of one graph, freeing each as soon as it is written. Ids,
// names and literal values recur across rows: each distinct text is one str.
class GraphWriter {
 public:
  explicit GraphWriter(const graph::ResourceGraph& g) {
    for (size_t i = 0; i < kKeyCount; ++i) keys_[i] = new_str(kKeyTexts[i]);
    organization_ = text(g.organization);
    project_ = text(g.project);
    stack_ = text(g.stack);
  }

  Ref graph(graph::ResourceGraph& g) {
    edge_ids_.reserve(g.edge_ids.size());
    for (const std::string& id : g.edge_ids) edge_ids_.push_back(text(id));
    Ref edges = rows(g.edges, [this](graph::GraphEdge& e) { return edge(e); });
    Ref nodes = rows(g.nodes, [this](graph::GraphNode& n) { return node(n); });
    Ref dict = new_dict();
    set(dict, kEdges, std::move(edges));
    set(dict, kNodes, std::move(nodes));
    set(dict, kOrganization, Ref::borrow(organization_.get()));
    set(dict, kProject, Ref::borrow(project_.get()));
    set(dict, kSchemaVersion, new_uint(g.schema_version));
    set(dict, kStack, Ref::borrow(stack_.get()));
    return dict;
  }

 private:
  // A list of the rows, made from the last to the first so that each row's
  // memory is given back while it is still in cache.
  template <class Row, class Write>
  Ref rows(std::vector<Row>& rows, Write&& write) {
    Ref list = new_list(static_cast<Py_ssize_t>(rows.size()));
    for (size_t i = rows.size(); i-- > 0; rows.pop_back())
      list_fill(list.get(), static_cast<Py_ssize_t>(i), write(rows[i]));
    return list;
  }

  Ref node(graph::GraphNode& n) {
    Ref literals = new_dict();
    for (const auto& [path, value] : n.literal_properties) {
      Ref key = text(path);
      dict_set(literals.get(), key.get(), text(value));
    }
    Ref dict = new_dict();
    optional(dict, kComponentId, n.component_id);
    set(dict, kId, text(n.id));
    set(dict, kKind, text(graph::key_text(n.kind)));
    set(dict, kLiteralProperties, std::move(literals));
    set(dict, kLogicalName, text(n.logical_name));
    set(dict, kName, text(n.name));
    set(dict, kOrganization, Ref::borrow(organization_.get()));
    optional(dict, kPackage, n.package);
    optional(dict, kParentId, n.parent_id);
    set(dict, kProject, Ref::borrow(project_.get()));
    optional(dict, kSourceFile, n.source_file);
    set(dict, kStack, Ref::borrow(stack_.get()));
    optional(dict, kTypeToken, n.type_token);
    return dict;
  }

  Ref edge(graph::GraphEdge& e) {
    Ref paths = new_list(static_cast<Py_ssize_t>(e.property_paths.size()));
    for (size_t i = 0; i < e.property_paths.size(); ++i)
      list_fill(paths.get(), static_cast<Py_ssize_t>(i), text(e.property_paths[i]));
    Ref dict = new_dict();
    set(dict, kOrganization, Ref::borrow(organization_.get()));
    set(dict, kProject, Ref::borrow(project_.get()));
    set(dict, kPropertyPaths, std::move(paths));
    set(dict, kRelationship, text(graph::key_text(e.relationship)));
    set(dict, kSourceId, Ref::borrow(edge_ids_[e.source].get()));
    set(dict, kStack, Ref::borrow(stack_.get()));
    set(dict, kTargetId, Ref::borrow(edge_ids_[e.target].get()));
    return dict;
  }

  // Texts longer than ids and names get (large literal values) are made
  // afresh rather than copied into the table.
  Ref text(std::string_view t) {
    constexpr size_t kSharedTextSize = 8192;
    return t.size() <= kSharedTextSize ? Ref::borrow(texts_.get(t)) : new_str(t);
  }
  void set(Ref& dict, Key key, Ref value) { dict_set(dict.get(), keys_[key].get(), std::move(value)); }
  void optional(Ref& dict, Key key, const std::optional<std::string>& t) {
    if (t) set(dict, key, text(*t));
  }

  std::array<Ref, kKeyCount> keys_;
  SharedTexts texts_;
  std::vector<Ref> edge_ids_;  // by the edges' numbers
  Ref organization_;
  Ref project_;
  Ref stack_;
};

Ref export_dependency_graph(const std::string& project_dir, const std::string& stack,
                            const std::string& organization, PyObject* jinja_context,
                            const std::optional<std::string>& schema_dir) {
  std::optional<TextMap> context;
  if (jinja_context) context = context_to_map(jinja_context);
  zemlor::project::ExportProject loaded = loaded_or_raise(zemlor::project::load_export_project(
      project_dir, stack, organization, context ? &*context : nullptr,
      zemlor::jinja::ProcessEnvironment::read()));
  std::optional<zemlor::schema::SchemaStore> store;
  if (schema_dir) store = std::move(zemlor::schema::load_schema_store(*schema_dir).value);
  graph::GraphExportContext export_context{loaded.organization, loaded.project_name, loaded.stack,
                                           &loaded.source_map, store ? &*store : nullptr};
  graph::ResourceGraph built = graph::build_resource_graph(loaded.decl, export_context);
  if (zemlor::diag::has_errors(built.diagnostics))
    raise_value_error("Failed to export dependency graph: " +
                      zemlor::diag::format_diagnostics(built.diagnostics));

  GcPause pause;  // many small dicts, none of them able to form a cycle
  Ref dict = GraphWriter(built).graph(built);
  dict_set(dict.get(), "diagnostics", diagnostics_to_py(built.diagnostics));
  return dict;
}

}  // namespace

NATIVE_FUNCTION(fn_export_dependency_graph) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kExportSpec, args, nargs, kwnames);
    std::string project_dir = arg_str(a[0], "project_dir");
    std::string stack = arg_str(a[1], "stack");
    std::string organization = a[2] ? arg_str(a[2], "organization") : std::string();
    PyObject* jinja_context = arg_dict(a[3], "jinja_context", /*none_is_absent=*/true);
    std::optional<std::string> schema_dir = arg_optional_str(a[4], "schema_dir");
    return export_dependency_graph(project_dir, stack, organization, jinja_context, schema_dir);
  });
}

}  // namespace native
