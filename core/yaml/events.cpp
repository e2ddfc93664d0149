#include "core/yaml/events.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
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

  bool next(EventView* out, Error* error) {
    release();
    if (!yaml_parser_parse(&parser_, &event_)) {
      describe_failure(error);
      return false;
    }
    held_ = true;
    out->type = event_.type;
    out->position = position_of(event_.start_mark);
    out->plain = false;
    out->tag = {};
    out->anchor = {};
    out->value = {};
    switch (event_.type) {
      case YAML_SCALAR_EVENT:
        out->plain = event_.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        out->tag = view(event_.data.scalar.tag);
        out->anchor = view(event_.data.scalar.anchor);
        out->value = std::string_view(reinterpret_cast<const char*>(event_.data.scalar.value),
                                      event_.data.scalar.length);
        break;
      case YAML_SEQUENCE_START_EVENT:
        out->tag = view(event_.data.sequence_start.tag);
        out->anchor = view(event_.data.sequence_start.anchor);
        break;
      case YAML_MAPPING_START_EVENT:
        out->tag = view(event_.data.mapping_start.tag);
        out->anchor = view(event_.data.mapping_start.anchor);
        break;
      case YAML_ALIAS_EVENT:
        out->anchor = view(event_.data.alias.anchor);
        break;
      default:
        break;
    }
    return true;
  }

 private:
  void release() {
    if (held_) yaml_event_delete(&event_);
    held_ = false;
  }

  void describe_failure(Error* error) const {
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
  bool next(EventView* event, Error* error) override { return parser_.next(event, error); }

 private:
  Libyaml parser_;
};

// Events parsed on a second thread, handed over in batches that hold copies
// of their texts.
class PipelinedSource final : public EventSource {
 public:
  explicit PipelinedSource(std::string_view text) : text_(text) {
    // Every batch there can be: those ahead, the producer's and the reader's.
    spare_.reserve(kBatchesAhead + 2);
    producer_ = std::thread([this] { produce(); });
  }
  ~PipelinedSource() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    producer_.join();
  }

  bool next(EventView* event, Error* error) override {
    while (current_ == nullptr || read_ == current_->records.size()) {
      if (current_ != nullptr && current_->last) return finish(error);
      take_batch();
    }
    const Record& r = current_->records[read_++];
    const char* arena = current_->arena.data();
    event->type = yaml_event_type_t(r.type);
    event->plain = r.plain;
    event->position = r.position;
    event->tag = r.tag.view(arena);
    event->anchor = r.anchor.view(arena);
    event->value = r.value.view(arena);
    return true;
  }

 private:
  static constexpr size_t kBatchEvents = 4096;
  static constexpr size_t kBatchBytes = 256 * 1024;
  static constexpr size_t kBatchesAhead = 4;

  // A text in the batch's arena; batches stay far below 4 GiB, as the texts
  // that reach this source do (see make_event_source).
  struct Text {
    static constexpr uint32_t kAbsent = std::numeric_limits<uint32_t>::max();
    uint32_t offset = 0;
    uint32_t size = kAbsent;
    std::string_view view(const char* arena) const {
      return size == kAbsent ? std::string_view() : std::string_view(arena + offset, size);
    }
  };
  struct Record {
    uint8_t type;  // yaml_event_type_t
    bool plain;
    Position position;
    Text tag, anchor, value;
  };
  struct Batch {
    std::vector<Record> records;
    std::string arena;
    bool last = false;
    bool failed = false;  // the parse failed after the last record
    Error error;
    std::exception_ptr exception;

    Text keep(std::string_view text) {
      if (text.data() == nullptr) return {};
      Text t{uint32_t(arena.size()), uint32_t(text.size())};
      arena.append(text);
      return t;
    }
  };

  // The producer: libyaml into batches until the end, a failure, the stop
  // rule or the consumer's request to stop.
  void produce() {
    std::unique_ptr<Batch> batch;
    try {
      Libyaml parser(text_);
      StopRule rule;
      for (;;) {
        if (batch == nullptr) batch = fresh_batch();
        if (batch == nullptr) return;  // asked to stop
        EventView event;
        if (!parser.next(&event, &batch->error)) {
          batch->last = batch->failed = true;
          hand_over(std::move(batch));
          return;
        }
        batch->records.push_back(Record{uint8_t(event.type), event.plain, event.position,
                                        batch->keep(event.tag), batch->keep(event.anchor),
                                        batch->keep(event.value)});
        bool last = rule.is_last(event);
        if (last || batch->records.size() >= kBatchEvents || batch->arena.size() >= kBatchBytes) {
          batch->last = last;
          hand_over(std::move(batch));
          if (last) return;
        }
      }
    } catch (...) {
      // Allocation failure, mostly: the consumer rethrows it on its thread.
      std::exception_ptr failure = std::current_exception();
      try {
        if (batch == nullptr) batch = std::make_unique<Batch>();
        batch->exception = failure;
        batch->last = true;
        hand_over(std::move(batch));
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        lost_ = failure;
      }
      changed_.notify_all();
    }
  }

  // A recycled or new batch once the consumer is not too far behind; null
  // when it asked the producer to stop.
  std::unique_ptr<Batch> fresh_batch() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || full_.size() < kBatchesAhead; });
    if (stop_) return nullptr;
    if (spare_.empty()) {
      lock.unlock();
      auto batch = std::make_unique<Batch>();
      batch->records.reserve(kBatchEvents);
      batch->arena.reserve(kBatchBytes + kBatchBytes / 4);
      return batch;
    }
    std::unique_ptr<Batch> batch = std::move(spare_.back());
    spare_.pop_back();
    return batch;
  }

  void hand_over(std::unique_ptr<Batch> batch) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      full_.push_back(std::move(batch));
    }
    changed_.notify_all();
  }

  // Waits for the next batch and recycles the one read.
  void take_batch() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_ != nullptr) {
      current_->records.clear();
      current_->arena.clear();
      spare_.push_back(std::move(current_));
    }
    changed_.wait(lock, [this] { return !full_.empty() || lost_ != nullptr; });
    if (full_.empty()) std::rethrow_exception(lost_);
    current_ = std::move(full_.front());
    full_.pop_front();
    read_ = 0;
    lock.unlock();
    changed_.notify_all();
  }

  bool finish(Error* error) {
    if (current_->exception) std::rethrow_exception(current_->exception);
    *error = current_->failed ? current_->error : Error{"the YAML events ended early"};
    return false;
  }

  std::string_view text_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> full_;   // parsed, not yet read
  std::vector<std::unique_ptr<Batch>> spare_;  // read, for reuse
  std::exception_ptr lost_;  // a failure that could not be put in a batch
  bool stop_ = false;
  std::unique_ptr<Batch> current_;  // consumer side only
  size_t read_ = 0;
  std::thread producer_;  // last: started once everything else exists
};

}  // namespace

std::unique_ptr<EventSource> make_event_source(std::string_view text, size_t pipeline_threshold) {
  // Batches hold 32-bit offsets: a text of 2 GiB or more (no template is)
  // is parsed in place.
  constexpr size_t kPipelineLimit = size_t(1) << 31;
  if (text.size() >= pipeline_threshold && text.size() < kPipelineLimit) {
    try {
      return std::make_unique<PipelinedSource>(text);
    } catch (const std::system_error&) {
      // No thread to be had: parse in place.
    }
  }
  return std::make_unique<DirectSource>(text);
}

}  // namespace zemlor::yaml
