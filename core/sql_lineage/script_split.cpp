/*
 * Splits a script into statements. The text is trimmed, a single BEGIN .. END wrapper is removed,
 * and the rest is cut at semicolons outside quoted spans and comments, which quoted_span_end and
 * comment_end skip whole.
 */
#include "core/sql_lineage/script_split.h"

#include <optional>

#include "core/sql_lineage/internal/quoted_spans.h"
#include "core/text/text.h"
#include "core/unicode/unicode.h"

namespace zemlor::sql_lineage {

std::string_view unwrap_begin_end_block(std::string_view script) {
  if (script.size() < 5 || !unicode::lower_equals(script.substr(0, 5), "begin")) return script;
  if (!is_whole_word(script, 0, 5)) return script;  // BEGINNING, begin_date
  std::string_view rest = text::trim_start(script.substr(5));
  // The last END that is a word of its own.
  for (size_t stop = rest.size(); stop >= 3; --stop) {
    // stop counts down, so the first whole-word END found is the last one in the text. If anything
    // but ";" follows it, the script stays whole; for example, "BEGIN x; END; y" is returned
    // unchanged.
    size_t i = stop - 3;
    if (!unicode::lower_equals(rest.substr(i, 3), "end") || !is_whole_word(rest, i, 3)) continue;
    std::string_view after = text::trim(rest.substr(i + 3));
    if (after.empty() || after == ";") return rest.substr(0, i);
    return script;
  }
  return script;
}

std::vector<std::string_view> split_sql_statements(std::string_view script) {
  std::vector<std::string_view> out;
  auto push = [&](size_t begin, size_t end) {
    std::string_view s = text::trim(script.substr(begin, end - begin));
    if (!s.empty()) out.push_back(s);
  };
  size_t start = 0, p = 0;
  while (p < script.size()) {
    switch (script[p]) {
      case '\'':
      case '"':
      case '`':
        // An unterminated quote runs to the text's end, so no later ";" splits the script.
        p = quoted_span_end(script, p);
        continue;
      case '-':
      case '#':
      case '/':
        if (std::optional<size_t> end = comment_end(script, p)) {
          p = *end;
          continue;
        }
        break;
      case ';':
        push(start, p);
        start = p + 1;
        break;
      default:
        break;
    }
    ++p;
  }
  if (start < script.size()) push(start, script.size());
  return out;
}

std::vector<std::string_view> prepare_sql_script(std::string_view script) {
  return split_sql_statements(unwrap_begin_end_block(text::trim(script)));
}

}  // namespace zemlor::sql_lineage
