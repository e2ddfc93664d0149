#include "core/resource_graph/limits.h"

namespace zemlor::resource_graph {

bool Bound::spend(size_t n, diag::Diagnostics& diags) {
  if (!reached_ && n <= left_) {
    left_ -= n;
    return true;
  }
  if (!reached_) diags.push_back(diag::Diagnostic::warning(message_, detail_));
  reached_ = true;
  return false;
}

GraphBounds::GraphBounds(size_t expanded_nodes, size_t reference_steps, size_t edge_additions,
                         size_t row_text, size_t literal_bytes)
    : expanded_nodes(expanded_nodes,
                     "component expansion exceeds " + std::to_string(expanded_nodes) +
                         " nodes; expansion truncated",
                     "component instances past the bound are kept without their children"),
      reference_steps(reference_steps,
                      "reference resolution exceeds " + std::to_string(reference_steps) +
                          " steps; further edges omitted",
                      "variables that pass on each other's references multiply the work; edges "
                      "past the bound are left out"),
      edge_additions(edge_additions,
                     "resource graph exceeds " + std::to_string(edge_additions) +
                         " edge additions; further edges omitted",
                     "component instances add their body's edges again each; edges past the "
                     "bound are left out"),
      row_text(row_text,
               "resource graph exceeds " + std::to_string(row_text) +
                   " bytes of edge and component text; graph truncated",
               "edges and component children past the bound are left out"),
      literals{literal_bytes},
      literal_bytes_(literal_bytes) {}

void GraphBounds::note_literals(diag::Diagnostics& diags) {
  if (!literals.exhausted || literals_noted_) return;
  literals_noted_ = true;
  diags.push_back(diag::Diagnostic::warning(
      "literal values exceed " + std::to_string(literal_bytes_) + " bytes; further literals omitted",
      "values built from variables that repeat each other are left out of literal properties "
      "and StackReference names"));
}

}  // namespace zemlor::resource_graph
