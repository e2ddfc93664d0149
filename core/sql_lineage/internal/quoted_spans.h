// The spans of SQL text that hide what they hold from a lexical scan:
// quoted texts and identifiers, and comments. The statement splitter, the
// textual fallback scan and the dbt expansion (whose Jinja quotes strings
// too) step over them alike, and tell words apart by the same bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zemlor::sql_lineage {

// An ASCII letter, digit or "_".
inline bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the `length` bytes at `pos` stand as a word of their own: no word
// byte touches them on either side.
inline bool is_whole_word(std::string_view text, size_t pos, size_t length) {
  return (pos == 0 || !is_word_char(text[pos - 1])) &&
         (pos + length >= text.size() || !is_word_char(text[pos + length]));
}

inline bool is_quote(char c) { return c == '\'' || c == '"' || c == '`'; }

// One past the quote that closes the string opening at `open`: the next
// byte equal to the opening one, or the text's end when there is none. With
// `escapes`, a backslash keeps the next byte inside the string.
size_t string_end(std::string_view text, size_t open, bool escapes);

// One past the closing quote of the SQL quoted span that opens at `open` (the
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
