// Small text helpers of the Jinja layer and the provider-scope scanner: line
// splitting and the character classes of a Jinja name.
#pragma once

#include <cstddef>
#include <string_view>

namespace zemlor::jinja {

// ASCII letters and digits, "_", and any non-ASCII code point that is
// alphabetic or numeric in Unicode.
bool is_name_char(char32_t cp);

// The length of a line's end: 2 for a final "\r\n", 1 for a final "\n", else
// 0. `line` includes its end.
size_t line_end_length(std::string_view line);

// Iterates the lines of a text, each with its "\n" (the last may lack it); a
// final "\n" does not start another line and an empty text has no lines.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  // The next line with its end, or false at the end of the text.
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    size_t nl = text_.find('\n', pos_);
    size_t end = nl == std::string_view::npos ? text_.size() : nl + 1;
    line = text_.substr(pos_, end - pos_);
    pos_ = end;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace zemlor::jinja
