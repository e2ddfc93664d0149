// Placing classified scopes into the graph: the top-level scope once, each
// component body once per instance, depth first. A body is classified the first time it is expanded
// and reused for every later instance, which only prefixes its results: the
// instance's qualified type before each child's ("{instance}${child}"), its
// logical name before each child's key ("{instance}.{key}").
//
// Expansion stops at a component already open on the path (recursion), at
// kMaxExpansionDepth open components, and once the expanded nodes or their
// text would pass the build's bounds; each of these is announced once per
// build. The walk keeps its own stack, so nesting costs heap and not C stack.
//
// A build of the identities alone (for the lineage) places the same nodes
// with the same ids, but gives them only their id, kind, logical name and
// source file: no edges, no literal values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/resource_graph/internal/classify.h"
#include "core/resource_graph/internal/edges.h"
#include "core/resource_graph/bounds.h"
#include "core/resource_graph/resource_graph.h"

namespace zemlor::resource_graph {

// One instance of a component, as its node shows it.
struct Instance {
  std::string qualified_type;
  std::string logical_name;
  std::string id;
  EdgeAccumulator::Endpoint endpoint;  // of the id
  std::optional<std::string> source_file;
};

// A scope placed in the graph: for each entry, its node, the endpoint of its
// id and, for instances of a template component, its qualified type.
struct Placement {
  std::vector<size_t> nodes;  // indices into the node list
  std::vector<EdgeAccumulator::Endpoint> endpoints;
  std::vector<std::string> qualified_types;  // empty for other entries
};

// The endpoints of the outputs of other stacks that a scope reads, each
// entered once, when an edge first names it. The scope may learn of more
// while they are asked for (the stack outputs' references).
class ConsumedEndpoints {
 public:
  ConsumedEndpoints(const Classification& scope, EdgeAccumulator& edges)
      : scope_(scope), edges_(edges) {}

  EdgeAccumulator::Endpoint operator[](uint32_t index);

 private:
  const Classification& scope_;
  EdgeAccumulator& edges_;
  std::vector<std::optional<EdgeAccumulator::Endpoint>> endpoints_;  // by index of the scope's
};

// One graph build as placing sees it: what the caller gave it, the nodes,
// endpoints and edges it appends to, its bounds and diagnostics. Both builds
// (the graph's and the identities') hold one; the vectors belong to them.
struct GraphBuild {
  const GraphExportContext& context;
  std::string_view organization;  // placeholder applied
  std::vector<GraphNode>& nodes;
  std::vector<EdgeAccumulator::Endpoint>& node_endpoints;  // by node, the endpoint of its id
  EdgeAccumulator& edges;
  GraphBounds& bounds;
  diag::Diagnostics& diags;
  // The identities alone: no endpoints, edges or literal values.
  bool identities_only = false;
  // When given, every component instance met, expanded or not, in the order
  // met.
  std::vector<ComponentInstance>* instances = nullptr;
};

class ScopeEmitter {
 public:
  ScopeEmitter(GraphBuild build, const ast::TemplateDecl& decl);

  // Appends a node per entry (placed in `instance`, or at the top level) and
  // the scope's edges. The top-level scope is placed once: its literal
  // values move into the nodes; a body's are copied into each instance's.
  // A build told to stop ends the placement short.
  Placement place(Classification& scope, const Instance* instance);
  // Whether the top-level scope's nodes fit the text bound; they are spent
  // when they do. Their ids repeat the stack and project texts.
  bool fits_top_level(const Classification& scope);
  // Expands the component instances of a placed scope and, depth first, of
  // everything they hold.
  void expand_components(const Classification& scope, Placement placed);

  const ScopeSettings& settings() const { return settings_; }

 private:
  Classification& body_of(const ast::ComponentDecl& component);
  Instance instance_at(const Placement& placed, size_t entry) const;
  bool fits(const Classification& body, const Instance& instance);
  // The text the scope's nodes take when placed in `instance` (or at the top
  // level), the scope's own texts included.
  size_t placed_bytes(const Classification& scope, const Instance* instance) const;
  // Whether a component instance is expanded, warning (once per build) when
  // it is not, and recording it when instances are recorded.
  bool admit(const ast::ComponentDecl& component, const Instance& instance,
             const std::vector<std::string_view>& open);

  GraphBuild build_;
  const ast::TemplateDecl& decl_;
  ComponentTables components_;
  ScopeSettings settings_;
  std::unordered_map<const ast::ComponentDecl*, std::unique_ptr<Classification>> bodies_;
};

// The name of the type token's package: its text before the first ":" (all
// of it without one), none when that is empty.
std::optional<std::string> package_name_of(std::string_view type_token);

}  // namespace zemlor::resource_graph
