// The graph as a JSON value, its texts moved in.

#include "core/resource_graph/resource_graph.h"

namespace zemlor::resource_graph {

namespace {

using json::Value;

// The graph's organization, project and stack, repeated on every row.
struct Envelope {
  // These are references into the graph being serialized, so the graph must stay alive while rows
  // are built; graph_to_json also reads the same three strings again after all rows, so no row
  // builder may move from them.
  const std::string& organization;
  const std::string& project;
  const std::string& stack;

  void add_to(Value& row) const {
    row.add("organization", Value(organization));
    row.add("project", Value(project));
    row.add("stack", Value(stack));
  }
};

// An absent text adds no key at all rather than a null, and a present one is moved out, leaving
// the node's optional holding a moved-from string.
void add_optional(Value& row, const char* key, std::optional<std::string>& text) {
  if (text) row.add(key, Value(std::move(*text)));
}

// Moves the node's strings into the row, so each node can be turned into a row only once. A row
// has at most 13 keys: four fixed, up to five optional texts, the literal map and the three
// envelope keys; with no optional text it has 8.
Value node_to_json(GraphNode& node, const Envelope& envelope) {
  Value row = Value::object();
  row.as_object().reserve(14);
  row.add("id", Value(std::move(node.id)));
  row.add("kind", Value(key_text(node.kind)));
  row.add("logical_name", Value(std::move(node.logical_name)));
  row.add("name", Value(std::move(node.name)));
  add_optional(row, "type_token", node.type_token);
  add_optional(row, "package", node.package);
  add_optional(row, "parent_id", node.parent_id);
  add_optional(row, "component_id", node.component_id);
  add_optional(row, "source_file", node.source_file);
  Value literals = Value::object();
  literals.as_object().reserve(node.literal_properties.size());
  for (auto& [path, text] : node.literal_properties) literals.add(std::move(path), Value(std::move(text)));
  row.add("literal_properties", std::move(literals));
  envelope.add_to(row);
  return row;
}

Value edge_to_json(GraphEdge& edge, const Envelope& envelope) {
  Value row = Value::object();
  row.as_object().reserve(7);
  row.add("source_id", Value(std::move(edge.source_id)));
  row.add("target_id", Value(std::move(edge.target_id)));
  row.add("relationship", Value(key_text(edge.relationship)));
  Value paths = Value::array();
  paths.as_array().reserve(edge.property_paths.size());
  for (std::string& path : edge.property_paths) paths.push(Value(std::move(path)));
  row.add("property_paths", std::move(paths));
  envelope.add_to(row);
  return row;
}

}  // namespace

// Taking the graph by rvalue lets node and edge texts be moved into their rows; the graph's own
// organization, project and stack are only read, so the top-level keys added below still see them
// intact.
Value graph_to_json(ResourceGraph&& graph) {
  const Envelope envelope{graph.organization, graph.project, graph.stack};
  Value nodes = Value::array();
  nodes.as_array().reserve(graph.nodes.size());
  for (GraphNode& node : graph.nodes) nodes.push(node_to_json(node, envelope));
  Value edges = Value::array();
  edges.as_array().reserve(graph.edges.size());
  for (GraphEdge& edge : graph.edges) edges.push(edge_to_json(edge, envelope));
  Value out = Value::object();
  out.add("schema_version", Value(graph.schema_version));
  out.add("organization", Value(graph.organization));
  out.add("project", Value(graph.project));
  out.add("stack", Value(graph.stack));
  out.add("nodes", std::move(nodes));
  out.add("edges", std::move(edges));
  return out;
}

}  // namespace zemlor::resource_graph
