#include "core/yaml/events.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/thread/hand_off.h"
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

  // Inlined into the sources' loops: every event passes through here.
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

// Tells when the composer is bound to stop: at a collection that opens past
// the nesting limit or at a second document. A parse running ahead of the
// composer ends there.
class StopRule {
 public:
  bool is_last(const EventView& event) {
    switch (event.type) {
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        return depth_++ >= kMaxDepth;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        --depth_;
        return false;
      case YAML_DOCUMENT_START_EVENT:
        return ++documents_ > 1;
      case YAML_STREAM_END_EVENT:
        return true;
      default:
        return false;
    }
  }

 private:
  size_t depth_ = 0;
  int documents_ = 0;
};

class DirectSource final : public EventSource {
 public:
  explicit DirectSource(std::string_view text) : parser_(text) {}
  const EventView* next_of_source(Error* error) override {
    return parser_.next(&event_, error) ? &event_ : nullptr;
  }

 private:
  Libyaml parser_;
  EventView event_;
};

// Events parsed on a second thread, handed over in batches. Their texts are
// copied once, into an arena of the producer's that the tree keeps in the
// end, so the composer takes them as they are.
class PipelinedSource final : public EventSource {
 public:
  explicit PipelinedSource(std::string_view text) : text_(text) {}

  // Starts the parse; false when no thread can be had.
  bool start() {
    return batches_.start([this](Batches& out) { produce(out); });
  }

  // The producer has put its last batch: once its thread has ended, its
  // texts go to the tree's storage.
  void keep_texts(Arena& storage) override {
    batches_.stop();
    batches_.join();
    storage.adopt(std::move(texts_));
  }

 private:
  static constexpr size_t kBatchEvents = 4096;
  static constexpr size_t kBatchesAhead = 4;

  struct Batch {
    std::vector<EventView> events;  // their texts in texts_
    bool last = false;
    bool failed = false;  // the parse failed after the last record
    Error error;
  };

  // A text kept in texts_, on the producer's thread only, until keep_texts.
  std::string_view keep(std::string_view text) {
    return text.data() == nullptr ? text : texts_.copy_text(text);
  }
  using Batches = thread::HandOff<std::unique_ptr<Batch>>;

  // The producer: libyaml into batches until the end, a failure, the stop
  // rule or the consumer's request to stop. What it throws (allocation
  // failure, mostly) the consumer rethrows on its own thread.
  void produce(Batches& out) {
    Libyaml parser(text_);
    StopRule rule;
    std::unique_ptr<Batch> batch;
    for (;;) {
      if (batch == nullptr) batch = fresh_batch(out);
      EventView& event = batch->events.emplace_back();
      if (!parser.next(&event, &batch->error)) {
        batch->events.pop_back();
        batch->last = batch->failed = true;
        out.put(std::move(batch));
        return;
      }
      event.tag = keep(event.tag);
      event.anchor = keep(event.anchor);
      event.value = keep(event.value);
      event.lasting = true;
      bool last = rule.is_last(event);
      if (last || batch->events.size() >= kBatchEvents) {
        batch->last = last;
        if (!out.put(std::move(batch)) || last) return;
      }
    }
  }

  // A batch the consumer has read, or a new one.
  static std::unique_ptr<Batch> fresh_batch(Batches& out) {
    if (std::optional<std::unique_ptr<Batch>> spare = out.reuse()) return std::move(*spare);
    auto batch = std::make_unique<Batch>();
    batch->events.reserve(kBatchEvents);
    return batch;
  }

  // The first event of the next batch that holds any, or the end.
  const EventView* next_of_source(Error* error) override {
    do {
      if ((current_ != nullptr && current_->last) || !take_batch()) return ended(error);
    } while (read_ == end_);
    return read_++;
  }

  // Waits for the next batch and hands the one read back for reuse; false
  // when the producer ended without a last batch.
  bool take_batch() {
    if (current_ != nullptr) {
      current_->events.clear();
      batches_.give_back(std::move(current_));
    }
    std::optional<std::unique_ptr<Batch>> batch = batches_.take();
    if (!batch) return false;
    current_ = std::move(*batch);
    read_ = current_->events.data();
    end_ = read_ + current_->events.size();
    return true;
  }

  const EventView* ended(Error* error) const {
    *error = current_ != nullptr && current_->failed ? current_->error
                                                     : Error{"the YAML events ended early"};
    return nullptr;
  }

  std::string_view text_;
  Arena texts_;
  std::unique_ptr<Batch> current_;  // read_ and end_ lie in its events
  Batches batches_{kBatchesAhead};  // last: its thread is joined before the rest goes
};

}  // namespace

std::unique_ptr<EventSource> make_event_source(std::string_view text, size_t pipeline_threshold) {
  // Batches hold 32-bit offsets: a text of 2 GiB or more (no template is)
  // is parsed in place.
  constexpr size_t kPipelineLimit = size_t(1) << 31;
  if (text.size() >= pipeline_threshold && text.size() < kPipelineLimit) {
    auto pipelined = std::make_unique<PipelinedSource>(text);
    if (pipelined->start()) return pipelined;
    // No thread to be had: parse in place.
  }
  return std::make_unique<DirectSource>(text);
}

}  // namespace zemlor::yaml
