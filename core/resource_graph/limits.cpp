/*
 * Builds the bounds of one graph build and the warnings they give. Each bound is made from its
 * limit, the subject it counts, the message shown once it is passed and a detail. The literal
 * bound holds one budget for the build, whose warning is noted at most once. finish appends the
 * repeated warnings that were held back and then caps the diagnostics list.
 */
#include "core/resource_graph/bounds.h"

namespace zemlor::resource_graph {

// Nothing is added while the budget still has room. noted_ is set before the push, so a second
// call after exhaustion adds nothing.
void LiteralBound::note(diag::Diagnostics& diags) {
  if (!budget.exhausted || noted_) return;
  noted_ = true;
  diags.push_back(diag::Diagnostic::warning(
      "literal values exceed " + std::to_string(bytes_) + " bytes; further literals omitted",
      "values built from variables that repeat each other are left out of " + left_out_of_));
}

// Each argument is the limit of the bound of the same name. The literal bytes limit goes to the
// shared literal budget instead.
GraphBounds::GraphBounds(size_t expanded_nodes, size_t reference_steps, size_t edge_additions,
                         size_t row_text, size_t literal_bytes)
    : expanded_nodes(diag::Bound::exceeding(
          expanded_nodes, "component expansion", "nodes; expansion truncated",
          "component instances past the bound are kept without their children")),
      reference_steps(diag::Bound::exceeding(
          reference_steps, "reference resolution", "steps; further edges omitted",
          "variables that pass on each other's references multiply the work; edges past the "
          "bound are left out")),
      edge_additions(diag::Bound::exceeding(
          edge_additions, "resource graph", "edge additions; further edges omitted",
          "component instances add their body's edges again each; edges past the bound are "
          "left out")),
      row_text(diag::Bound::exceeding(row_text, "resource graph",
                                      "bytes of edge and component text; graph truncated",
                                      "edges and component children past the bound are left out")),
      literals(literal_bytes, "literal properties and StackReference names") {}

// Recursion warnings come first, one per component, then the nesting and type-chain warnings. The
// cap runs last so that it also covers the warnings appended here.
void GraphBounds::finish(diag::Diagnostics& diags) const {
  for (const auto& [component, w] : recursion) w.finish(diags);
  for (const diag::RepeatedWarning* w : {&nesting_depth, &long_type_chain}) w->finish(diags);
  diag::cap_diagnostics(diags, omitted_diagnostics);
}

// The warning for a component whose body instantiates itself, naming that component.
diag::Diagnostic recursion_warning(std::string_view component) {
  return diag::Diagnostic::warning(
      "recursive component instantiation of '" + std::string(component) + "'; expansion truncated",
      "component bodies that instantiate themselves are not expanded further");
}

diag::Diagnostic nesting_depth_warning() {
  return diag::Diagnostic::warning(
      "component nesting exceeds maximum expansion depth; expansion truncated",
      "maximum depth is " + std::to_string(kMaxExpansionDepth));
}

// The warning for a resource whose type chain passed kMaxQualifiedTypeBytes, naming the resource's
// key.
diag::Diagnostic long_type_chain_warning(std::string_view key) {
  return diag::Diagnostic::warning(
      "resource '" + std::string(key) + "' has a type chain longer than " +
          std::to_string(kMaxQualifiedTypeBytes) + " bytes; its exported URN may not match the engine",
      "the qualified type leaves out the parents and enclosing components past the bound");
}

}  // namespace zemlor::resource_graph
