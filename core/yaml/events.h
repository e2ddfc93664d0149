// libyaml's parser events as the composer reads them, parsed in place on the
// calling thread.
#pragma once

#include <yaml.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/yaml/yaml.h"

namespace zemlor::yaml {

struct Position {
  uint32_t line = 0;  // 1-based; 0 and 0 for none
  uint32_t column = 0;
};

// One event. It and its views stay valid until the next call to
// EventSource::next.
struct EventView {
  yaml_event_type_t type = YAML_NO_EVENT;
  bool plain = false;       // a scalar written without quotes or block indicator
  Position position;        // where the node starts, its anchor or tag included
  std::string_view tag;     // data() is null when there is none
  std::string_view anchor;  // the anchor set on a node, or the name an alias uses
  std::string_view value;   // a scalar's text
};

// The events of a text, which must outlive the source, read from libyaml one
// at a time.
class EventSource {
 public:
  explicit EventSource(std::string_view text);
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;
  ~EventSource();

  // The next event, or null with *error filled when the text does not
  // parse. Throws std::bad_alloc when libyaml runs out of memory.
  const EventView* next(Error* error);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace zemlor::yaml
