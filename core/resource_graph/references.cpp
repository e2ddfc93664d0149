/*
 * Finds what expressions refer to and turns it into a classified scope's local edges.
 * collect_property_references gathers the property paths of an expression tree. ReferenceResolver
 * maps each path's root to a declaration of the scope, to an output of another stack read through
 * a StackReference, or to a variable whose own paths it follows on a frame stack.
 * LocalEdgeCollector makes one LocalEdge per target found. add_resource_edges runs the collector
 * over every declaration, adds the default-provider edges, then sorts the edges and drops repeats.
 */
#include "core/resource_graph/internal/references.h"

#include <algorithm>
#include <optional>

#include "core/ast/ast.h"
#include "core/resource_graph/ids.h"

namespace zemlor::resource_graph {

using ast::PropertyPath;

namespace {

// The paths of one node; true when it may have children.
bool add_own_paths(const ast::Expr& e, std::vector<const PropertyPath*>& out) {
  // Sym and Interp nodes give their paths and have no children. Literal kinds give nothing. Every
  // other kind may hold sub-expressions.
  switch (e.kind()) {
    case ast::ExprKind::Sym:
      out.push_back(&e.as<ast::SymExpr>().path);
      return false;
    case ast::ExprKind::Interp:
      for (const ast::InterpolationPart& part : e.as<ast::InterpExpr>().parts)
        if (part.path) out.push_back(&*part.path);
      return false;
    case ast::ExprKind::Null:
    case ast::ExprKind::Bool:
    case ast::ExprKind::Number:
    case ast::ExprKind::String:
      return false;
    default:
      return true;
  }
}

}  // namespace

// Only the default case returns true, and it pushes nothing, so the walk cannot add the root's
// paths twice.
void collect_property_references(const ast::Expr& expr, std::vector<const PropertyPath*>& out) {
  // Most values are a reference or a literal: no walk is needed for them.
  if (!add_own_paths(expr, out)) return;
  ast::walk(expr, [&](const ast::Expr& e) {
    add_own_paths(e, out);
    // Returning true descends into every child.
    return true;
  });
}

// While the list holds at most kScanLimit (16) items, a linear scan finds repeats. Adding the 17th
// item copies every item's code into seen_, and from then on the set alone decides.
bool TargetList::add(Target target) {
  if (seen_.empty()) {
    if (std::find(items_.begin(), items_.end(), target) != items_.end()) return false;
    items_.push_back(target);
    if (items_.size() > kScanLimit)
      for (Target t : items_) seen_.insert(code(t));
    return true;
  }
  // insert reports false for a code already present, so a repeat is neither stored nor appended.
  if (!seen_.insert(code(target)).second) return false;
  items_.push_back(target);
  return true;
}

namespace {

// "{root}.outputs.{key}" through a StackReference: the key read.
const std::string* output_key_of(const PropertyPath& path) {
  // A path needs at least a root, the name "outputs" and a key that is not an integer subscript.
  // For example "ref.outputs.vpcId" gives "vpcId", while "ref.outputs[0]" or "ref.id" give none.
  if (path.size() < 3 || path[1].kind != ast::AccessorKind::Name || path[1].text != "outputs" ||
      path[2].kind == ast::AccessorKind::IntSub)
    return nullptr;
  return &path[2].text;
}

}  // namespace

// Each target passed on costs one step, so a variable read from many places costs its targets
// again at every read. The first refused step drops that target and the rest.
void ReferenceResolver::add_all(const std::vector<Target>& targets, TargetList& out) {
  for (Target t : targets) {
    if (!steps_.spend(1, diags_)) return;
    out.add(t);
  }
}

// Declarations are looked up before variables, so a root naming both resolves to the declaration.
void ReferenceResolver::add_root(const PropertyPath& path, std::optional<std::string_view> skipped,
                                 TargetList& out, std::vector<Frame>& frames) {
  const std::string* root = ast::path_root(path);
  if (!root) return;
  auto position = scope_.positions.find(*root);
  if (position != scope_.positions.end()) {
    if (!steps_.spend(1, diags_)) return;
    out.add(Target{position->second, false});
    const ClassifiedResource& entry = scope_.entries[position->second];
    const std::string* key = output_key_of(path);
    // The read output costs a second step, taken only for a StackReference that has a stack path
    // and a path that reads an output key.
    if (entry.kind == NodeKind::StackReference && entry.stack_path && key && steps_.spend(1, diags_))
      if (std::optional<uint32_t> consumed = consumed_output(position->second, *key))
        out.add(Target{*consumed, true});
    return;
  }
  auto variable = scope_.variables.find(*root);
  if (variable == scope_.variables.end()) return;
  std::string_view name = variable->first;  // views the template, as the memo's keys must
  // A variable's own name as a root is skipped, so a variable that mentions itself adds nothing.
  if (name == skipped) return;
  auto known = memo_.find(name);
  // A memoized variable passes on its kept targets. A new one gets a frame, to be worked out
  // before the current frame continues. One already being worked out (a cycle) contributes nothing
  // here.
  if (known != memo_.end()) {
    add_all(known->second, out);
  } else if (visiting_.insert(name).second) {
    Frame& frame = frames.emplace_back();
    frame.variable = name;
    collect_property_references(*variable->second, frame.paths);
  }
}

// Reads are cached by StackReference position and key. A new read spends the id's byte size from
// the text bound before the id is made. Interning gives equal ids one index whichever
// StackReference reads them.
std::optional<uint32_t> ReferenceResolver::consumed_output(uint32_t position, std::string_view key) {
  auto known = scope_.consumed_reads.find({position, key});
  if (known != scope_.consumed_reads.end()) return known->second;
  const std::string& stack_path = *scope_.entries[position].stack_path;
  if (!text_.spend(consumed_output_id_size(stack_path, key), diags_)) return std::nullopt;
  uint32_t index = scope_.consumed_ids.intern(consumed_output_id(stack_path, key));
  scope_.consumed_reads.emplace(std::pair(position, key), index);
  return index;
}

// resize(1) creates the bottom frame on the first call; afterwards it keeps the bottom frame's
// buffers, which are cleared for reuse.
const std::vector<Target>& ReferenceResolver::targets(const ast::Expr& expr) {
  std::vector<Frame>& frames = frames_;
  frames.resize(1);
  Frame& bottom = frames[0];
  bottom.paths.clear();
  bottom.next = 0;
  bottom.found.clear();
  collect_property_references(expr, bottom.paths);
  for (;;) {
    Frame& top = frames.back();
    if (top.next < top.paths.size()) {
      const PropertyPath& path = *top.paths[top.next++];
      // May push a frame: `top` is not used after it.
      add_root(path, top.variable, top.found, frames);
      continue;
    }
    if (!top.variable) return top.found.items();  // the bottom: the expression asked about
    std::string_view name = *top.variable;
    // A finished variable's targets are taken, its frame popped and its visiting mark cleared,
    // then stored in the memo. They are then passed on to the frame below, one step each. For a →
    // b → a, b is worked out while a is open, so b's memo holds none of a's own targets.
    std::vector<Target> found = top.found.take();
    frames.pop_back();
    visiting_.erase(name);
    add_all(memo_.insert_or_assign(name, std::move(found)).first->second, frames.back().found);
  }
}

namespace {

// Collects the edges of a scope, repeats included.
class LocalEdgeCollector {
 public:
  LocalEdgeCollector(Classification& scope, GraphBounds& bounds, diag::Diagnostics& diags)
      : scope_(scope), resolver_(scope, bounds, diags) {}

