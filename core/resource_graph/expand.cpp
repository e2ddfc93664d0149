#include "core/resource_graph/expand.h"

#include <algorithm>

#include "core/resource_graph/ids.h"

namespace zemlor::resource_graph {

std::optional<std::string> package_of(std::string_view type_token) {
  std::string_view package = type_token.substr(0, type_token.find(':'));
  if (package.empty()) return std::nullopt;
  return std::string(package);
}

ScopeEmitter::ScopeEmitter(GraphRows rows, const ast::TemplateDecl& decl)
    : rows_(rows), components_(decl) {
  settings_.organization = rows.organization;
  settings_.project = rows.context.project;
  settings_.components = &components_;
  settings_.schema = rows.context.schema;
}

Placement ScopeEmitter::place(Classification& scope, const Instance* instance) {
  const GraphExportContext& context = rows_.context;
  std::vector<GraphNode>& nodes = rows_.nodes;
  Placement placed;
  placed.nodes.reserve(scope.entries.size());
  placed.endpoints.reserve(scope.entries.size());
  placed.qualified_types.reserve(scope.entries.size());
  for (ClassifiedResource& entry : scope.entries) {
    std::optional<std::string> qualified;
    if (instance) {
      qualified = join_qualified_type(instance->qualified_type, entry.qualified_type);
      if (!qualified) rows_.diags.push_back(long_type_chain_warning(entry.key()));
    }
    const std::string& qualified_type = qualified ? *qualified : entry.qualified_type;
    GraphNode& node = nodes.emplace_back();
    placed.nodes.push_back(nodes.size() - 1);
    node.id = resource_id(context.stack, context.project, qualified_type, entry.engine_name());
    placed.endpoints.push_back(rows_.edges.endpoint(node.id));
    rows_.node_endpoints.push_back(placed.endpoints.back());
    node.kind = instance && entry.kind == NodeKind::Resource ? NodeKind::ComponentChild : entry.kind;
    node.logical_name = instance ? instance->logical_name + "." + entry.key() : entry.key();
    node.name = entry.engine_name();
    node.type_token = entry.type_token;
    node.package = package_of(entry.type_token);
    if (instance) {
      node.component_id = instance->id;
      node.source_file = instance->source_file;
    } else if (context.source_map) {
      auto file = context.source_map->find(entry.key());
      if (file != context.source_map->end()) node.source_file = file->second;
    }
    if (instance)
      node.literal_properties = entry.literal_properties;
    else
      node.literal_properties = std::move(entry.literal_properties);
    placed.qualified_types.push_back(entry.component ? qualified_type : std::string());
  }
  // Parents and edges name ids that all exist now.
  for (size_t i = 0; i < scope.entries.size(); ++i) {
    uint32_t parent = scope.entries[i].parent;
    if (parent != kNoEntry)
      nodes[placed.nodes[i]].parent_id = nodes[placed.nodes[parent]].id;
    else if (instance)
      nodes[placed.nodes[i]].parent_id = instance->id;
  }
  // The outputs of other stacks the scope reads, each entered once.
  std::vector<std::optional<EdgeAccumulator::Endpoint>> consumed(scope.consumed_ids.size());
  for (const LocalEdge& edge : scope.edges) {
    EdgeAccumulator::Endpoint target;
    if (edge.consumed) {
      std::optional<EdgeAccumulator::Endpoint>& output = consumed[edge.target];
      if (!output) output = rows_.edges.endpoint(scope.consumed_ids[edge.target]);
      target = *output;
    } else {
      target = placed.endpoints[edge.target];
    }
    rows_.edges.add(placed.endpoints[edge.source], target, edge.relationship, edge.path);
  }
  return placed;
}

Classification& ScopeEmitter::body_of(const ast::ComponentDecl& component) {
  std::unique_ptr<Classification>& body = bodies_[&component];
  if (!body)
    body = std::make_unique<Classification>(classify_resources(
        settings_, component.resources, component.variables, rows_.bounds, rows_.diags));
  return *body;
}

Instance ScopeEmitter::instance_at(const Placement& placed, size_t entry) const {
  const GraphNode& node = rows_.nodes[placed.nodes[entry]];
  return Instance{placed.qualified_types[entry], node.logical_name, node.id,
                  placed.endpoints[entry], node.source_file};
}

// Whether the instance's children fit the bounds; they are spent when they do.
bool ScopeEmitter::fits(const Classification& body, const Instance& instance) {
  const GraphExportContext& context = rows_.context;
  // What each child repeats of its instance: the qualified type in its id and
  // its parent's, the logical name, the instance's id as component and parent.
  size_t per_child = 2 * (instance.qualified_type.size() + context.stack.size() +
                          context.project.size() + 32) +
                     instance.logical_name.size() + 2 * instance.id.size() +
                     instance.source_file.value_or("").size();
  size_t count = body.entries.size();
  size_t bytes = body.text_bytes + count * per_child;
  return rows_.bounds.expanded_nodes.spend(count, rows_.diags) &&
         rows_.bounds.row_text.spend(bytes, rows_.diags);
}

void ScopeEmitter::expand_components(const Classification& scope, Placement placed) {
  struct Frame {
    const Classification* scope;
    Placement placed;
    size_t next = 0;
    bool opened = false;  // whether the frame opened a component key
  };
  std::vector<std::string_view> open;  // the keys of the components being expanded
  std::vector<Frame> frames;
  frames.push_back(Frame{&scope, std::move(placed)});
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.next == frame.scope->entries.size()) {
      if (frame.opened) open.pop_back();
      frames.pop_back();
      continue;
    }
    size_t i = frame.next++;
    const ast::ComponentDecl* component = frame.scope->entries[i].component;
    if (!component) continue;
    const std::string& key = component->key;
    if (std::find(open.begin(), open.end(), key) != open.end()) {
      rows_.diags.push_back(diag::Diagnostic::warning(
          "recursive component instantiation of '" + key + "'; expansion truncated",
          "component bodies that instantiate themselves are not expanded further"));
      continue;
    }
    if (open.size() >= kMaxExpansionDepth) {
      rows_.diags.push_back(diag::Diagnostic::warning(
          "component nesting exceeds maximum expansion depth; expansion truncated",
          "maximum depth is " + std::to_string(kMaxExpansionDepth)));
      continue;
    }
    Classification& body = body_of(*component);
    Instance instance = instance_at(frame.placed, i);
    if (!fits(body, instance)) continue;
    open.push_back(key);
    rows_.diags.insert(rows_.diags.end(), body.warnings.begin(), body.warnings.end());
    Placement children = place(body, &instance);
    for (EdgeAccumulator::Endpoint child : children.endpoints)
      rows_.edges.add(instance.endpoint, child, EdgeRelationship::Contains, std::nullopt);
    frames.push_back(Frame{&body, std::move(children), 0, true});  // `frame` is not used after it
  }
}

}  // namespace zemlor::resource_graph
