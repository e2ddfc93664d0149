#include "core/eval/graph.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_set>

#include "core/ast/visitor.h"

namespace zemlor::eval {

using ast::Expr;
using ast::ExprKind;
using ast::TemplateDecl;

// ---- root names ------------------------------------------------------------------

void RootNames::add(std::string_view name) {
  if (seen_.emplace(name, true).second) names_.push_back(name);
}

namespace {

std::optional<std::string_view> path_root(const ast::PropertyPath& path) {
  if (path.empty() || path.front().kind == ast::AccessorKind::IntSub) return std::nullopt;
  return std::string_view(path.front().text);
}

void add_path_root(const ast::PropertyPath& path, RootNames& out) {
  if (auto root = path_root(path)) out.add(*root);
}

}  // namespace

void collect_references(const Expr& expr, RootNames& out) {
  ast::walk(expr, [&](const Expr& e) {
    if (e.kind() == ExprKind::Interp) {
      for (const ast::InterpolationPart& part : e.as<ast::InterpExpr>().parts)
        if (part.path) add_path_root(*part.path, out);
    } else if (e.kind() == ExprKind::Sym) {
      add_path_root(e.as<ast::SymExpr>().path, out);
    }
    return true;
  });
}

void collect_resource_references(const ast::ResourceDecl& resource, RootNames& out) {
  if (resource.properties.is_expression()) {
    collect_references(*resource.properties.expression, out);
  } else {
    for (const auto& [key, value] : resource.properties.entries) collect_references(value, out);
  }
  const ast::ResourceOptionsDecl& o = resource.options;
  for (const std::optional<Expr>* option :
       {&o.dependsOn, &o.parent, &o.provider, &o.providers, &o.protect, &o.aliases,
        &o.replaceWith, &o.deletedWith}) {
    if (*option) collect_references(**option, out);
  }
  if (resource.get) {
    collect_references(resource.get->id, out);
    for (const auto& [key, value] : resource.get->state) collect_references(value, out);
  }
}

// ---- suggestions -------------------------------------------------------------------

namespace {

// The edit distance when it is below `limit`, else `limit`. Rows stop as soon
// as no cell of a row is below the limit, so scanning many candidates for the
// closest one costs little beyond the first good match.
size_t levenshtein_below(std::string_view a, std::string_view b, size_t limit) {
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() - b.size() >= limit) return limit;
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    size_t row_min = row[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
      row_min = std::min(row_min, row[j]);
    }
    if (row_min >= limit) return limit;
  }
  return std::min(row[b.size()], limit);
}

}  // namespace

size_t levenshtein(std::string_view a, std::string_view b) {
  return levenshtein_below(a, b, std::numeric_limits<size_t>::max());
}

// ---- the build ---------------------------------------------------------------------

namespace {

struct NodeEntry {
  std::string_view kind;  // "zemlor", "config", "variable" or "resource"
};

class GraphBuilder {
 public:
  GraphBuilder(const TemplateDecl& decl, const SourceMap* source_map)
      : decl_(decl), source_map_(source_map) {}

  DependencyGraph build() {
    register_nodes();
    if (has_errors(graph_.diagnostics)) return std::move(graph_);
    check_references();
    if (has_errors(graph_.diagnostics)) return std::move(graph_);
    compute_dependencies();
    order_nodes();
    return std::move(graph_);
  }

 private:
  const std::string* file_of(std::string_view name) const {
    if (!source_map_) return nullptr;
    auto it = source_map_->find(std::string(name));
    return it == source_map_->end() ? nullptr : &it->second;
  }

  // "{name}", or "{name} ({file})" when the source map knows the file.
  void append_located(std::string& out, std::string_view name) const {
    out += name;
    if (const std::string* file = file_of(name)) {
      out += " (";
      out += *file;
      out += ')';
    }
  }

  // ---- registration

  void register_node(std::string_view name, std::string_view kind) {
    if (name == kPseudoNode) {
      graph_.diagnostics.push_back(Diagnostic::error("\"zemlor\" is a reserved name"));
      return;
    }
    auto [it, inserted] = nodes_.try_emplace(name, NodeEntry{kind});
    if (inserted) {
      registration_order_.push_back(name);
      return;
    }
    std::string_view earlier = it->second.kind;
    it->second.kind = kind;
    if (kind == "variable" && earlier == "config") {
      shadowing_.insert(name);
      return;
    }
    std::string message = "duplicate node name \"";
    message += name;
    message += "\": already defined as ";
    message += earlier;
    graph_.diagnostics.push_back(Diagnostic::error(std::move(message)));
  }

