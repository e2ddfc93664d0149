#include "core/sql_lineage/textual_scan.h"

#include <algorithm>
#include <optional>

#include "core/sql_lineage/internal/quoted_spans.h"
#include "core/text/text.h"

namespace zemlor::sql_lineage {

std::vector<std::string> scan_table_refs_textually(std::string_view sql) {
  // Quoted spans become one space; comments vanish.
  std::string cleaned;
  cleaned.reserve(sql.size());
  for (size_t p = 0; p < sql.size();) {
    if (is_quote(sql[p])) {
      p = quoted_span_end(sql, p);
      cleaned += ' ';
    } else if (std::optional<size_t> end = comment_end(sql, p)) {
      p = *end;
    } else {
      cleaned += sql[p++];
    }
  }

  std::vector<std::string> names;
  auto dots = [](std::string_view s) { return std::count(s.begin(), s.end(), '.'); };

  // Backtick names are read from the text itself, comments and strings
  // included.
  for (size_t p = 0;;) {
    size_t open = sql.find('`', p);
    if (open == std::string_view::npos) break;
    size_t close = sql.find('`', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view inner = sql.substr(open + 1, close - open - 1);
    if (dots(inner) == 2 && inner.find(' ') == std::string_view::npos) names.emplace_back(inner);
    p = close + 1;
  }

  auto is_name = [&](std::string_view piece) {
    if (dots(piece) != 2 || piece.front() == '.' || piece.back() == '.') return false;
    for (char c : piece)
      if (!is_word_char(c) && c != '-' && c != '.') return false;
    return true;
  };
  std::string_view text = cleaned;
  size_t start = 0;
  for (size_t p = 0; p <= text.size();) {
    size_t space = text::space_length_at(text, p);
    bool separator = p == text.size() || space > 0 || text[p] == '(' || text[p] == ')' ||
                     text[p] == ',' || text[p] == ';';
    if (!separator) {
      ++p;
      continue;
    }
    std::string_view piece = text.substr(start, p - start);
    if (!piece.empty() && is_name(piece)) names.emplace_back(piece);
    p += space > 0 ? space : 1;
    start = p;
  }

  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace zemlor::sql_lineage
