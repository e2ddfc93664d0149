#include "core/eval/graph.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/ast/ast.h"
#include "core/text/text.h"

namespace zemlor::eval {

using ast::Expr;
using ast::ExprKind;
using ast::TemplateDecl;

// ---- root names ------------------------------------------------------------------

void RootNames::add(std::string_view name) {
  // Most declarations name a handful of roots: a scan beats hashing them.
  if (names_.size() < kScanLimit) {
    if (std::find(names_.begin(), names_.end(), name) != names_.end()) return;
    names_.push_back(name);
    if (names_.size() == kScanLimit) seen_.insert(names_.begin(), names_.end());
    return;
  }
  if (seen_.insert(name).second) names_.push_back(name);
}

void RootNames::clear() {
  names_.clear();
  seen_.clear();
}

namespace {

void add_path_root(const ast::PropertyPath& path, RootNames& out) {
  if (const std::string* root = ast::path_root(path)) out.add(*root);
}

}  // namespace

namespace {

// The roots of one node; true when the node can hold sub-expressions.
bool add_node_roots(const Expr& e, RootNames& out) {
  switch (e.kind()) {
    case ExprKind::Null:
    case ExprKind::Bool:
    case ExprKind::Number:
    case ExprKind::String:
      return false;
    case ExprKind::Interp:
      for (const ast::InterpolationPart& part : e.as<ast::InterpExpr>().parts)
        if (part.path) add_path_root(*part.path, out);
      return false;
    case ExprKind::Sym:
      add_path_root(e.as<ast::SymExpr>().path, out);
      return false;
    default:
      return true;
  }
}

}  // namespace

void collect_references(const Expr& expr, RootNames& out) {
  // Most property values are leaves; only trees need the walk's stack.
  if (!add_node_roots(expr, out)) return;
  ast::walk(expr, [&](const Expr& e) { return add_node_roots(e, out); });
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

// ---- the build ---------------------------------------------------------------------

namespace {

constexpr NodeId kNoNode = std::numeric_limits<NodeId>::max();

// Node ids by name: open addressing over one array of slots, which keep the
// name's hash beside it so that most mismatches cost no look at the name.
class NameIndex {
 public:
  void reserve(size_t count) {
    size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  NodeId find(std::string_view name) const {
    if (slots_.empty()) return kNoNode;
    uint32_t hash = hash_of(name);
    for (size_t i = hash & mask();; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.id == kNoNode) return kNoNode;
      if (slot.hash == hash && slot.name == name) return slot.id;
    }
  }

  // The id already held for `name`, or `id` after entering it.
  NodeId try_emplace(std::string_view name, NodeId id) {
    if ((used_ + 1) * 2 > slots_.size()) rehash(std::max<size_t>(16, slots_.size() * 2));
    uint32_t hash = hash_of(name);
    for (size_t i = hash & mask();; i = (i + 1) & mask()) {
      Slot& slot = slots_[i];
      if (slot.id == kNoNode) {
        slot = Slot{name, hash, id};
        ++used_;
        return id;
      }
      if (slot.hash == hash && slot.name == name) return slot.id;
    }
  }

 private:
  struct Slot {
    std::string_view name;
    uint32_t hash = 0;
    NodeId id = kNoNode;
  };

  static uint32_t hash_of(std::string_view name) {
    return static_cast<uint32_t>(std::hash<std::string_view>{}(name));
  }

  size_t mask() const { return slots_.size() - 1; }

  void rehash(size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    for (const Slot& slot : old) {
      if (slot.id == kNoNode) continue;
      size_t i = slot.hash & mask();
      while (slots_[i].id != kNoNode) i = (i + 1) & mask();
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;  // a power of two in size, at most half full
  size_t used_ = 0;
};

class GraphBuilder {
 public:
  GraphBuilder(const TemplateDecl& decl, const ast::SourceMap* source_map,
               const base::StopCheck& should_stop)
      : decl_(decl), source_map_(source_map), poll_(should_stop) {}

  NumberedGraph build() {
    register_nodes();
    if (poll_.stopped()) return interrupted();
    if (diag::has_errors(graph_.diagnostics)) return finish(false);
    check_references();
    if (poll_.stopped()) return interrupted();
    if (diag::has_errors(graph_.diagnostics)) return finish(false);
    compute_dependencies();
    if (poll_.stopped()) return interrupted();
    order_nodes();
    if (poll_.stopped()) return interrupted();
    return finish(true);
  }

 private:
  // A run of refs_.
  struct Span {
    size_t begin, end;
  };

  // A stopped build keeps what it found, and an error that marks it
  // unusable for any caller that does not ask its own stop check.
  NumberedGraph interrupted() {
    graph_.diagnostics.push_back(diag::Diagnostic::error(std::string(kInterruptedMessage)));
    return finish(false);
  }

  NumberedGraph finish(bool complete) {
    graph_.suggestion_cells = suggestion_budget_.spent();
    if (complete) {
      graph_.names.reserve(nodes_.size());
      graph_.declarations.reserve(nodes_.size());
      for (const Node& n : nodes_) {
        graph_.names.push_back(n.name);
        graph_.declarations.push_back(n.declarations);
      }
      graph_.dependency_ids = std::move(dependency_ids_);
      graph_.dependency_starts = std::move(dependency_starts_);
      graph_.by_name = std::move(by_name_);
    }
    return std::move(graph_);
  }

  const std::string* file_of(std::string_view name) const {
    if (!source_map_) return nullptr;
    auto it = source_map_->find(std::string(name));
    return it == source_map_->end() ? nullptr : &it->second;
  }

  // "{name}", or "{name} ({file})" when the source map knows the file.
  template <class Out>
  void append_located(Out& out, std::string_view name) const {
    out += name;
    if (const std::string* file = file_of(name)) {
      out += " (";
      out += *file;
      out += ')';
    }
  }

  NodeId id_of(std::string_view name) const { return ids_.find(name); }

  // ---- registration

  // `index` is the declaration's position among those of its kind; the
  // first declaration of each kind under a name is the one kept. The node's
  // id, or kNoNode for the reserved name.
  NodeId register_node(std::string_view name, std::string_view kind,
                       uint32_t NodeDeclarations::*slot, size_t index) {
    if (name == kPseudoNode) {
      graph_.diagnostics.push_back(diag::Diagnostic::error("\"zemlor\" is a reserved name"));
      return kNoNode;
    }
    NodeId fresh = static_cast<NodeId>(nodes_.size());
    NodeId id = ids_.try_emplace(name, fresh);
    if (id == fresh) {
      nodes_.push_back(Node{name, kind, false, {}});
      nodes_.back().declarations.*slot = static_cast<uint32_t>(index);
      return id;
    }
    Node& node = nodes_[id];
    if (node.declarations.*slot == kNoIndex) node.declarations.*slot = static_cast<uint32_t>(index);
    std::string_view earlier = node.kind;
    node.kind = kind;
    if (kind == "variable" && earlier == "config") {
      node.shadowing = true;
      return id;
    }
    std::string message = "duplicate node name \"";
    message += name;
    message += "\": already defined as ";
    message += earlier;
    graph_.diagnostics.push_back(diag::Diagnostic::error(std::move(message)));
    return id;
  }

  void register_nodes() {
    size_t count = 1 + decl_.config.size() + decl_.variables.size() + decl_.resources.size();
    nodes_.reserve(count);
    ids_.reserve(count);
    ids_.try_emplace(kPseudoNode, kPseudoNodeId);
    nodes_.push_back(Node{kPseudoNode, "zemlor", false, {}});
    for (size_t i = 0; i < decl_.config.size(); ++i) {
      if (poll_.step()) return;
      register_node(decl_.config[i].first, "config", &NodeDeclarations::config, i);
    }
    variable_ids_.reserve(decl_.variables.size());
    for (size_t i = 0; i < decl_.variables.size(); ++i) {
      if (poll_.step()) return;
      variable_ids_.push_back(
          register_node(decl_.variables[i].first, "variable", &NodeDeclarations::variable, i));
    }
    resource_ids_.reserve(decl_.resources.size());
    for (size_t i = 0; i < decl_.resources.size(); ++i) {
      if (poll_.step()) return;
      resource_ids_.push_back(
          register_node(decl_.resources[i].name, "resource", &NodeDeclarations::resource, i));
    }
  }

  // ---- references

  // The first candidate at the smallest distance, in registration order.
  // Distances count bytes: names are matched byte for byte everywhere else
  // in the graph, and so every plan's and export's message reads as it
  // always has. None when the budget let no candidate be measured.
  std::optional<std::string_view> suggestion_for(std::string_view name) {
    text::NearestText search(name, text::EditUnit::Byte, std::nullopt, suggestion_budget_,
                             text::kCellsPerName, &poll_);
    std::optional<size_t> best =
        search.search(nodes_.size(), [this](size_t i) { return nodes_[i].name; });
    if (!best) return std::nullopt;
    return nodes_[*best].name;
  }

  void report_undefined(std::string_view name, std::string_view referrer,
                        std::string_view kind) {
    const std::optional<std::string_view> best = suggestion_for(name);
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
    if (best) {
      message += "; did you mean '";
      message += *best;
      message += "'?";
      if (const std::string* file = file_of(*best)) {
        message += " (defined in ";
        message += *file;
        message += ')';
      }
    }
    graph_.diagnostics.push_back(diag::Diagnostic::error(std::move(message)));
  }

  // The nodes a declaration refers to, in the order first met, appended to
  // refs_; each root name that is no node is reported.
  Span check_roots(std::string_view referrer, std::string_view kind) {
    Span span{refs_.size(), refs_.size()};
    for (std::string_view name : roots_.names()) {
      if (poll_.step()) break;
      NodeId id = id_of(name);
      if (id == kNoNode)
        report_undefined(name, referrer, kind);
      else
        refs_.push_back(id);
    }
    span.end = refs_.size();
    return span;
  }

  static bool is_default_provider(const ast::ResourceDecl& r) {
    return r.defaultprovider.value_or(false);
  }

  // Everything the later steps need from a declaration is taken here, while
  // it is in cache.
  void check_references() {
    variable_refs_.reserve(decl_.variables.size());
    for (const auto& [key, value] : decl_.variables) {
      if (poll_.stopped()) return;
      roots_.clear();
      collect_references(value, roots_);
      variable_refs_.push_back(check_roots(key, "variable"));
    }
    resource_refs_.reserve(decl_.resources.size());
    waits_for_default_providers_.reserve(decl_.resources.size());
    for (size_t i = 0; i < decl_.resources.size(); ++i) {
      if (poll_.stopped()) return;
      const ast::ResourceDecl& r = decl_.resources[i];
      roots_.clear();
      collect_resource_references(r, roots_);
      resource_refs_.push_back(check_roots(r.name, "resource"));
      // A resource without an explicit provider is created with the default
      // providers, so it waits for them. The default providers themselves do
      // not wait for one another: that would make any two of them a cycle.
      bool default_provider = is_default_provider(r);
      if (default_provider) default_providers_.push_back(resource_ids_[i]);
      waits_for_default_providers_.push_back(!r.options.provider && !default_provider);
    }
    for (const auto& [key, value] : decl_.outputs) {
      if (poll_.stopped()) return;
      roots_.clear();
      collect_references(value, roots_);
      refs_.resize(check_roots(key, "output").begin);  // outputs are no nodes
    }
  }

  // ---- dependency sets

  // Sorted by name bytes, through each node's rank in that order.
  void sort_set(std::vector<NodeId>& set) const {
    std::sort(set.begin(), set.end(), [&](NodeId a, NodeId b) { return rank_[a] < rank_[b]; });
    set.erase(std::unique(set.begin(), set.end()), set.end());
  }

  // The nodes are sorted through keys that hold the first bytes of each
  // name, so that most comparisons look at the keys alone instead of at
  // names spread over the whole template.
  void rank_nodes() {
    std::vector<SortKey> keys(nodes_.size());
    for (NodeId id = 0; id < nodes_.size(); ++id) keys[id] = SortKey::of(nodes_[id].name, id);
    std::stable_sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
      if (a.high != b.high) return a.high < b.high;
      if (a.low != b.low) return a.low < b.low;
      return nodes_[a.id].name < nodes_[b.id].name;
    });
    by_name_.resize(nodes_.size());
    for (size_t i = 0; i < keys.size(); ++i) by_name_[i] = keys[i].id;
    rank_.resize(nodes_.size());
    for (NodeId i = 0; i < by_name_.size(); ++i) rank_[by_name_[i]] = i;
  }

  // Every node gets a set, from its variable (which takes a config entry's
  // place) or else its resource; config entries and the pseudo-node keep
  // theirs empty. Past registration every name has one declaration, or a
  // config entry and a variable.
  void compute_dependencies() {
    rank_nodes();
    dependency_starts_.reserve(nodes_.size() + 1);
    dependency_starts_.push_back(0);
    dependency_ids_.reserve(refs_.size());
    std::vector<NodeId> set;
    for (NodeId self = 0; self < nodes_.size(); ++self) {
      if (poll_.step()) return;
      const Node& node = nodes_[self];
      set.clear();
      if (node.declarations.variable != kNoIndex) {
        add_refs(set, variable_refs_[node.declarations.variable]);
        // Inside a variable that took a config entry's place, its own name
        // means the config value, not itself.
        if (node.shadowing) set.erase(std::remove(set.begin(), set.end(), self), set.end());
      } else if (node.declarations.resource != kNoIndex) {
        add_refs(set, resource_refs_[node.declarations.resource]);
        if (waits_for_default_providers_[node.declarations.resource]) {
          for (NodeId provider : default_providers_)
            if (provider != self) set.push_back(provider);
        }
      }
      sort_set(set);
      dependency_ids_.insert(dependency_ids_.end(), set.begin(), set.end());
      dependency_starts_.push_back(dependency_ids_.size());
    }
  }

  void add_refs(std::vector<NodeId>& set, Span span) const {
    set.insert(set.end(), refs_.begin() + static_cast<ptrdiff_t>(span.begin),
               refs_.begin() + static_cast<ptrdiff_t>(span.end));
  }

  std::span<const NodeId> dependencies_of(NodeId id) const {
    return {dependency_ids_.data() + dependency_starts_[id],
            dependency_starts_[id + 1] - dependency_starts_[id]};
  }

  // ---- ordering

  // "circular dependency: " and the path from `from` to the top, closed by
  // the node at `from`. A path of more than kCyclePathNames names shows the
  // first and the last half of them, with "... ({N} more)" standing for the
  // N between.
  template <class Out>
  void write_cycle(Out& out, const std::vector<NodeId>& path, size_t from) const {
    out += "circular dependency: ";
    const size_t length = path.size() - from;
    const size_t head = length <= kCyclePathNames ? length : kCyclePathNames / 2;
    auto write_names = [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        append_located(out, nodes_[path[i]].name);
        out += " -> ";
      }
    };
    write_names(from, from + head);
    if (head < length) {
      out += "... (";
      out += std::to_string(length - kCyclePathNames);
      out += " more) -> ";
      write_names(path.size() - kCyclePathNames / 2, path.size());
    }
    append_located(out, nodes_[path[from]].name);
  }

  // One error per cycle the search meets, within the bounds of what they
  // cost together: at most kMaxCycleReports of them and, past the first,
  // kCycleTextBytes of text. A chain of n declarations that all refer back
  // to its first closes n cycles whose paths hold n * n / 2 names in all.
  void report_cycle(const std::vector<NodeId>& path, size_t from) {
    if (cycles_left_out_ == 0 && cycles_reported_ < kMaxCycleReports) {
      const size_t bytes =
          text::measured_size([&](auto& out) { write_cycle(out, path, from); });
      // The first cycle is always reported: it is what makes the graph
      // unusable, and its path holds each of its names once.
      if (cycles_reported_ == 0 || cycle_bytes_ + bytes <= kCycleTextBytes) {
        std::string message;
        message.reserve(bytes);
        write_cycle(message, path, from);
        graph_.diagnostics.push_back(diag::Diagnostic::error(std::move(message)));
        ++cycles_reported_;
        cycle_bytes_ += bytes;
        return;
      }
    }
    ++cycles_left_out_;
  }

  // The last cycle reported says how many more were found: " ({N} more
  // cycles)", after its path, where the classification of the message
  // does not take it for a name.
  void announce_cycles_left_out() {
    if (cycles_left_out_ == 0) return;
    std::string& message = graph_.diagnostics.back().message;
    message += " (";
    message += std::to_string(cycles_left_out_);
    message += cycles_left_out_ == 1 ? " more cycle)" : " more cycles)";
  }

  void order_nodes() {
    visit_nodes();
    announce_cycles_left_out();
  }

  // Depth-first post-order from every node in name order, over the sorted
  // sets, with the path kept on an explicit stack.
  void visit_nodes() {
    constexpr size_t kUnvisited = std::numeric_limits<size_t>::max();
    constexpr size_t kDone = kUnvisited - 1;
    // A node's position on the path while it is on it.
    std::vector<size_t> state(nodes_.size(), kUnvisited);
    struct Frame {
      NodeId node;
      size_t next;
    };
    std::vector<Frame> frames;
    std::vector<NodeId> path;
    graph_.order.reserve(nodes_.size());
    for (NodeId root : by_name_) {
      if (state[root] != kUnvisited) continue;
      state[root] = 0;
      path.push_back(root);
      frames.push_back(Frame{root, 0});
      while (!frames.empty()) {
        if (poll_.step()) return;
        Frame& frame = frames.back();
        std::span<const NodeId> set = dependencies_of(frame.node);
        if (frame.next < set.size()) {
          NodeId dep = set[frame.next++];
          if (state[dep] == kUnvisited) {
            state[dep] = path.size();
            path.push_back(dep);
            frames.push_back(Frame{dep, 0});
          } else if (state[dep] != kDone) {
            report_cycle(path, state[dep]);
          }
          continue;
        }
        state[frame.node] = kDone;
        graph_.order.push_back(frame.node);
        path.pop_back();
        frames.pop_back();
      }
    }
  }

  // The first 16 bytes of a name as two big-endian words, zero-padded: when
  // two keys differ, the names compare as the keys do (a zero pad sorts like
  // the end of a shorter name); when they are equal, the names decide.
  struct SortKey {
    uint64_t high;
    uint64_t low;
    NodeId id;

    static SortKey of(std::string_view name, NodeId id) {
      auto word = [&](size_t from) {
        uint64_t w = 0;
        for (size_t i = from; i < from + 8; ++i)
          w = w << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
        return w;
      };
      return SortKey{word(0), word(8), id};
    }
  };

  struct Node {
    std::string_view name;
    std::string_view kind;  // "zemlor", "config", "variable" or "resource"
    bool shadowing;         // a variable that took a config entry's place
    NodeDeclarations declarations;
  };

  const TemplateDecl& decl_;
  const ast::SourceMap* source_map_;
  base::StopPoll poll_;
  text::EditBudget suggestion_budget_;  // shared by the suggestions of the build
  NumberedGraph graph_;
  size_t cycles_reported_ = 0, cycles_left_out_ = 0;
  size_t cycle_bytes_ = 0;  // the text of the cycles reported
  std::vector<Node> nodes_;  // registration order: the suggestion candidates
  NameIndex ids_;
  // The node of each variable and resource (all registered once the build
  // gets past registration).
  std::vector<NodeId> variable_ids_, resource_ids_;
  RootNames roots_;  // reused for every declaration
  std::vector<NodeId> refs_;
  std::vector<Span> variable_refs_, resource_refs_;  // the nodes each refers to
  std::vector<NodeId> default_providers_;
  std::vector<bool> waits_for_default_providers_;  // by resource
  std::vector<NodeId> dependency_ids_;
  std::vector<size_t> dependency_starts_;
  std::vector<NodeId> by_name_;
  std::vector<NodeId> rank_;
};

}  // namespace

NumberedGraph build_numbered_dependency_graph(const TemplateDecl& decl,
                                              const ast::SourceMap* source_map,
                                              const base::StopCheck& should_stop) {
  return GraphBuilder(decl, source_map, should_stop).build();
}

namespace {

// The numbered graph by name; `Graph` says whether names are views into the
// template or copies of their own.
template <typename Graph>
Graph named_dependency_graph(NumberedGraph numbered) {
  using Name = typename Graph::dependencies_type::key_type;
  Graph graph;
  graph.diagnostics = std::move(numbered.diagnostics);
  graph.order.reserve(numbered.order.size());
  for (NodeId id : numbered.order) graph.order.emplace_back(numbered.names[id]);
  graph.dependencies.reserve(numbered.names.size());
  for (NodeId id = 0; id + 1 < numbered.dependency_starts.size(); ++id) {
    std::vector<Name> set;
    set.reserve(numbered.dependencies(id).size());
    for (NodeId dep : numbered.dependencies(id)) set.emplace_back(numbered.names[dep]);
    graph.dependencies.emplace(Name(numbered.names[id]), std::move(set));
  }
  return graph;
}

}  // namespace

DependencyGraph build_dependency_graph(const TemplateDecl& decl, const ast::SourceMap* source_map,
                                       const base::StopCheck& should_stop) {
  return named_dependency_graph<DependencyGraph>(
      build_numbered_dependency_graph(decl, source_map, should_stop));
}

OwnedDependencyGraph build_owned_dependency_graph(const TemplateDecl& decl,
                                                  const ast::SourceMap* source_map,
                                                  const base::StopCheck& should_stop) {
  return named_dependency_graph<OwnedDependencyGraph>(
      build_numbered_dependency_graph(decl, source_map, should_stop));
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

LevelTable execution_level_table(const NumberedGraph& graph) {
  LevelTable table;
  table.level.assign(graph.names.size(), kNoIndex);
  uint32_t deepest = 0;
  for (NodeId id : graph.order) {
    uint32_t level = 0;
    for (NodeId dep : graph.dependencies(id))
      if (table.level[dep] != kNoIndex) level = std::max(level, table.level[dep] + 1);
    table.level[id] = level;
    deepest = std::max(deepest, level);
  }
  // A counting sort by level over the nodes in name order leaves every level
  // sorted by bytes.
  table.starts.assign(size_t{deepest} + 2, 0);
  for (NodeId id : graph.order) ++table.starts[size_t{table.level[id]} + 1];
  for (size_t i = 1; i < table.starts.size(); ++i) table.starts[i] += table.starts[i - 1];
  std::vector<size_t> next(table.starts.begin(), table.starts.end() - 1);
  table.members.resize(graph.order.size());
  for (NodeId id : graph.by_name)
    if (table.level[id] != kNoIndex) table.members[next[table.level[id]]++] = id;
  return table;
}

}  // namespace zemlor::eval
