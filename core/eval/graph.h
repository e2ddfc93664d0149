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
// Every walk is iterative: a chain of any length, or an expression of any
// depth, costs heap and not C stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ast/model.h"
#include "core/diag.h"

namespace zemlor::eval {

// Declaration name -> display name of the file that declares it. It only adds
// file names to messages.
using SourceMap = std::unordered_map<std::string, std::string>;

// The name of the pseudo-node; a declaration of this exact name is refused.
inline constexpr std::string_view kPseudoNode = "zemlor";

// The graph with names that point into the template it was built from (valid
// while that template lives); only `order` holds copied texts.
struct DependencyGraph {
  // Every node exactly once, each after the nodes it depends on (when there
  // is no cycle). Empty when the build stopped before ordering.
  std::vector<std::string> order;
  // Node name -> the names it depends on, a set kept as a list sorted by
  // bytes without repeats. Every node is a key. Empty when the build stopped
  // before ordering.
  std::unordered_map<std::string_view, std::vector<std::string_view>> dependencies;
  // Errors in the order they were found.
  Diagnostics diagnostics;
};

using OwnedDependencies = std::unordered_map<std::string, std::vector<std::string>>;

// The same graph with every name copied, so that it can outlive the template.
struct OwnedDependencyGraph {
  std::vector<std::string> order;
  OwnedDependencies dependencies;
  Diagnostics diagnostics;
};

DependencyGraph build_dependency_graph(const ast::TemplateDecl& decl,
                                       const SourceMap* source_map = nullptr);
OwnedDependencyGraph build_owned_dependency_graph(const ast::TemplateDecl& decl,
                                                  const SourceMap* source_map = nullptr);

// Levels of an ordered graph: a node's level is 0 when none of its
// dependencies has a level yet, else 1 plus the greatest of theirs. Each level
// is sorted by bytes; an empty order gives one empty level.
using ExecutionLevels = std::vector<std::vector<std::string>>;
ExecutionLevels execution_levels(const std::vector<std::string>& order,
                                 const OwnedDependencies& dependencies);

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

// Edit distance over bytes (insertion, deletion, substitution cost 1).
size_t levenshtein(std::string_view a, std::string_view b);

}  // namespace zemlor::eval