  void register_nodes() {
    nodes_.emplace(kPseudoNode, NodeEntry{"zemlor"});
    registration_order_.push_back(kPseudoNode);
    for (const auto& [key, param] : decl_.config) register_node(key, "config");
    for (const auto& [key, value] : decl_.variables) register_node(key, "variable");
    for (const ast::ResourceDecl& r : decl_.resources) register_node(r.name, "resource");
  }

  bool is_node(std::string_view name) const { return nodes_.count(name) != 0; }

  // ---- references

  void report_undefined(std::string_view name, std::string_view referrer,
                        std::string_view kind) {
    if (is_node(name)) return;
    // The first candidate at the smallest distance, in registration order.
    std::string_view best;
    size_t best_distance = std::numeric_limits<size_t>::max();
    for (std::string_view candidate : registration_order_) {
      size_t d = levenshtein_below(candidate, name, best_distance);
      if (d < best_distance) {
        best_distance = d;
        best = candidate;
        if (d == 0) break;
      }
    }
    std::string message = "resource or variable '";
    message += name;
    message += "' referenced by ";
    message += kind;
    message += " '";
    message += referrer;
    message += '\'';
    if (const std::string* file = file_of(referrer)) {
      message += " in ";
      message += *file;
    }
    message += " is not defined";
    if (best_distance != std::numeric_limits<size_t>::max()) {
      message += "; did you mean '";
      message += best;
      message += "'?";
      if (const std::string* file = file_of(best)) {
        message += " (defined in ";
        message += *file;
        message += ')';
      }
    }
    graph_.diagnostics.push_back(Diagnostic::error(std::move(message)));
  }

  void report_all_undefined(const RootNames& roots, std::string_view referrer,
                            std::string_view kind) {
    for (std::string_view name : roots.names()) report_undefined(name, referrer, kind);
  }

  void check_references() {
    for (const auto& [key, value] : decl_.variables) {
      RootNames roots;
      collect_references(value, roots);
      report_all_undefined(roots, key, "variable");
    }
    for (const ast::ResourceDecl& r : decl_.resources) {
      RootNames roots;
      collect_resource_references(r, roots);
      report_all_undefined(roots, r.name, "resource");
    }
    for (const auto& [key, value] : decl_.outputs) {
      RootNames roots;
      collect_references(value, roots);
      report_all_undefined(roots, key, "output");
    }
  }

  // ---- dependency sets

  // The roots that are nodes, sorted by bytes without repeats.
  std::vector<std::string_view> node_set(const RootNames& roots) const {
    std::vector<std::string_view> set;
    for (std::string_view name : roots.names())
      if (is_node(name)) set.push_back(name);
    std::sort(set.begin(), set.end());
    return set;
  }

  static void insert_sorted(std::vector<std::string_view>& set, std::string_view name) {
    auto it = std::lower_bound(set.begin(), set.end(), name);
    if (it == set.end() || *it != name) set.insert(it, name);
  }

  static bool is_default_provider(const ast::ResourceDecl& r) {
    return r.defaultprovider.value_or(false);
  }

  void compute_dependencies() {
    auto& deps = graph_.dependencies;
    for (const auto& [key, param] : decl_.config) deps.try_emplace(key);
    for (const auto& [key, value] : decl_.variables) {
      RootNames roots;
      collect_references(value, roots);
      std::vector<std::string_view> set = node_set(roots);
      // Inside a variable that took a config entry's place, its own name
      // means the config value, not itself.
      if (shadowing_.count(key)) {
        auto it = std::lower_bound(set.begin(), set.end(), std::string_view(key));
        if (it != set.end() && *it == key) set.erase(it);
      }
      deps[key] = std::move(set);
    }
    std::vector<std::string_view> default_providers;
    for (const ast::ResourceDecl& r : decl_.resources)
      if (is_default_provider(r)) default_providers.push_back(r.name);
    for (const ast::ResourceDecl& r : decl_.resources) {
      RootNames roots;
      collect_resource_references(r, roots);
      std::vector<std::string_view> set = node_set(roots);
      // A resource without an explicit provider is created with the default
      // providers, so it waits for them. The default providers themselves do
      // not wait for one another: that would make any two of them a cycle.
      if (!r.options.provider && !is_default_provider(r)) {
        for (std::string_view provider : default_providers)
          if (provider != r.name) insert_sorted(set, provider);
      }
      deps[r.name] = std::move(set);
    }
    deps.try_emplace(kPseudoNode);
  }

