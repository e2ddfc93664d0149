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

class EventSource {
 public:
  virtual ~EventSource() = default;
  // The next event, or null with *error filled when the text does not
  // parse. Throws std::bad_alloc when libyaml runs out of memory. A source
  // that has a run of events at hand hands them out without a call.
  const EventView* next(Error* error) {
    if (read_ != end_) return read_++;
    return next_of_source(error);
  }

 protected:
  // next() once the run [read_, end_) is used up; a source may set a new
  // run there.
  virtual const EventView* next_of_source(Error* error) = 0;

  const EventView* read_ = nullptr;
  const EventView* end_ = nullptr;
};

// The events of `text`, which must outlive the source. The parse stops on
// its own past kMaxDepth open collections or at a second document, where the
// composer stops anyway; libyaml's cost per token grows with the depth of
// flow nesting, so it must not be left to run far ahead.
std::unique_ptr<EventSource> make_event_source(std::string_view text);

}  // namespace zemlor::yaml
