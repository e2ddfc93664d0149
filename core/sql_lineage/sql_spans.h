// The spans of SQL text that hide what they hold from a lexical scan:
// quoted texts and identifiers, and comments. The statement splitter and the
// textual fallback scan step over them alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zemlor::sql_lineage {

// An ASCII letter, digit or "_".
inline bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

inline bool is_quote(char c) { return c == '\'' || c == '"' || c == '`'; }

// One past the closing quote of the quoted span that opens at `open` (the
// text's end when it is unterminated). Strings may be tripled; a backslash
// keeps the next byte inside the span, in raw strings too.
size_t quoted_span_end(std::string_view text, size_t open);

// When a comment starts at `pos`, where it ends (a line comment before its
// newline, a block comment after its "*/" or at the text's end). Inline:
// scans ask it at every byte.
inline std::optional<size_t> comment_end(std::string_view text, size_t pos) {
  const char c = text[pos];
  if (c != '#' && c != '-' && c != '/') return std::nullopt;
  const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
  if (c == '#' || (c == '-' && next == '-')) {
    size_t nl = text.find('\n', pos);
    return nl == std::string_view::npos ? text.size() : nl;
  }
  if (c == '/' && next == '*') {
    size_t close = text.find("*/", pos + 2);
    return close == std::string_view::npos ? text.size() : close + 2;
  }
  return std::nullopt;
}

}  // namespace zemlor::sql_lineage
