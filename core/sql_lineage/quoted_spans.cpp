/*
 * Finds where a quoted SQL span ends, given the offset of its opening quote. An unclosed span runs
 * to the end of the text.
 */
#include "core/sql_lineage/internal/quoted_spans.h"

namespace zemlor::sql_lineage {

size_t string_end(std::string_view text, size_t open, bool escapes) {
  const char q = text[open];
  for (size_t p = open + 1; p < text.size(); ++p) {
    // A backslash hides the next character, so an escaped quote does not close the string.
    if (escapes && text[p] == '\\') {
      ++p;
      continue;
    }
    if (text[p] == q) return p + 1;
  }
  return text.size();
}

size_t quoted_span_end(std::string_view text, size_t open) {
  const char q = text[open];
  // Backticks never open a triple-quoted span; ''' or """ needs the same three quotes to close it.
  const bool triple = q != '`' && open + 2 < text.size() && text[open + 1] == q &&
                      text[open + 2] == q;
  if (!triple) return string_end(text, open, /*escapes=*/true);
  for (size_t p = open + 3; p < text.size(); ++p) {
    if (text[p] == '\\') {
      ++p;
      continue;
    }
    if (text[p] == q && p + 2 < text.size() && text[p + 1] == q && text[p + 2] == q) return p + 3;
  }
  return text.size();
}

}  // namespace zemlor::sql_lineage