  // ---- ordering

  void report_cycle(const std::vector<std::string_view>& path, size_t from) {
    std::string message = "circular dependency: ";
    for (size_t i = from; i < path.size(); ++i) {
      append_located(message, path[i]);
      message += " -> ";
    }
    append_located(message, path[from]);
    graph_.diagnostics.push_back(Diagnostic::error(std::move(message)));
  }

  // Depth-first post-order over the sorted dependency lists, with the path
  // kept on an explicit stack.
  void order_nodes() {
    const auto& deps = graph_.dependencies;
    std::vector<std::string_view> roots;
    roots.reserve(deps.size());
    for (const auto& [name, set] : deps) roots.push_back(name);
    std::sort(roots.begin(), roots.end());

    constexpr size_t kDone = std::numeric_limits<size_t>::max();
    // Name -> its position on the path while it is on the path, kDone once
    // it is ordered; absent while unvisited.
    std::unordered_map<std::string_view, size_t> state;
    state.reserve(deps.size());
    struct Frame {
      const std::vector<std::string_view>* deps;
      size_t next;
    };
    std::vector<Frame> frames;
    std::vector<std::string_view> path;
    graph_.order.reserve(deps.size());

    auto enter = [&](std::string_view name, const std::vector<std::string_view>& set) {
      state[name] = path.size();
      path.push_back(name);
      frames.push_back(Frame{&set, 0});
    };

    for (std::string_view root : roots) {
      if (state.count(root)) continue;
      enter(root, deps.at(root));
      while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next < frame.deps->size()) {
          std::string_view dep = (*frame.deps)[frame.next++];
          auto node = deps.find(dep);
          if (node == deps.end()) continue;
          auto seen = state.find(dep);
          if (seen == state.end()) {
            enter(dep, node->second);
          } else if (seen->second != kDone) {
            report_cycle(path, seen->second);
          }
          continue;
        }
        std::string_view done = path.back();
        path.pop_back();
        frames.pop_back();
        state[done] = kDone;
        graph_.order.emplace_back(done);
      }
    }
  }

  const TemplateDecl& decl_;
  const SourceMap* source_map_;
  DependencyGraph graph_;
  std::unordered_map<std::string_view, NodeEntry> nodes_;
  std::vector<std::string_view> registration_order_;  // the suggestion candidates
  std::unordered_set<std::string_view> shadowing_;
};

}  // namespace

DependencyGraph build_dependency_graph(const TemplateDecl& decl, const SourceMap* source_map) {
  return GraphBuilder(decl, source_map).build();
}

OwnedDependencyGraph build_owned_dependency_graph(const TemplateDecl& decl,
                                                  const SourceMap* source_map) {
  DependencyGraph graph = build_dependency_graph(decl, source_map);
  OwnedDependencyGraph owned;
  owned.order = std::move(graph.order);
  owned.diagnostics = std::move(graph.diagnostics);
  owned.dependencies.reserve(graph.dependencies.size());
  for (const auto& [name, set] : graph.dependencies)
    owned.dependencies.emplace(std::string(name),
                               std::vector<std::string>(set.begin(), set.end()));
  return owned;
}

ExecutionLevels execution_levels(const std::vector<std::string>& order,
                                 const OwnedDependencies& dependencies) {
  std::unordered_map<std::string_view, size_t> level_of;
  level_of.reserve(order.size());
  size_t deepest = 0;
  for (const std::string& name : order) {
    size_t level = 0;
    auto deps = dependencies.find(name);
    if (deps != dependencies.end()) {
      for (const std::string& dep : deps->second) {
        auto known = level_of.find(dep);
        if (known != level_of.end()) level = std::max(level, known->second + 1);
      }
    }
    level_of[name] = level;
    deepest = std::max(deepest, level);
  }
  ExecutionLevels levels(deepest + 1);
  for (const std::string& name : order) levels[level_of[name]].push_back(name);
  for (auto& level : levels) std::sort(level.begin(), level.end());
  return levels;
}

}  // namespace zemlor::eval
