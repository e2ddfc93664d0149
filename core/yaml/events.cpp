#include "core/yaml/events.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/unicode/utf8.h"

namespace zemlor::yaml {
namespace {

uint32_t clamp32(size_t value) {
  return uint32_t(std::min<size_t>(value, std::numeric_limits<uint32_t>::max()));
}

Position position_of(const yaml_mark_t& mark) {
  return {clamp32(mark.line + 1), clamp32(mark.column + 1)};
}

// The composer reads a position as one word right after it is stored; two
// narrower stores would make that load wait until both have landed.
void store_position(Position& at, const yaml_mark_t& mark) {
  const Position position = position_of(mark);
  if constexpr (std::endian::native == std::endian::little && sizeof(Position) == 8) {
    at = std::bit_cast<Position>(uint64_t(position.line) | uint64_t(position.column) << 32);
  } else {
    at = position;
  }
}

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

std::string_view view(const yaml_char_t* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// libyaml itself, one event at a time, on the calling thread.
class Libyaml {
 public:
  explicit Libyaml(std::string_view text) : text_(text) {
    if (!yaml_parser_initialize(&parser_)) throw std::bad_alloc();
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    // A text is UTF-8 whatever its first bytes; libyaml would otherwise take
    // a UTF-16 byte-order mark at its word.
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  Libyaml(const Libyaml&) = delete;
  Libyaml& operator=(const Libyaml&) = delete;
  ~Libyaml() {
    release();
    yaml_parser_delete(&parser_);
  }

  // Inlined into EventSource::next: every event passes through here.
  [[gnu::always_inline]] bool next(EventView* out, Error* error) {
    release();
    if (!yaml_parser_parse(&parser_, &event_)) {
      describe_failure(error);
      return false;
    }
    held_ = true;
    const yaml_event_type_t type = event_.type;
    out->type = type;
    store_position(out->position, event_.start_mark);
    // Scalars come most often: they take the first test and fill every field.
    if (type == YAML_SCALAR_EVENT) {
      out->plain = event_.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
      out->tag = view(event_.data.scalar.tag);
      out->anchor = view(event_.data.scalar.anchor);
      out->value = std::string_view(reinterpret_cast<const char*>(event_.data.scalar.value),
                                    event_.data.scalar.length);
      return true;
    }
    out->plain = false;
    out->value = {};
    if (type == YAML_MAPPING_START_EVENT) {
      out->tag = view(event_.data.mapping_start.tag);
      out->anchor = view(event_.data.mapping_start.anchor);
    } else if (type == YAML_SEQUENCE_START_EVENT) {
      out->tag = view(event_.data.sequence_start.tag);
      out->anchor = view(event_.data.sequence_start.anchor);
    } else {
      out->tag = {};
      out->anchor = type == YAML_ALIAS_EVENT ? view(event_.data.alias.anchor) : std::string_view();
    }
    return true;
  }

 private:
  void release() {
    if (held_) yaml_event_delete(&event_);
    held_ = false;
  }

  // Out of the way of next(), which every event passes through.
  [[gnu::noinline, gnu::cold]] void describe_failure(Error* error) const {
    if (parser_.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
    error->problem = parser_.problem ? parser_.problem : "malformed YAML";
    Position at = parser_.error == YAML_READER_ERROR
                      ? position_of_offset(text_, parser_.problem_offset)
                      : position_of(parser_.problem_mark);
    error->line = at.line;
    error->column = at.column;
  }

  std::string_view text_;
  yaml_parser_t parser_;
  yaml_event_t event_{};
  bool held_ = false;
};

}  // namespace

struct EventSource::Parser {
  explicit Parser(std::string_view text) : libyaml(text) {}
  Libyaml libyaml;
  EventView event;
};

EventSource::EventSource(std::string_view text) : parser_(std::make_unique<Parser>(text)) {}
EventSource::~EventSource() = default;

const EventView* EventSource::next(Error* error) {
  return parser_->libyaml.next(&parser_->event, error) ? &parser_->event : nullptr;
}

}  // namespace zemlor::yaml
