// The bounds of one graph build. A short template can ask for far more than
// it holds: components that instantiate each other twice per level expand
// exponentially, variables that repeat each other's references multiply the
// edges they give, and ids and literal values are copied into every row that
// names them. Each bound lies far above what real stacks need; the first time
// one is reached the build says so in one warning and leaves out what lies
// past it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "core/base/base.h"
#include "core/diag/diag.h"
#include "core/resource_graph/literal_bound.h"
#include "core/text/text.h"

namespace zemlor::resource_graph {

// Components nested deeper than this on one path are not expanded.
inline constexpr size_t kMaxExpansionDepth = 32;
// Nodes that component expansion may add to the graph.
inline constexpr size_t kMaxExpandedNodes = 100'000;
// Steps of reference resolution: each target found, directly or passed on by
// a variable.
inline constexpr size_t kMaxReferenceSteps = 1'000'000;
// Edges added to the graph, repeats included: a component body's edges are
// added again for every instance.
inline constexpr size_t kMaxEdgeAdditions = 2'000'000;
// Bytes of text in nodes and edges (ids, names, paths, literal values): ids
// repeat the stack and project texts and expanded nodes the texts of their
// instance, so the rows' text is no multiple of the template's that the
// template bounds by itself.
inline constexpr size_t kMaxRowTextBytes = size_t{256} << 20;
// Bytes of a qualified type: the parent chain and enclosing instances beyond
// it are left out.
inline constexpr size_t kMaxQualifiedTypeBytes = 4096;

// The bounds shared by everything one build does.
struct GraphBounds {
  diag::Bound expanded_nodes;
  diag::Bound reference_steps;
  diag::Bound edge_additions;
  diag::Bound row_text;
  LiteralBound literals;
  // The bounds met again and again, each announced once with its count; a
  // recursion once for each component that recurs.
  text::TextTable<diag::RepeatedWarning> recursion;
  diag::RepeatedWarning nesting_depth;
  diag::RepeatedWarning long_type_chain;
  // Diagnostics left out because the list was full (diag::has_room).
  size_t omitted_diagnostics = 0;
  // Asked now and then, once the build has set it from its context.
  std::optional<base::StopPoll> stop;

  explicit GraphBounds(size_t expanded_nodes = kMaxExpandedNodes,
                       size_t reference_steps = kMaxReferenceSteps,
                       size_t edge_additions = kMaxEdgeAdditions,
                       size_t row_text = kMaxRowTextBytes, size_t literal_bytes = kMaxLiteralBytes);

  // Counts steps of the build; true once the stop check has said yes.
  bool stopping(uint64_t steps = 1) { return stop && stop->step(steps); }
  bool stopped() const { return stop && stop->stopped(); }
  // The counts of the repeated warnings, then the cap of the list.
  void finish(diag::Diagnostics& diags) const;
};

// The warnings of the bounds met again and again.
diag::Diagnostic recursion_warning(std::string_view component);
diag::Diagnostic nesting_depth_warning();
diag::Diagnostic long_type_chain_warning(std::string_view key);

}  // namespace zemlor::resource_graph
