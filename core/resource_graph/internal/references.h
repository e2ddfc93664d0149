// Reference edges: what a declaration's property values, options and `get`
// block refer to, found statically in the expression trees and resolved
// against one classified scope. A reference's root names a declaration of
// the scope (and, through a StackReference's `outputs`, an output of another
// stack) or a variable of the scope, whose own references are followed; any
// other root (config, the reserved `zemlor` root) gives nothing.
//
// Variables may refer to each other in chains of any length and in cycles:
// they are followed with an explicit stack, each variable's targets are kept
// once worked out, and a variable met again while its own targets are being
// worked out contributes nothing there (that cut result is what is kept).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ast/ast.h"
#include "core/diag/diag.h"
#include "core/resource_graph/internal/classify.h"
#include "core/resource_graph/bounds.h"

namespace zemlor::resource_graph {

// Appends every property path of an expression, in walk order
// (interpolation parts in order, sub-expressions as ast::for_each_child names
// them).
void collect_property_references(const ast::Expr& expr, std::vector<const ast::PropertyPath*>& out);

// A declaration of the scope (its position) or a consumed stack output (an
// index into the scope's consumed ids).
struct Target {
  uint32_t index = 0;
  bool consumed = false;
  friend bool operator==(const Target&, const Target&) = default;
};

// Targets in the order first found, each once.
class TargetList {
 public:
  bool add(Target target);
  const std::vector<Target>& items() const { return items_; }
  std::vector<Target> take() { return std::move(items_); }
  void clear() {
    items_.clear();
    seen_.clear();
  }

 private:
  static constexpr size_t kScanLimit = 16;
  static uint64_t code(Target t) { return (uint64_t{t.consumed} << 32) | t.index; }
  std::vector<Target> items_;
  std::unordered_set<uint64_t> seen_;  // filled once items_ is long
};

// Resolves expressions against one scope. Its memo of variable targets lives
// as long as the resolver: one pass over a scope's declarations, or over the
// stack outputs. Each target found, directly or passed on by a variable,
// costs one step of the build's reference steps, and the id of each output
// of another stack the scope reads is made once, its bytes spent from the
// build's text bound before it is made; past either bound nothing more is
// found.
class ReferenceResolver {
 public:
  ReferenceResolver(Classification& scope, GraphBounds& bounds, diag::Diagnostics& diags)
      : scope_(scope), steps_(bounds.reference_steps), text_(bounds.row_text), diags_(diags) {}

  // The targets of every reference in the expression, valid until the next
  // call. A variable's targets are those of its expression, its own name
  // skipped as a root.
  const std::vector<Target>& targets(const ast::Expr& expr);

 private:
  // One expression whose references are being followed: a variable's (its
  // name set) or the one asked about (at the bottom of the stack).
  struct Frame {
    std::optional<std::string_view> variable;
    std::vector<const ast::PropertyPath*> paths;
    size_t next = 0;
    TargetList found;
  };
  void add_root(const ast::PropertyPath& path, std::optional<std::string_view> skipped,
                TargetList& out, std::vector<Frame>& frames);
  void add_all(const std::vector<Target>& targets, TargetList& out);
  // The index of the id of the output `key` that the StackReference at
  // `position` reads, none past the text bound.
  std::optional<uint32_t> consumed_output(uint32_t position, std::string_view key);

  std::vector<Frame> frames_;  // kept between calls, with the bottom frame's buffers
  Classification& scope_;
  diag::Bound& steps_;
  diag::Bound& text_;
  diag::Diagnostics& diags_;
  std::unordered_map<std::string_view, std::vector<Target>> memo_;
  std::unordered_set<std::string_view> visiting_;
};

// Fills the scope's edges: for each declaration the rows of its properties,
// options and `get` block, and its default-provider edges. References are
// followed within the build's reference steps; a build told to stop ends
// early.
void add_resource_edges(Classification& scope, GraphBounds& bounds, diag::Diagnostics& diags);

}  // namespace zemlor::resource_graph