  // One edge per target of the expression: to a consumed output whatever the
  // relationship, to a declaration other than the source itself. Every
  // target was a step of the resolver, so the steps bound these too.
  void add_value(uint32_t source, const ast::Expr& expr, EdgeRelationship relationship,
                 std::optional<std::string_view> path) {
    for (Target t : resolver_.targets(expr)) {
      if (t.consumed)
        add(LocalEdge{source, t.index, true, EdgeRelationship::ConsumesStackOutput, path});
      else if (t.index != source)
        add(LocalEdge{source, t.index, false, relationship, path});
    }
  }
  void add_optional(uint32_t source, const std::optional<ast::Expr>& expr,
                    EdgeRelationship relationship, std::optional<std::string_view> path) {
    if (expr) add_value(source, *expr, relationship, path);
  }
  // Repeats are kept here; add_resource_edges removes them after sorting.
  void add(LocalEdge edge) { scope_.edges.push_back(edge); }
  // A path made for the edges, kept by the scope.
  std::string_view keep(std::string path) { return scope_.built_paths.emplace_back(std::move(path)); }

 private:
  Classification& scope_;
  ReferenceResolver resolver_;
};

// A properties block given as one expression gets the path "properties"; otherwise each entry's
// key is its path. dependsOn and parent edges carry no path. A get.state path is built from its
// key and kept by the scope, since the edge only views it.
void add_declaration_edges(LocalEdgeCollector& edges, uint32_t i, const ast::ResourceDecl& r) {
  using R = EdgeRelationship;
  if (r.properties.is_expression()) {
    edges.add_value(i, *r.properties.expression, R::References, "properties");
  } else {
    for (const auto& [key, value] : r.properties.entries) edges.add_value(i, value, R::References, key);
  }
  const ast::ResourceOptionsDecl& o = r.options;
  edges.add_optional(i, o.dependsOn, R::DependsOn, std::nullopt);
  edges.add_optional(i, o.parent, R::Parent, std::nullopt);
  edges.add_optional(i, o.provider, R::Provider, "options.provider");
  edges.add_optional(i, o.providers, R::Provider, "options.providers");
  edges.add_optional(i, o.protect, R::References, "options.protect");
  edges.add_optional(i, o.aliases, R::References, "options.aliases");
  edges.add_optional(i, o.replaceWith, R::References, "options.replaceWith");
  edges.add_optional(i, o.deletedWith, R::References, "options.deletedWith");
  if (!r.get) return;
  edges.add_value(i, r.get->id, R::References, "get.id");
  for (const auto& [key, value] : r.get->state)
    edges.add_value(i, value, R::References, edges.keep("get.state." + key));
}

// An unset defaultprovider counts as false.
bool is_default_provider(const ast::ResourceDecl& r) { return r.defaultprovider.value_or(false); }

// A declaration without its own provider uses every default provider of the
// scope; default providers do not use each other.
void add_default_provider_edges(Classification& scope, LocalEdgeCollector& edges,
                                diag::Bound& steps, diag::Diagnostics& diags) {
  // The default providers are gathered first; with none of them the loop below does not run.
  std::vector<uint32_t> providers;
  for (uint32_t i = 0; i < scope.entries.size(); ++i)
    if (is_default_provider(*scope.entries[i].decl)) providers.push_back(i);
  for (uint32_t i = 0; i < scope.entries.size() && !providers.empty(); ++i) {
    const ast::ResourceDecl& r = *scope.entries[i].decl;
    // For example, 2 default providers and 5 declarations without a provider option give 10 edges,
    // each spending one reference step.
    if (r.options.provider || is_default_provider(r)) continue;
    for (uint32_t d : providers) {
      if (!steps.spend(1, diags)) return;
      edges.add(LocalEdge{i, d, false, EdgeRelationship::Provider, std::nullopt});
    }
  }
}

}  // namespace

// The stop check is asked before each declaration; a stop returns before the default-provider
// edges and the sort, leaving the edges as collected.
void add_resource_edges(Classification& scope, GraphBounds& bounds, diag::Diagnostics& diags) {
  LocalEdgeCollector edges(scope, bounds, diags);
  for (uint32_t i = 0; i < scope.entries.size(); ++i) {
    if (bounds.stopping()) return;
    add_declaration_edges(edges, i, *scope.entries[i].decl);
  }
  add_default_provider_edges(scope, edges, bounds.reference_steps, diags);
  // unique drops only adjacent repeats, so the sort must come first; equal edges then collapse to
  // one.
  std::sort(scope.edges.begin(), scope.edges.end());
  scope.edges.erase(std::unique(scope.edges.begin(), scope.edges.end()), scope.edges.end());
}

}  // namespace zemlor::resource_graph
