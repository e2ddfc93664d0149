/*
 * Character rules shared by the template code: which code points may form a name, and how many
 * bytes of line ending close a line.
 */
#include "core/jinja/internal/jinja_text.h"

#include "core/unicode/unicode.h"

namespace zemlor::jinja {

bool is_name_char(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
           cp == '_';
  }
  return unicode::is_alphanumeric(cp);
}

size_t line_end_length(std::string_view line) {
  if (line.empty() || line.back() != '\n') return 0;
  return line.size() >= 2 && line[line.size() - 2] == '\r' ? 2 : 1;
}

}  // namespace zemlor::jinja
