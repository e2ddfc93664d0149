// The lineage export's set-up: the resource graph as its gate and as the
// source of resource URNs, then the lineage build.
#include "core/sql_lineage/lineage.h"

namespace zemlor::sql_lineage {

UrnMap urn_map(const resource_graph::ResourceGraph& graph) {
  UrnMap urns;
  urns.reserve(graph.nodes.size());
  for (const resource_graph::GraphNode& node : graph.nodes)
    if (node.kind != resource_graph::NodeKind::Stack) urns.insert_or_assign(node.logical_name, node.id);
  return urns;
}

LineageExport export_sql_lineage(const ast::TemplateDecl& decl, const LineageExportContext& context,
                                 const schema::SchemaStore* schema) {
  LineageExport out;
  UrnMap urns;
  {
    resource_graph::GraphExportContext graph_context{context.organization, context.project,
                                                     context.stack, context.source_map, schema};
    resource_graph::ResourceGraph graph = resource_graph::build_resource_graph(decl, graph_context);
    if (diag::has_errors(graph.diagnostics)) {
      out.failure = "Failed to export dependency graph: " + diag::format_diagnostics(graph.diagnostics);
      return out;
    }
    urns = urn_map(graph);
  }
  LineageGraph lineage = build_lineage_graph(decl, context, std::move(urns));
  if (diag::has_errors(lineage.diagnostics)) {
    out.failure = "Failed to export SQL lineage: " + diag::format_diagnostics(lineage.diagnostics);
    return out;
  }
  out.graph = std::move(lineage);
  return out;
}

}  // namespace zemlor::sql_lineage
