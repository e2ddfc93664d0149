// libyaml's parser events as the composer reads them: libyaml's own, parsed
// in place on the calling thread, with their positions and texts in the
// composer's terms.
#pragma once

#include <yaml.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/yaml/yaml.h"

namespace zemlor::yaml {

struct Position {
  uint32_t line = 0;  // 1-based; 0 and 0 for none
  uint32_t column = 0;
};

inline uint32_t clamp32(size_t value) { return uint32_t(std::min<size_t>(value, UINT32_MAX)); }

// A libyaml mark, 1-based.
inline Position position_of(const yaml_mark_t& mark) {
  return {clamp32(mark.line + 1), clamp32(mark.column + 1)};
}

// Where an event's node starts, its anchor or tag included.
inline Position start_of(const yaml_event_t& event) { return position_of(event.start_mark); }

// A text libyaml ends with a zero byte; data() is null when there is none.
inline std::string_view text_of(const yaml_char_t* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// A scalar's value.
inline std::string_view value_of(const yaml_event_t& scalar) {
  return std::string_view(reinterpret_cast<const char*>(scalar.data.scalar.value),
                          scalar.data.scalar.length);
}

// The events of a text, which must outlive the source, read from libyaml one
// at a time.
class EventSource {
 public:
  explicit EventSource(std::string_view text);
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;
  ~EventSource();

  // The next event, valid until the next call, or null with *error filled
  // when the text does not parse. Throws std::bad_alloc when libyaml runs
  // out of memory.
  const yaml_event_t* next(Error* error) {
    if (held_) yaml_event_delete(&event_);
    held_ = yaml_parser_parse(&parser_, &event_) != 0;
    if (!held_) {
      describe_failure(error);
      return nullptr;
    }
    return &event_;
  }

 private:
  [[gnu::noinline, gnu::cold]] void describe_failure(Error* error) const;

  std::string_view text_;
  yaml_parser_t parser_;
  yaml_event_t event_{};
  bool held_ = false;
};

}  // namespace zemlor::yaml
