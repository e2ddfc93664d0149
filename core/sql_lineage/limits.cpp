#include "core/sql_lineage/limits.h"

namespace zemlor::sql_lineage {

bool Bound::spend(size_t n, diag::Diagnostics& diags) {
  if (!reached_ && n <= left_) {
    left_ -= n;
    return true;
  }
  if (!reached_) diags.push_back(diag::Diagnostic::warning(message_, detail_));
  reached_ = true;
  return false;
}

LineageBounds::LineageBounds(size_t expanded_resources, size_t analysed_text, size_t row_text,
                             size_t macro_scan)
    : expanded_resources(expanded_resources,
                         "component expansion in lineage exceeds " +
                             std::to_string(expanded_resources) + " resources; expansion truncated",
                         "component instances past the bound add no lineage"),
      analysed_text(analysed_text,
                    "lineage analysis exceeds " + std::to_string(analysed_text) +
                        " bytes of SQL and JSON text; further texts skipped",
                    "component instances analyse their body's texts again each; texts past the "
                    "bound add no lineage"),
      row_text(row_text,
               "lineage graph exceeds " + std::to_string(row_text) +
                   " bytes of row and warning text; graph truncated",
               "nodes, edges and warnings past the bound are left out"),
      macro_scan(macro_scan,
                 "dbt macro expansion exceeds " + std::to_string(macro_scan) +
                     " bytes of macro bodies scanned; further macro calls replaced with NULL",
                 "calls with many arguments scan their macro's body once per argument") {}

}  // namespace zemlor::sql_lineage
