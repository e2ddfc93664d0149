/*
 * Places classified scopes into the build's node list and edge accumulator, and expands component
 * instances into their bodies. ScopeEmitter::place turns one Classification into GraphNodes, then,
 * once every node of the scope exists, sets parent ids and adds the scope's local edges.
 * expand_components walks the component entries depth first on an explicit frame stack. For each
 * instance, admit decides whether it may open (recursion, depth, bounds); if so, place places its
 * body and Contains edges link the instance to the children. Each component body is classified
 * once through body_of and shared by all its instances, so a placement copies from it rather than
 * consuming it.
 */
#include "core/resource_graph/internal/expand.h"

#include <algorithm>

#include "core/resource_graph/ids.h"

namespace zemlor::resource_graph {

std::optional<std::string> package_name_of(std::string_view type_token) {
  // Takes the text before the first ':', or the whole token when it has none: "aws:s3:Bucket"
  // gives "aws" and "random" gives "random". An empty token, or one that starts with ':', gives
  // none.
  std::string_view package = type_token.substr(0, type_token.find(':'));
  if (package.empty()) return std::nullopt;
  return std::string(package);
}

EdgeAccumulator::Endpoint ConsumedEndpoints::operator[](uint32_t index) {
  // Registers each consumed id with the accumulator only on its first use, so an output read by
  // many edges gets one endpoint. The cache grows to the scope's consumed_ids size the first time
  // an index falls past it.
  if (index >= endpoints_.size()) endpoints_.resize(scope_.consumed_ids.size());
  std::optional<EdgeAccumulator::Endpoint>& endpoint = endpoints_[index];
  if (!endpoint) endpoint = edges_.endpoint(scope_.consumed_ids[index]);
  return *endpoint;
}

ScopeEmitter::ScopeEmitter(GraphBuild build, const ast::TemplateDecl& decl)
    : build_(build), decl_(decl), components_(decl) {
  // settings_.components points at this emitter's own components_, so the settings hold only while
  // the emitter lives.
  settings_.organization = build.organization;
  settings_.project = build.context.project;
  settings_.components = &components_;
  settings_.schema = build.context.schema;
  settings_.identities_only = build.identities_only;
}

Placement ScopeEmitter::place(Classification& scope, const Instance* instance) {
  const GraphExportContext& context = build_.context;
  std::vector<GraphNode>& nodes = build_.nodes;
  const bool full = !build_.identities_only;
  Placement placed;
  placed.nodes.reserve(scope.entries.size());
  placed.qualified_types.reserve(scope.entries.size());
  if (full) placed.endpoints.reserve(scope.entries.size());
  for (ClassifiedResource& entry : scope.entries) {
    // Returning here leaves `placed` shorter than the scope; expand_components checks for a
    // stopped build before it reads it.
    if (build_.bounds.stopping()) return placed;
    std::optional<std::string> qualified;
    if (instance) {
      qualified = join_qualified_type(instance->qualified_type, entry.qualified_type);
      // When joining the instance's qualified type with the entry's would outgrow the limit, the
      // warning is noted and the entry's own qualified type is used instead.
      if (!qualified)
        build_.bounds.long_type_chain.note(build_.diags, [&] { return long_type_chain_warning(entry.key()); });
    }
    const std::string& qualified_type = qualified ? *qualified : entry.qualified_type;
    GraphNode& node = nodes.emplace_back();
    placed.nodes.push_back(nodes.size() - 1);
    node.id = resource_id(context.stack, context.project, qualified_type, entry.engine_name());
    // Inside an instance, a plain resource becomes a component child; every other kind keeps its
    // kind.
    node.kind = instance && entry.kind == NodeKind::Resource ? NodeKind::ComponentChild : entry.kind;
    node.logical_name =
        instance ? child_logical_name(instance->logical_name, entry.key()) : entry.key();
    // Only component entries keep their qualified type, which instance_at passes on as the prefix
    // for their own children. Other entries hold an empty string so that positions stay aligned
    // with the entries.
    placed.qualified_types.push_back(entry.component ? qualified_type : std::string());
    // The identities need a source file only where an instance passes it on.
    if (full || entry.component) {
      if (instance) {
        node.source_file = instance->source_file;
      } else if (context.source_map) {
        auto file = context.source_map->find(entry.key());
        if (file != context.source_map->end()) node.source_file = file->second;
      }
    }
    // In identities-only mode the node gets only its id, kind, logical name and, where needed,
    // source file. No endpoints, parents or edges are made.
    if (!full) continue;
    // The node's id becomes an accumulator endpoint, recorded both for this scope's edges and in
    // the build's node_endpoints.
    placed.endpoints.push_back(build_.edges.endpoint(node.id));
    build_.node_endpoints.push_back(placed.endpoints.back());
    node.name = entry.engine_name();
    node.type_token = entry.type_token;
    node.package = package_name_of(entry.type_token);
    if (instance) node.component_id = instance->id;
    // An instance body is shared by every placement of its component, so its literal properties
    // are copied. A top-level scope is moved from, which leaves its entries without them.
    if (instance)
      node.literal_properties = entry.literal_properties;
    else
      node.literal_properties = std::move(entry.literal_properties);
  }
  if (!full) return placed;
  // Parents and edges name ids that all exist now.
  for (size_t i = 0; i < scope.entries.size(); ++i) {
    uint32_t parent = scope.entries[i].parent;
    // An entry without a static parent inside an instance hangs under the instance node itself.
    if (parent != kNoEntry)
      nodes[placed.nodes[i]].parent_id = nodes[placed.nodes[parent]].id;
    else if (instance)
      nodes[placed.nodes[i]].parent_id = instance->id;
  }
  ConsumedEndpoints consumed(scope, build_.edges);
  for (const LocalEdge& edge : scope.edges) {
    // Once the accumulator reports closed, the remaining edges are skipped.
    if (build_.edges.closed()) break;
    EdgeAccumulator::Endpoint target =
        edge.consumed ? consumed[edge.target] : placed.endpoints[edge.target];
    build_.edges.add(placed.endpoints[edge.source], target, edge.relationship, edge.path);
  }
  return placed;
}

Classification& ScopeEmitter::body_of(const ast::ComponentDecl& component) {
  // Keyed by the declaration's address: each component body is classified once per emitter, the
  // first time it is needed, and then shared by all its instances.
  std::unique_ptr<Classification>& body = bodies_[&component];
  if (!body)
    body = std::make_unique<Classification>(classify_resources(
        settings_, component.resources, component.variables, build_.bounds, build_.diags));
  return *body;
}

Instance ScopeEmitter::instance_at(const Placement& placed, size_t entry) const {
  const GraphNode& node = build_.nodes[placed.nodes[entry]];
  // Without endpoints (identities-only mode) the endpoint is 0. In that mode place returns before
  // any edges and its children have no endpoints, so no edge reads it.
  EdgeAccumulator::Endpoint endpoint = placed.endpoints.empty() ? 0 : placed.endpoints[entry];
  return Instance{placed.qualified_types[entry], node.logical_name, node.id, endpoint,
                  node.source_file};
}

// Estimates the row text that placing a scope copies, so the bound can refuse a scope before any
// node is made. Example: identities only at top level, with a 5-byte stack, a 7-byte project and
// 10 entries, gives an id of 44 and an estimate of text_bytes + 440.
size_t ScopeEmitter::placed_bytes(const Classification& scope, const Instance* instance) const {
  const GraphExportContext& context = build_.context;
  // Each id names the stack, the project and the qualified type, inside an
  // instance the instance's too.
  const size_t id = (instance ? instance->qualified_type.size() : 0) + context.stack.size() +
                    context.project.size() + 32;
  const size_t count = scope.entries.size();
  if (build_.identities_only) {
    // An id per node, and what a child repeats of its instance: its logical
    // name and source file.
    size_t per_node = id;
    if (instance) per_node += instance->logical_name.size() + instance->source_file.value_or("").size();
    return scope.text_bytes + count * per_node;
  }
  if (!instance)  // the id, the endpoint and a parent id copying it
    return scope.text_bytes + count * 3 * id + 2 * scope.qualified_type_bytes;
  // The qualified type in its id and its parent's, the logical name, the
  // instance's id as component and parent.
  size_t per_child = 2 * id + instance->logical_name.size() + 2 * instance->id.size() +
                     instance->source_file.value_or("").size();
  // Example: a child with a 44-byte id, a 6-byte logical name, a 30-byte instance id and no source
  // file costs 88 + 6 + 60 = 154 bytes, times the body's entry count.
  return scope.text_bytes + count * per_child;
}

bool ScopeEmitter::fits_top_level(const Classification& scope) {
  return build_.bounds.row_text.spend(placed_bytes(scope, nullptr), build_.diags);
}

// Whether the instance's children fit the bounds; they are spent when they do.
bool ScopeEmitter::fits(const Classification& body, const Instance& instance) {
  // The node count is spent first. If it is refused, the row text is not spent; if the row text is
  // refused, the node count stays spent.
  return build_.bounds.expanded_nodes.spend(body.entries.size(), build_.diags) &&
         build_.bounds.row_text.spend(placed_bytes(body, &instance), build_.diags);
}

bool ScopeEmitter::admit(const ast::ComponentDecl& component, const Instance& instance,
                         const std::vector<std::string_view>& open) {
  Truncation truncation = Truncation::None;
  // The checks run in order: the key already open on the current expansion path, then the depth,
  // then the bounds. Only the last one classifies the body through body_of.
  if (std::find(open.begin(), open.end(), component.key) != open.end()) {
    truncation = Truncation::Recursive;
    build_.bounds.recursion[component.key].note(build_.diags,
                                               [&] { return recursion_warning(component.key); });
  } else if (open.size() >= kMaxExpansionDepth) {
    truncation = Truncation::TooDeep;
    build_.bounds.nesting_depth.note(build_.diags, nesting_depth_warning);
  } else if (!fits(body_of(component), instance)) {
    truncation = Truncation::Bound;
  }
  // When the build collects instances, every attempt is recorded, truncated or not. Each record
  // holds the component's position in the template's list and a depth one more than the open path.
  if (build_.instances)
    build_.instances->push_back(ComponentInstance{
        static_cast<size_t>(&component - decl_.components.data()),
        static_cast<uint32_t>(open.size() + 1), instance.logical_name, instance.source_file,
        truncation});
  return truncation == Truncation::None;
}

void ScopeEmitter::expand_components(const Classification& scope, Placement placed) {
  // Walks instances depth first on a heap-held stack of frames, so the nesting is limited by
  // kMaxExpansionDepth and not by the call stack.
  struct Frame {
    const Classification* scope;
    Placement placed;
    size_t next = 0;
    bool opened = false;  // whether the frame opened a component key
  };
  if (build_.bounds.stopped()) return;  // `placed` may be short
  std::vector<std::string_view> open;  // the keys of the components being expanded
  std::vector<Frame> frames;
  frames.push_back(Frame{&scope, std::move(placed)});
  while (!frames.empty()) {
    Frame& frame = frames.back();
    // A finished frame closes the key it opened, so `open` always holds the keys on the path from
    // the root to the current frame.
    if (frame.next == frame.scope->entries.size()) {
      if (frame.opened) open.pop_back();
      frames.pop_back();
      continue;
    }
    size_t i = frame.next++;
    const ast::ComponentDecl* component = frame.scope->entries[i].component;
    if (!component) continue;
    if (build_.bounds.stopping()) return;
    Instance instance = instance_at(frame.placed, i);
    // A refused instance keeps its own node, but its body is not placed.
    if (!admit(*component, instance, open)) continue;
    Classification& body = body_of(*component);
    open.push_back(component->key);
    // The body's own warnings are repeated for each placed instance while the diagnostics have
    // room; the rest are only counted.
    for (const diag::Diagnostic& d : body.warnings) {
      if (diag::has_room(build_.diags))
        build_.diags.push_back(d);
      else
        ++build_.bounds.omitted_diagnostics;
    }
    Placement children = place(body, &instance);
    // The children may be short when the build stopped, so nothing more is linked.
    if (build_.bounds.stopped()) return;
    // Contains edges carry no property path.
    for (EdgeAccumulator::Endpoint child : children.endpoints)
      build_.edges.add(instance.endpoint, child, EdgeRelationship::Contains, std::nullopt);
    frames.push_back(Frame{&body, std::move(children), 0, true});  // `frame` is not used after it
  }
}

}  // namespace zemlor::resource_graph
