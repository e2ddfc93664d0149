// The dependency graph of one template, and its execution levels.
//
// Nodes are the config entries, variables and resources of the template,
// beside the reserved pseudo-node `zemlor` (the stack's own facts, such as
// ${zemlor.project}). A declaration depends on every node whose name is the
// root of one of its references. Building the graph rejects reserved and
// duplicate names, reports references to names that are no node (with the
// closest node name as a suggestion), orders every node after the nodes it
// depends on and reports dependency cycles.
//
// Every fault is an error Diagnostic with an empty detail; the build never
// raises. Callers match the message wording ("reserved name", "duplicate node
// name", "is not defined", "did you mean '", "circular dependency"), so it is
// fixed.
//
// Cycles are reported within bounds (kCyclePathNames and the two below it):
// a short template can close millions of overlapping cycles.
//
// Every walk is iterative: a chain of any length, or an expression of any
// depth, costs heap and not C stack. The suggestions draw on a bounded budget
// of comparison work (core/text/edit_distance.h), so names of any length or
// number cost a bounded time; past it a suggestion names the closest
// candidate measured, or none. A build given a stop check asks it every few
// thousand steps; once it says yes, the build ends with the error
// kInterruptedMessage and nothing else can be relied on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ast/ast.h"
#include "core/base/base.h"
#include "core/diag/diag.h"

namespace zemlor::eval {

// The name of the pseudo-node; a declaration of this exact name is refused.
inline constexpr std::string_view kPseudoNode = "zemlor";

// What the cycle reports of one build may cost, so that the check stays
// linear in its template however its cycles overlap. A cycle's path of more
// than kCyclePathNames names shows its first and last kCyclePathNames / 2,
// with "... ({N} more)" for the N between them. At most kMaxCycleReports
// cycles are reported, and past the first only while their messages hold
// kCycleTextBytes of text together; the last one reported then ends with
// " ({N} more cycles)". No cycle of an ordinary project meets either.
inline constexpr size_t kCyclePathNames = 64;
inline constexpr size_t kMaxCycleReports = diag::kMaxDiagnostics;
inline constexpr size_t kCycleTextBytes = size_t{1} << 20;

// The error that ends a build its stop check stopped.
inline constexpr std::string_view kInterruptedMessage = "dependency check interrupted";

// The graph with names that point into the template it was built from (valid
// while that template lives); only `order` holds copied texts.
struct DependencyGraph {
  // Every node exactly once, each after the nodes it depends on (when there
  // is no cycle). Empty when the build stopped before ordering.
  std::vector<std::string> order;
  // Node name -> the names it depends on, a set kept as a list sorted by
  // bytes without repeats. Every node is a key. Empty when the build stopped
  // before ordering.
  using dependencies_type = std::unordered_map<std::string_view, std::vector<std::string_view>>;
  dependencies_type dependencies;
  // Errors in the order they were found.
  diag::Diagnostics diagnostics;
};

using OwnedDependencies = std::unordered_map<std::string, std::vector<std::string>>;

// The same graph with every name copied, so that it can outlive the template.
struct OwnedDependencyGraph {
  using dependencies_type = OwnedDependencies;
  std::vector<std::string> order;
  OwnedDependencies dependencies;
  diag::Diagnostics diagnostics;
};

DependencyGraph build_dependency_graph(const ast::TemplateDecl& decl,
                                       const ast::SourceMap* source_map = nullptr,
                                       const base::StopCheck& should_stop = {});
OwnedDependencyGraph build_owned_dependency_graph(const ast::TemplateDecl& decl,
                                                  const ast::SourceMap* source_map = nullptr,
                                                  const base::StopCheck& should_stop = {});

// Levels of an ordered graph: a node's level is 0 when none of its
// dependencies has a level yet, else 1 plus the greatest of theirs. Each level
// is sorted by bytes; an empty order gives one empty level.
using ExecutionLevels = std::vector<std::vector<std::string>>;
ExecutionLevels execution_levels(const std::vector<std::string>& order,
                                 const OwnedDependencies& dependencies);

// ---- the numbered form ----------------------------------------------------------
// Both forms above are made from this one. A caller that walks the whole graph
// (the execution plan) reads it directly: nodes are indices into vectors, so
// nothing is hashed or copied per node.

using NodeId = uint32_t;
inline constexpr uint32_t kNoIndex = UINT32_MAX;

// Where a node is declared: its index among the template's config entries,
// variables and resources, kNoIndex for each kind that does not declare it. A
// variable that took a config entry's place has both a config and a variable
// index; the pseudo-node has none.
struct NodeDeclarations {
  uint32_t config = kNoIndex;
  uint32_t variable = kNoIndex;
  uint32_t resource = kNoIndex;
};

// Nodes are numbered in registration order: 0 is the pseudo-node, then every
// config entry, variable and resource that brought a new name. Names point into
// the template, as in DependencyGraph. Everything but the diagnostics is empty
// when the build stopped before ordering.
struct NumberedGraph {
  std::vector<std::string_view> names;         // by id
  std::vector<NodeDeclarations> declarations;  // by id
  std::vector<NodeId> order;                   // as DependencyGraph's
  // The dependency sets of all nodes back to back, each sorted by name bytes:
  // node id's set starts at dependency_starts[id] and ends where the next
  // one starts.
  std::vector<NodeId> dependency_ids;
  std::vector<size_t> dependency_starts;  // one more than there are nodes
  std::vector<NodeId> by_name;            // every id, names in byte order
  diag::Diagnostics diagnostics;
  uint64_t suggestion_cells = 0;  // the comparison work the suggestions took

  std::span<const NodeId> dependencies(NodeId id) const {
    return {dependency_ids.data() + dependency_starts[id],
            dependency_starts[id + 1] - dependency_starts[id]};
  }
};

inline constexpr NodeId kPseudoNodeId = 0;

NumberedGraph build_numbered_dependency_graph(const ast::TemplateDecl& decl,
                                              const ast::SourceMap* source_map = nullptr,
                                              const base::StopCheck& should_stop = {});

// The execution levels of a numbered graph, as execution_levels gives them.
struct LevelTable {
  std::vector<uint32_t> level;   // by id; kNoIndex for a node that is not in the order
  std::vector<NodeId> members;   // the ordered nodes by level, each level sorted by bytes
  std::vector<size_t> starts;    // level i is members[starts[i]] up to members[starts[i + 1]]

  size_t count() const { return starts.size() - 1; }
};
LevelTable execution_level_table(const NumberedGraph& graph);

// ---- steps, exposed for their tests -------------------------------------------

// Distinct root names in the order first met.
class RootNames {
 public:
  void add(std::string_view name);
  void clear();
  const std::vector<std::string_view>& names() const { return names_; }

 private:
  static constexpr size_t kScanLimit = 16;
  std::vector<std::string_view> names_;
  std::unordered_set<std::string_view> seen_;  // filled once names_ is long
};

// Adds the root name of every reference in the expression: the first step of
// a property path when it is a name or a quoted key.
void collect_references(const ast::Expr& expr, RootNames& out);

// The root names of every expression of a resource: its properties, the
// expression options, and its `get` id and state.
void collect_resource_references(const ast::ResourceDecl& resource, RootNames& out);

}  // namespace zemlor::eval
