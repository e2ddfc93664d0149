// The build of one graph: the dependency check, the stack node, the
// top-level scope with its component instances, the stack outputs, and the
// rows in their order; and the build of its identities alone.

#include <algorithm>

#include "core/eval/eval.h"
#include "core/resource_graph/ids.h"
#include "core/resource_graph/internal/build.h"
#include "core/resource_graph/internal/classify.h"
#include "core/resource_graph/internal/edges.h"
#include "core/resource_graph/internal/expand.h"
#include "core/resource_graph/bounds.h"
#include "core/resource_graph/internal/references.h"
#include "core/resource_graph/internal/sort.h"
#include "core/resource_graph/resource_graph.h"

namespace zemlor::resource_graph {

namespace {

// Outputs and top-level StackReferences are what other stacks join on.
bool has_cross_stack_ids(const ast::TemplateDecl& decl) {
  return !decl.outputs.empty() ||
         std::any_of(decl.resources.begin(), decl.resources.end(),
                     [](const ast::ResourceDecl& r) { return r.type == kStackReferenceType; });
}

// The template's dependency check: its errors leave the graph empty. Only
// its diagnostics are read, so the graph is not made by name: for a template
// of a million declarations that would be a second spent on no answer, and
// without a stop check.
diag::Diagnostics dependency_check(const ast::TemplateDecl& decl, const GraphExportContext& context) {
  return eval::build_numbered_dependency_graph(decl, context.source_map, context.should_stop)
      .diagnostics;
}

// The bytes a node's texts take, with the endpoint that copies its id.
size_t node_text_bytes(const GraphNode& node) {
  auto size = [](const std::optional<std::string>& t) { return t ? t->size() : 0; };
  size_t bytes = 2 * node.id.size() + node.logical_name.size() + node.name.size() +
                 size(node.type_token) + size(node.package) + size(node.parent_id) +
                 size(node.component_id) + size(node.source_file);
  for (const auto& [path, text] : node.literal_properties) bytes += path.size() + text.size();
  return bytes;
}

// The stack node, when it fits the text bound: its id and name repeat the
// stack and project texts, and are sized before they are made.
std::optional<GraphNode> stack_node(const GraphExportContext& context, GraphBounds& bounds,
                                    diag::Diagnostics& diags) {
  GraphNode node;
  node.kind = NodeKind::Stack;
  node.logical_name = "stack";
  node.type_token = std::string(kStackType);
  node.package = package_name_of(kStackType);
  const size_t id_and_name = 2 * stack_node_id_size(context.stack, context.project) +
                             context.project.size() + 1 + context.stack.size();
  if (!bounds.row_text.spend(node_text_bytes(node) + id_and_name, diags)) return std::nullopt;
  node.id = stack_node_id(context.stack, context.project);
  node.name = stack_node_name(context.project, context.stack);
  return node;
}

// One node per output, with an edge to everything its value refers to. Each
// id repeats the organization, project and stack: it is sized before it is
// made, and past the text bound no output is made (nor are the resources
// they would name looked for).
void add_outputs(const ast::TemplateDecl& decl, Classification& top, const Placement& placed,
                 const GraphBuild& build) {
  const GraphExportContext& context = build.context;
  GraphBounds& bounds = build.bounds;
  ReferenceResolver resolver(top, bounds, build.diags);
  ConsumedEndpoints consumed(top, build.edges);
  for (const auto& [key, value] : decl.outputs) {
    if (bounds.stopping()) return;
    GraphNode node;
    node.kind = NodeKind::Output;
    node.logical_name = key;
    node.name = key;
    if (context.source_map) {
      auto file = context.source_map->find(key);
      if (file != context.source_map->end()) node.source_file = file->second;
    }
    const size_t id = stack_output_id_size(build.organization, context.project, context.stack, key);
    if (!bounds.row_text.spend(node_text_bytes(node) + 2 * id, build.diags)) return;
    node.id = stack_output_id(build.organization, context.project, context.stack, key);
    EdgeAccumulator::Endpoint output = build.edges.endpoint(node.id);
    build.node_endpoints.push_back(output);
    build.nodes.push_back(std::move(node));
    if (build.edges.closed()) continue;
    for (Target t : resolver.targets(value)) {
      if (t.consumed)
        build.edges.add(output, consumed[t.index], EdgeRelationship::ConsumesStackOutput, key);
      else
        build.edges.add(output, placed.endpoints[t.index], EdgeRelationship::Exports, key);
    }
  }
}

// Sorts the nodes by id, equal ids in the order they were made, and warns
// about every id seen before. Every node's id is an endpoint of the edges,
// whose ranks order them; the ranks are returned for the edges' own order.
// A build told to stop leaves the nodes in no useful order.
std::vector<uint32_t> order_nodes(std::vector<GraphNode>& nodes,
                                  const std::vector<EdgeAccumulator::Endpoint>& endpoints,
                                  const EdgeAccumulator& edges, GraphBounds& bounds,
                                  diag::Diagnostics& diags) {
  std::vector<uint32_t> id_ranks = edges.id_ranks();
  std::vector<uint32_t> rank(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) rank[i] = id_ranks[endpoints[i]];
  // The order is found on indices and then applied in place, cycle by cycle.
  std::vector<uint32_t> order(nodes.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  stoppable_sort(order, [&](uint32_t a, uint32_t b) { return rank[a] < rank[b]; }, &bounds);
  for (uint32_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    GraphNode held = std::move(nodes[start]);
    uint32_t at = start;
    while (order[at] != start && !bounds.stopping()) {
      uint32_t from = order[at];
      nodes[at] = std::move(nodes[from]);
      order[at] = at;
      at = from;
    }
    nodes[at] = std::move(held);
    order[at] = at;
    if (bounds.stopped()) return id_ranks;
  }
  for (size_t i = 1; i < nodes.size(); ++i) {
    if (nodes[i].id != nodes[i - 1].id) continue;
    if (!diag::has_room(diags)) {
      ++bounds.omitted_diagnostics;
      continue;
    }
    diags.push_back(diag::Diagnostic::warning(
        "duplicate node id '" + nodes[i].id + "'",
        "two declarations produce the same URN (same qualified type and name); graph rows are "
        "kept but the id is ambiguous"));
  }
  return id_ranks;
}

// The stack node, the top-level scope with its component instances and the
// outputs, as far as the text bound and the stop check let them come. Past
// the text bound (a stack or project name of hundreds of megabytes, repeated
// in every id) a part is left out whole. The scopes' paths are borrowed by
// the edges: `emitter` (which holds the bodies) and `top` outlive the rows.
void add_nodes(const ast::TemplateDecl& decl, GraphBuild& build, ScopeEmitter& emitter,
               Classification& top) {
  GraphBounds& bounds = build.bounds;
  std::optional<GraphNode> stack = stack_node(build.context, bounds, build.diags);
  if (!stack) return;
  build.nodes.push_back(std::move(*stack));
  const EdgeAccumulator::Endpoint stack_endpoint = build.edges.endpoint(build.nodes.back().id);
  build.node_endpoints.push_back(stack_endpoint);

  top = classify_resources(emitter.settings(), decl.resources, decl.variables, bounds, build.diags);
  build.diags.insert(build.diags.end(), top.warnings.begin(), top.warnings.end());
  if (bounds.stopped() || !emitter.fits_top_level(top)) return;
  Placement placed = emitter.place(top, nullptr);
  if (bounds.stopped()) return;
  for (size_t i = 0; i < top.entries.size(); ++i)
    if (top.entries[i].parent == kNoEntry)
      build.edges.add(stack_endpoint, placed.endpoints[i], EdgeRelationship::Contains, std::nullopt);
  emitter.expand_components(top, placed);
  if (!bounds.stopped()) add_outputs(decl, top, placed, build);
}

}  // namespace

ResourceGraph build_resource_graph(const ast::TemplateDecl& decl, const GraphExportContext& context) {
  GraphBounds bounds;
  return build_resource_graph(decl, context, bounds);
}

ResourceGraph build_resource_graph(const ast::TemplateDecl& decl, const GraphExportContext& context,
                                   GraphBounds& bounds) {
  ResourceGraph graph;
  graph.organization = organization_or_placeholder(context.organization);
  graph.project = context.project;
  graph.stack = context.stack;
  graph.diagnostics = dependency_check(decl, context);
  if (diag::has_errors(graph.diagnostics)) return graph;
  bounds.stop.emplace(context.should_stop);

  diag::Diagnostics& diags = graph.diagnostics;
  if (context.organization.empty() && has_cross_stack_ids(decl))
    diags.push_back(diag::Diagnostic::warning(
        "organization not set; cross-stack ids use placeholder 'organization'",
        "pass the Zemlor organization so stackoutput:: ids match across stacks"));

  EdgeAccumulator edges(bounds, diags);
  std::vector<EdgeAccumulator::Endpoint> node_endpoints;
  GraphBuild build{context, graph.organization, graph.nodes, node_endpoints, edges, bounds, diags};
  graph.nodes.reserve(1 + decl.resources.size() + decl.outputs.size());
  ScopeEmitter emitter(build, decl);
  Classification top;
  add_nodes(decl, build, emitter, top);
  if (bounds.stopped()) return graph;

  std::vector<uint32_t> ranks = order_nodes(graph.nodes, node_endpoints, edges, bounds, diags);
  if (bounds.stopped()) return graph;
  EdgeAccumulator::Rows edge_rows = std::move(edges).rows(ranks);
  if (bounds.stopped()) return graph;
  graph.edges = std::move(edge_rows.edges);
  graph.edge_ids = std::move(edge_rows.ids);
  bounds.finish(diags);
  return graph;
}

ResourceIdentities build_resource_identities(const ast::TemplateDecl& decl,
                                             const GraphExportContext& context) {
  GraphBounds bounds;
  return build_resource_identities(decl, context, bounds);
}

ResourceIdentities build_resource_identities(const ast::TemplateDecl& decl,
                                             const GraphExportContext& context, GraphBounds& bounds) {
  ResourceIdentities out;
  out.diagnostics = dependency_check(decl, context);
  if (diag::has_errors(out.diagnostics)) return out;
  bounds.stop.emplace(context.should_stop);

  // The same placement as the graph's, its warnings not wanted; the graph
  // holds its nodes only.
  ResourceGraph graph;
  diag::Diagnostics warnings;
  EdgeAccumulator unused_edges;
  std::vector<EdgeAccumulator::Endpoint> unused_endpoints;
  const std::string_view organization = organization_or_placeholder(context.organization);
  GraphBuild build{context,  organization, graph.nodes, unused_endpoints, unused_edges,
                  bounds,   warnings,     true,        &out.instances};
  ScopeEmitter emitter(build, decl);
  Classification top =
      classify_resources(emitter.settings(), decl.resources, decl.variables, bounds, warnings);
  if (!bounds.stopped() && emitter.fits_top_level(top))
    emitter.expand_components(top, emitter.place(top, nullptr));
  out.urns = urn_map(graph);
  out.text_bytes = bounds.row_text.spent();
  out.text_bound_reached = bounds.row_text.reached();
  return out;
}

UrnMap urn_map(const ResourceGraph& graph) {
  UrnMap urns;
  urns.reserve(graph.nodes.size());
  for (const GraphNode& node : graph.nodes) {
    if (node.kind == NodeKind::Stack) continue;
    auto [it, inserted] = urns.try_emplace(node.logical_name, node.id);
    if (!inserted && it->second < node.id) it->second = node.id;
  }
  return urns;
}

}  // namespace zemlor::resource_graph
