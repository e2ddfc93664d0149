#include "core/resource_graph/references.h"

#include <algorithm>
#include <optional>

#include "core/ast/visitor.h"
#include "core/resource_graph/ids.h"

namespace zemlor::resource_graph {

using ast::PropertyPath;

std::vector<const PropertyPath*> collect_property_references(const ast::Expr& expr) {
  std::vector<const PropertyPath*> out;
  ast::walk(expr, [&](const ast::Expr& e) {
    if (e.kind() == ast::ExprKind::Sym) {
      out.push_back(&e.as<ast::SymExpr>().path);
    } else if (e.kind() == ast::ExprKind::Interp) {
      for (const ast::InterpolationPart& part : e.as<ast::InterpExpr>().parts)
        if (part.path) out.push_back(&*part.path);
    }
    return true;
  });
  return out;
}

bool TargetList::add(Target target) {
  if (seen_.empty()) {
    if (std::find(items_.begin(), items_.end(), target) != items_.end()) return false;
    items_.push_back(target);
    if (items_.size() > kScanLimit)
      for (Target t : items_) seen_.insert(code(t));
    return true;
  }
  if (!seen_.insert(code(target)).second) return false;
  items_.push_back(target);
  return true;
}

// One expression whose references are being followed: a variable's (its
// name set) or the one asked about (at the bottom of the stack).
struct ReferenceResolver::Frame {
  std::optional<std::string_view> variable;
  std::vector<const PropertyPath*> paths;
  size_t next = 0;
  TargetList found;
};

namespace {

// The root of a path: its first step when that is a name or a quoted key.
const std::string* root_of(const PropertyPath& path) {
  if (path.empty() || path[0].kind == ast::AccessorKind::IntSub) return nullptr;
  return &path[0].text;
}

// "{root}.outputs.{key}" through a StackReference: the key read.
const std::string* output_key_of(const PropertyPath& path) {
  if (path.size() < 3 || path[1].kind != ast::AccessorKind::Name || path[1].text != "outputs" ||
      path[2].kind == ast::AccessorKind::IntSub)
    return nullptr;
  return &path[2].text;
}

}  // namespace

void ReferenceResolver::add_all(const std::vector<Target>& targets, TargetList& out) {
  for (Target t : targets) {
    if (!steps_.spend(1, diags_)) return;
    out.add(t);
  }
}

void ReferenceResolver::add_root(const PropertyPath& path, std::optional<std::string_view> skipped,
                                 TargetList& out, std::vector<Frame>& frames) {
  const std::string* root = root_of(path);
  if (!root) return;
  auto position = scope_.positions.find(*root);
  if (position != scope_.positions.end()) {
    if (!steps_.spend(1, diags_)) return;
    out.add(Target{position->second, false});
    const ClassifiedResource& entry = scope_.entries[position->second];
    const std::string* key = output_key_of(path);
    if (entry.kind == NodeKind::StackReference && entry.stack_path && key && steps_.spend(1, diags_))
      out.add(Target{scope_.consumed_ids.intern(consumed_output_id(*entry.stack_path, *key)), true});
    return;
  }
  auto variable = scope_.variables.find(*root);
  if (variable == scope_.variables.end()) return;
  std::string_view name = variable->first;  // views the template, as the memo's keys must
  if (name == skipped) return;
  auto known = memo_.find(name);
  if (known != memo_.end()) {
    add_all(known->second, out);
  } else if (visiting_.insert(name).second) {
    frames.push_back(Frame{name, collect_property_references(*variable->second), 0, {}});
  }
}

std::vector<Target> ReferenceResolver::targets(const ast::Expr& expr) {
  std::vector<Frame> frames;
  frames.push_back(Frame{std::nullopt, collect_property_references(expr), 0, {}});
  for (;;) {
    Frame& top = frames.back();
    if (top.next < top.paths.size()) {
      const PropertyPath& path = *top.paths[top.next++];
      // May push a frame: `top` is not used after it.
      add_root(path, top.variable, top.found, frames);
      continue;
    }
    if (!top.variable) return top.found.take();  // the bottom: the expression asked about
    std::string_view name = *top.variable;
    std::vector<Target> found = top.found.take();
    frames.pop_back();
    visiting_.erase(name);
    add_all(memo_.insert_or_assign(name, std::move(found)).first->second, frames.back().found);
  }
}

namespace {

struct LocalEdgeHash {
  size_t operator()(const LocalEdge& e) const {
    uint64_t a = (uint64_t{e.source} << 32) | e.target;
    uint64_t b = (uint64_t{e.path} << 8) | (uint64_t{e.consumed} << 4) |
                 static_cast<uint64_t>(e.relationship);
    return std::hash<uint64_t>{}(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};
struct LocalEdgeEqual {
  bool operator()(const LocalEdge& a, const LocalEdge& b) const {
    return a.source == b.source && a.target == b.target && a.consumed == b.consumed &&
           a.relationship == b.relationship && a.path == b.path;
  }
};

// Adds each edge of a scope once. Every target was a step of the resolver,
// so the steps bound these too.
class LocalEdges {
 public:
  LocalEdges(Classification& scope, Bound& steps, diag::Diagnostics& diags)
      : scope_(scope), resolver_(scope, steps, diags) {}

  // One edge per target of the expression: to a consumed output whatever the
  // relationship, to a declaration other than the source itself.
  void add_value(uint32_t source, const ast::Expr& expr, EdgeRelationship relationship,
                 std::optional<std::string_view> path) {
    uint32_t path_index = path ? scope_.paths.intern(*path) : kNoEntry;
    for (Target t : resolver_.targets(expr)) {
      if (t.consumed)
        add(LocalEdge{source, t.index, true, EdgeRelationship::ConsumesStackOutput, path_index});
      else if (t.index != source)
        add(LocalEdge{source, t.index, false, relationship, path_index});
    }
  }
  void add_optional(uint32_t source, const std::optional<ast::Expr>& expr,
                    EdgeRelationship relationship, std::optional<std::string_view> path) {
    if (expr) add_value(source, *expr, relationship, path);
  }
  void add(LocalEdge edge) {
    if (seen_.insert(edge).second) scope_.edges.push_back(edge);
  }

 private:
  Classification& scope_;
  ReferenceResolver resolver_;
  std::unordered_set<LocalEdge, LocalEdgeHash, LocalEdgeEqual> seen_;
};

void add_declaration_edges(LocalEdges& edges, uint32_t i, const ast::ResourceDecl& r) {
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
    edges.add_value(i, value, R::References, "get.state." + key);
}

bool is_default_provider(const ast::ResourceDecl& r) { return r.defaultprovider.value_or(false); }

}  // namespace

void add_resource_edges(Classification& scope, Bound& steps, diag::Diagnostics& diags) {
  LocalEdges edges(scope, steps, diags);
  std::vector<uint32_t> default_providers;
  for (uint32_t i = 0; i < scope.entries.size(); ++i) {
    const ast::ResourceDecl& r = *scope.entries[i].decl;
    add_declaration_edges(edges, i, r);
    if (is_default_provider(r)) default_providers.push_back(i);
  }
  // A declaration without its own provider uses every default provider of
  // the scope; default providers do not use each other.
  for (uint32_t i = 0; i < scope.entries.size() && !default_providers.empty(); ++i) {
    const ast::ResourceDecl& r = *scope.entries[i].decl;
    if (r.options.provider || is_default_provider(r)) continue;
    for (uint32_t d : default_providers) {
      if (!steps.spend(1, diags)) return;
      edges.add(LocalEdge{i, d, false, EdgeRelationship::Provider, kNoEntry});
    }
  }
}

}  // namespace zemlor::resource_graph
