// The lineage graph as a JSON value, its texts moved in.
#include "core/sql_lineage/lineage.h"

namespace zemlor::sql_lineage {
namespace {

using json::Value;

// The graph's organization, project and stack, repeated on every row.
struct Envelope {
  // These are references into the graph, so an envelope must not outlive the graph it was built
  // from.
  const std::string& organization;
  const std::string& project;
  const std::string& stack;

  void add_to(Value& row) const {
    row.add("organization", Value(organization));
    row.add("project", Value(project));
    row.add("stack", Value(stack));
  }
};

// Moves the text out and leaves an absent key off the row entirely; the node or edge is left
// holding a moved-from text.
void add_optional(Value& row, const char* key, std::optional<std::string>& text) {
  if (text) row.add(key, Value(std::move(*text)));
}

// Node texts are moved into the row, so a node serializes only once. The 15 reserved entries are 3
// fixed fields, 9 optional ones and the 3 envelope fields.
Value node_to_json(LineageNode& node, const Envelope& envelope) {
  Value row = Value::object();
  row.as_object().reserve(15);
  row.add("id", Value(std::move(node.id)));
  row.add("kind", Value(key_text(node.kind)));
  row.add("name", Value(std::move(node.name)));
  add_optional(row, "bq_project", node.bq_project);
  add_optional(row, "dataset", node.dataset);
  add_optional(row, "table", node.table);
  add_optional(row, "column", node.column);
  add_optional(row, "data_type", node.data_type);
  add_optional(row, "mode", node.mode);
  add_optional(row, "description", node.description);
  add_optional(row, "defined_by_urn", node.defined_by_urn);
  add_optional(row, "source_file", node.source_file);
  envelope.add_to(row);
  return row;
}

// Four fields are fixed; sql_role, sql_provenance and via appear only when set, and the envelope
// adds three, 10 in all.
Value edge_to_json(LineageEdge& edge, const Envelope& envelope) {
  Value row = Value::object();
  row.as_object().reserve(10);
  row.add("source_id", Value(std::move(edge.source_id)));
  row.add("target_id", Value(std::move(edge.target_id)));
  row.add("relationship", Value(key_text(edge.relationship)));
  row.add("resolution", Value(key_text(edge.resolution)));
  if (edge.sql_role) row.add("sql_role", Value(key_text(*edge.sql_role)));
  if (edge.sql_provenance) row.add("sql_provenance", Value(key_text(*edge.sql_provenance)));
  add_optional(row, "via", edge.via);
  envelope.add_to(row);
  return row;
}

}  // namespace

// Consumes the graph: nodes and edges give up their texts to the rows, while the envelope refers
// to the graph's own organization, project and stack throughout both loops.
Value lineage_to_json(LineageGraph&& graph) {
  const Envelope envelope{graph.organization, graph.project, graph.stack};
  Value nodes = Value::array();
  nodes.as_array().reserve(graph.nodes.size());
  for (LineageNode& node : graph.nodes) nodes.push(node_to_json(node, envelope));
  Value edges = Value::array();
  edges.as_array().reserve(graph.edges.size());
  for (LineageEdge& edge : graph.edges) edges.push(edge_to_json(edge, envelope));
  Value out = Value::object();
  out.add("schema_version", Value(graph.schema_version));
  out.add("organization", Value(graph.organization));
  out.add("project", Value(graph.project));
  out.add("stack", Value(graph.stack));
  out.add("nodes", std::move(nodes));
  out.add("edges", std::move(edges));
  return out;
}

}  // namespace zemlor::sql_lineage
