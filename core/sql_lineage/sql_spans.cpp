/*
 * Finds where a quoted span ends, skipping each backslash and the byte after it.
 */
#include "core/sql_lineage/sql_spans.h"

namespace zemlor::sql_lineage {

size_t quoted_span_end(std::string_view text, size_t open) {
  const char q = text[open];
  // Backticks never triple; after ''' the span closes only at the next three matching quotes.
  const bool triple = q != '`' && open + 2 < text.size() && text[open + 1] == q &&
                      text[open + 2] == q;
  size_t p = open + (triple ? 3 : 1);
  while (p < text.size()) {
    char c = text[p];
    if (c == '\\') {
      p += 2;
      continue;
    }
    if (c == q) {
      if (!triple) return p + 1;
      if (p + 2 < text.size() && text[p + 1] == q && text[p + 2] == q) return p + 3;
    }
    ++p;
  }
  return text.size();
}

}  // namespace zemlor::sql_lineage
