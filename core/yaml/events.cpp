#include "core/yaml/internal/events.h"

#include <algorithm>
#include <new>
#include <string>

#include "core/unicode/unicode.h"

namespace zemlor::yaml {
namespace {

// The 1-based line and column of a byte offset: libyaml reports reader faults
// (malformed UTF-8, control characters) by offset only. Lines break where
// libyaml's own marks break them (LF, CR, CR LF, NEL, LS, PS), and columns
// count characters.
Position position_of_offset(std::string_view text, size_t offset) {
  std::string_view before = text.substr(0, std::min(offset, text.size()));
  size_t line = 0;
  size_t line_start = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(before[i]);
    size_t length = 0;
    if (c == '\n') {
      length = 1;
    } else if (c == '\r') {
      length = i + 1 < before.size() && before[i + 1] == '\n' ? 2 : 1;
    } else if (c == 0xC2 && before.substr(i, 2) == "\xC2\x85") {
      length = 2;
    } else if (c == 0xE2 && (before.substr(i, 3) == "\xE2\x80\xA8" ||
                             before.substr(i, 3) == "\xE2\x80\xA9")) {
      length = 3;
    }
    if (length == 0) continue;
    ++line;
    i += length - 1;
    line_start = i + 1;
  }
  size_t column = utf8::count_code_points(before.substr(line_start));
  return {clamp32(line + 1), clamp32(column + 1)};
}

}  // namespace

EventSource::EventSource(std::string_view text) : text_(text) {
  if (!yaml_parser_initialize(&parser_)) throw std::bad_alloc();
  yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  // A text is UTF-8 whatever its first bytes; libyaml would otherwise take
  // a UTF-16 byte-order mark at its word.
  yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
}

EventSource::~EventSource() {
  if (held_) yaml_event_delete(&event_);
  yaml_parser_delete(&parser_);
}

// Out of the way of next(), which every event passes through.
void EventSource::describe_failure(Error* error) const {
  if (parser_.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
  error->problem = parser_.problem ? parser_.problem : "malformed YAML";
  Position at = parser_.error == YAML_READER_ERROR
                    ? position_of_offset(text_, parser_.problem_offset)
                    : position_of(parser_.problem_mark);
  error->line = at.line;
  error->column = at.column;
}

}  // namespace zemlor::yaml
