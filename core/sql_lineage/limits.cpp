/*
 * Builds the bounds of one lineage build and of its parser work, each as a diag::Bound that
 * carries its limit with the texts its warning is made of: the part of the build it limits, the
 * unit with what happens past it, and a detail on why the amount can grow. The bounds are spent by
 * the builder as it expands components, analyses SQL, writes rows and scans dbt macros.
 */
#include "core/sql_lineage/internal/limits.h"

namespace zemlor::sql_lineage {

// Each parameter becomes the limit of the bound of that name. The literals budget takes only a
// byte count and its subject, not the texts of the other bounds.
LineageBounds::LineageBounds(size_t expanded_resources, size_t analysed_text, size_t row_text,
                             size_t macro_scan, size_t literal_bytes, size_t rows)
    : expanded_resources(diag::Bound::exceeding(
          expanded_resources, "component expansion in lineage", "resources; expansion truncated",
          "component instances past the bound add no lineage")),
      analysed_text(diag::Bound::exceeding(
          analysed_text, "lineage analysis", "bytes of SQL and JSON text; further texts skipped",
          "component instances analyse their body's texts again each; texts past the bound add "
          "no lineage")),
      row_text(diag::Bound::exceeding(row_text, "lineage graph",
                                      "bytes of row and warning text; graph truncated",
                                      "nodes, edges and warnings past the bound are left out")),
      macro_scan(diag::Bound::exceeding(
          macro_scan, "dbt macro expansion",
          "bytes of macro bodies scanned; further macro calls replaced with NULL",
          "each macro call copies its macro's body once and scans it once per argument")),
      rows(diag::Bound::exceeding(rows, "lineage graph", "nodes and edges; graph truncated",
                                  "nodes and edges past the bound are left out")),
      literals(literal_bytes, "lineage identities and SQL texts") {}

// Builds the bound on parser steps for one export. Once it is reached, later statements and
// queries are not parsed and get heuristic table edges from the textual scan only.
diag::Bound parser_work_bound(size_t steps) {
  return diag::Bound::exceeding(steps, "lineage SQL analysis",
                                "steps of parser work; further SQL texts scanned textually",
                                "statements and queries past the bound get heuristic table edges "
                                "only");
}

}  // namespace zemlor::sql_lineage
