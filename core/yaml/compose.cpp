// The composer: parser events into one document's value tree.
//
// Children are gathered per depth while their collection is open (see
// Composer::Stage), then copied into the arena in one piece. The loop is
// iterative and stops pulling events as soon as a limit is hit.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/unicode/unicode.h"
#include "core/yaml/internal/anchors.h"
#include "core/yaml/internal/events.h"
#include "core/yaml/internal/keys.h"
#include "core/yaml/internal/scalar.h"
#include "core/yaml/yaml.h"

namespace zemlor::yaml {

std::string Error::message() const {
  if (line == 0 && column == 0) return problem;
  return problem + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// The text of a key for the duplicate-key message: strings quoted, with
// quotes, backslashes and control characters escaped, and cut short so that a
// huge key cannot make a huge message.
std::string quote_key_text(std::string_view text) {
  constexpr size_t kShown = 200;
  std::string out = "\"";
  size_t pos = 0;
  while (pos < text.size() && pos < kShown) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    } else {
      size_t length = utf8::sequence_length(c);
      out.append(text.substr(pos, length));
      pos += length;
      continue;
    }
    ++pos;
  }
  if (pos < text.size()) out += "...";
  out += '"';
  return out;
}

std::string duplicate_key_problem(const Node& key) {
  const Node& n = key.untagged();
  std::string shown;
  switch (n.kind) {
    case NodeKind::Null: shown = "null"; break;
    case NodeKind::Bool: shown = n.bool_value ? "true" : "false"; break;
    case NodeKind::Int: shown = std::to_string(n.int_value); break;
    case NodeKind::UInt: shown = std::to_string(n.uint_value); break;
    case NodeKind::Float: {
      char buffer[32];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, n.float_value).ptr;
      shown.assign(buffer, end);
      break;
    }
    case NodeKind::String: shown = quote_key_text(n.text()); break;
    case NodeKind::Sequence: return "duplicate entry with a sequence key";
    case NodeKind::Mapping: return "duplicate entry with a mapping key";
    case NodeKind::Tagged: break;
  }
  return "duplicate entry with key " + shown;
}

// The children of one open collection, nodes or entries (both trivially
// copyable), in storage that only grows. Every node passes through append:
// inlined, it is a test and a few stores, the growth kept out of its way.
template <class T>
class Gathered {
 public:
  static_assert(std::is_trivially_copyable_v<T>);
  Gathered() = default;
  Gathered(Gathered&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Gathered& operator=(Gathered&&) = delete;
  ~Gathered() { std::free(data_); }

  // A new last child, value-initialised.
  [[gnu::always_inline]] T& append() {
    if (size_ == capacity_) [[unlikely]] grow();
    return *new (data_ + size_++) T();
  }
  T& back() { return data_[size_ - 1]; }
  size_t size() const { return size_; }
  std::span<T> all() { return {data_, size_}; }
  void clear() { size_ = 0; }

 private:
  [[gnu::noinline]] void grow() {
    const size_t capacity = capacity_ == 0 ? 8 : 2 * capacity_;
    if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* grown = std::realloc(static_cast<void*>(data_), capacity * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

class Composer {
 public:
  Composer(EventSource& events, Listener* listener) : events_(events), listener_(listener) {
    frames_.reserve(32);
    stages_.reserve(32);
  }

  LoadResult run(const base::StopCheck& should_stop);

 private:
  // The children of the open collection at one depth, gathered until it
  // ends, when they are copied into the arena; the stage keeps its capacity
  // for the next collection at that depth.
  //
  // Only the innermost open collection receives children, so the stages of
  // the outer ones do not change while it is open: a pointer to a node on
  // them stays valid until that node's collection ends.
  struct Stage {
    Gathered<Node> items;
    Gathered<Entry> entries;
  };

  // An open collection; frames_[d] gathers its children on stages_[d].
  struct Frame {
    // Provided, so that a new frame is not first cleared whole (value
    // initialisation would) before its members are set.
    Frame() noexcept {}
    Node* node = nullptr;  // the Sequence or Mapping, inside its tag wrapper if any
    Node* slot = nullptr;  // the node as placed in its parent, wrapper included
    int64_t anchor = -1;   // anchor entry, or -1
    Position position;
    uint64_t size = 1;     // nodes so far, itself included
    uint64_t bytes = 0;    // bytes of the string texts so far
    uint32_t child_height = 0;
    // node->kind is Mapping: kept here too, so that each child's steps read
    // it without a load through node.
    bool is_mapping = false;
    bool awaiting_value = false;  // a mapping whose last entry has its key only
    bool reports_entries = false;  // the listener is told of the entries, in runs
    bool drops_values = false;     // ... and is done with a run's values then
    KeySet keys;
  };

  // The entries of the mapping that reports them not told yet. At most one
  // such mapping is open at a time, the value of a top-level entry: the
  // first entry of the run, the storage and the anchors when its first value
  // began, the anchors when the last value began, and a bit for each of its
  // values that an alias may still copy (one that holds an anchor, or lies
  // inside an anchored node).
  struct Run {
    size_t start = 0;
    Arena::Mark mark;
    size_t anchors_at_start = 0;
    size_t anchors_at_value_start = 0;
    uint64_t copied_values = 0;
  };

  bool step(const yaml_event_t& event);
  // Every event passes through these: inlined, they cost no call.
  [[gnu::always_inline]] Node& next_slot();
  [[gnu::always_inline]] Node& start_node(Node& slot, Position position, const yaml_char_t* tag,
                                          uint64_t* size);
  int64_t open_anchor(const yaml_char_t* anchor);
  bool on_scalar(const yaml_event_t& event);
  bool on_collection_start(const yaml_event_t& event, const yaml_char_t* anchor,
                           const yaml_char_t* tag, NodeKind kind);
  bool on_collection_end();
  bool on_alias(const yaml_event_t& event);
  [[gnu::always_inline]] bool finish_node(const Node& node, uint64_t size, uint64_t bytes,
                                          uint32_t height, Position position);
  [[gnu::always_inline]] bool finish_entry_part(const Node& node, Position position);
  [[gnu::noinline]] bool refuse_repeated_key(const Node& key, Position position);
  [[gnu::noinline, gnu::cold]] bool refuse_depth(Position position);
  void start_inner_value();
  void end_inner_value();
  void tell_run(const Frame& frame);
  void drop_values(std::span<Entry> run);
  void reuse_storage(std::span<Entry> run);
  bool wants_entries();

  template <typename T>
  T* keep(Gathered<T>& stage, uint32_t* size) {
    if (stage.size() >= UINT32_MAX) throw std::bad_alloc();
    T* data = arena_.allocate<T>(stage.size());
    if (stage.size() != 0) {
      std::memcpy(static_cast<void*>(data), stage.all().data(), stage.size() * sizeof(T));
    }
    *size = uint32_t(stage.size());
    stage.clear();
    return data;
  }

  bool fail(std::string problem, Position position = {}, bool duplicate_key = false);

  EventSource& events_;
  Listener* listener_;
  Arena arena_;
  std::vector<Frame> frames_;
  std::vector<Stage> stages_;  // moving a Stage keeps its vectors' buffers
  // The innermost open collection and its stage, null at the top: every
  // node's steps reach them without working out the depth.
  Frame* top_ = nullptr;
  Stage* top_stage_ = nullptr;
  Run run_;
  Anchors anchors_;
  uint64_t alias_nodes_ = 0;
  uint64_t alias_bytes_ = 0;
  int documents_ = 0;
  bool done_ = false;
  Node root_;
  Error error_;
};

LoadResult Composer::run(const base::StopCheck& should_stop) {
  base::StopPoll poll(should_stop);
  while (!done_) {
    if (poll.step()) fail(std::string(kInterruptedProblem));
    const yaml_event_t* event = poll.stopped() ? nullptr : events_.next(&error_);
    if (event == nullptr || !step(*event)) {
      LoadResult failed;
      failed.error = std::move(error_);
      return failed;
    }
  }
  LoadResult result;
  result.document.emplace(root_);
  result.storage = std::move(arena_);
  return result;
}

bool Composer::step(const yaml_event_t& event) {
  switch (event.type) {
    case YAML_STREAM_START_EVENT:
    case YAML_DOCUMENT_END_EVENT:
    case YAML_NO_EVENT:
      return true;
    case YAML_DOCUMENT_START_EVENT:
      if (++documents_ > 1) {
        return fail("expected a single YAML document, found another one", start_of(event));
      }
      return true;
    case YAML_STREAM_END_EVENT:
      if (documents_ == 0) return fail("no YAML document: the text is empty or only comments");
      done_ = true;
      return true;
    case YAML_SCALAR_EVENT: return on_scalar(event);
    case YAML_SEQUENCE_START_EVENT:
      return on_collection_start(event, event.data.sequence_start.anchor,
                                 event.data.sequence_start.tag, NodeKind::Sequence);
    case YAML_MAPPING_START_EVENT:
      return on_collection_start(event, event.data.mapping_start.anchor,
                                 event.data.mapping_start.tag, NodeKind::Mapping);
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT: return on_collection_end();
    case YAML_ALIAS_EVENT: return on_alias(event);
  }
  return true;
}

// Where the next node goes: the document root, a new sequence item, a new
// mapping entry's key, or the value of the entry whose key came last.
inline Node& Composer::next_slot() {
  if (top_ == nullptr) return root_;
  Frame& frame = *top_;
  Stage& stage = *top_stage_;
  if (!frame.is_mapping) return stage.items.append();
  frame.awaiting_value = !frame.awaiting_value;
  return frame.awaiting_value ? stage.entries.append().key : stage.entries.back().value;
}

// Positions `slot` and, for a tagged node, makes it the tag's wrapper. Returns
// the node that takes the value.
inline Node& Composer::start_node(Node& slot, Position position, const yaml_char_t* tag,
                                  uint64_t* size) {
  slot.line = position.line;
  slot.column = position.column;
  *size = 1;
  if (tag == nullptr) return slot;
  TaggedValue* box = arena_.allocate<TaggedValue>(1);
  new (box) TaggedValue{Node{}, arena_.copy_text(text_of(tag))};
  slot.kind = NodeKind::Tagged;
  slot.tagged_ = box;
  Node& inner = box->inner;
  inner.line = position.line;
  inner.column = position.column;
  *size = 2;
  return inner;
}

// Accounts a complete node to its parent and, for a key, refuses a repeat;
// a complete entry goes to the listener when it asked for it.
inline bool Composer::finish_node(const Node& node, uint64_t size, uint64_t bytes,
                                  uint32_t height, Position position) {
  if (top_ == nullptr) return true;
  Frame& frame = *top_;
  frame.size += size;
  frame.bytes += bytes;
  frame.child_height = std::max(frame.child_height, height);
  if (!frame.is_mapping) return true;
  return finish_entry_part(node, position);
}

// A key or a value of the innermost mapping is complete. Inlined into every
// node's end: what only some entries need lies in the calls.
inline bool Composer::finish_entry_part(const Node& node, Position position) {
  Frame& frame = *top_;
  if (frame.awaiting_value) {
    if (!frame.keys.add_last(top_stage_->entries.all())) {
      return refuse_repeated_key(node, position);
    }
    if (frame.reports_entries) start_inner_value();
  } else if (frame.reports_entries) {
    end_inner_value();
  } else if (listener_ != nullptr && top_ == frames_.data()) {
    listener_->top_level_entry(top_stage_->entries.back());
  }
  return true;
}

bool Composer::refuse_repeated_key(const Node& key, Position position) {
  return fail(duplicate_key_problem(key), position, true);
}

// Out of line: every collection's start tests the depth, and the message
// would have it build strings.
bool Composer::refuse_depth(Position position) {
  return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels", position);
}

// The value of an entry the listener is told of begins; so does the run,
// when it is the run's first.
void Composer::start_inner_value() {
  if (top_stage_->entries.size() - 1 == run_.start) {
    run_.mark = arena_.mark();
    run_.anchors_at_start = anchors_.count();
  }
  run_.anchors_at_value_start = anchors_.count();
}

static_assert(kInnerRunEntries <= 64, "a run's values have one bit each in a word");

// The value of an entry the listener is told of is complete: the run goes
// to the listener once it is full.
void Composer::end_inner_value() {
  const size_t in_run = top_stage_->entries.size() - run_.start;
  if (anchors_.count() != run_.anchors_at_value_start || anchors_.incomplete() != 0) {
    run_.copied_values |= uint64_t{1} << (in_run - 1);
  }
  if (in_run >= kInnerRunEntries || arena_.used_since(run_.mark) >= kInnerRunBytes) {
    tell_run(*top_);
  }
}

// The entries of the run go to the listener, which may then be done with
// their values.
void Composer::tell_run(const Frame& frame) {
  const std::span<Entry> entries = top_stage_->entries.all();
  const std::span<Entry> run = entries.subspan(run_.start);
  run_.start = entries.size();
  if (run.empty()) return;
  listener_->inner_entries(run);
  if (frame.drops_values) drop_values(run);
  run_.copied_values = 0;
}

// The run's values the listener is done with read as null, but for those an
// alias may still copy; then their storage is reused if it can be.
void Composer::drop_values(std::span<Entry> run) {
  for (size_t i = 0; i < run.size(); ++i) {
    if ((run_.copied_values >> i & 1) != 0) continue;
    Node dropped;
    dropped.line = run[i].value.line;
    dropped.column = run[i].value.column;
    run[i].value = dropped;
  }
  if (run_.copied_values == 0 && anchors_.count() == run_.anchors_at_start) reuse_storage(run);
}

// A key after the first value of a run outlives the run's storage when it
// holds none (a null, boolean or number) or is a text, which can move.
bool outlives_run(const Node& key) {
  switch (key.kind) {
    case NodeKind::Null:
    case NodeKind::Bool:
    case NodeKind::Int:
    case NodeKind::UInt:
    case NodeKind::Float:
      return true;
    case NodeKind::String:
      return key.size_ != Node::kLongText;
    default:
      return false;
  }
}

// The storage from the run's first value on is given back; the keys after
// that value, which the mapping keeps, move down to its start.
void Composer::reuse_storage(std::span<Entry> run) {
  for (const Entry& entry : run.subspan(1)) {
    if (!outlives_run(entry.key)) return;
  }
  if (!arena_.rewind(run_.mark)) return;
  for (Entry& entry : run.subspan(1)) {
    if (entry.key.kind == NodeKind::String) {
      arena_.set_kept_string(entry.key, arena_.move_down(entry.key.text()));
    }
  }
}

int64_t Composer::open_anchor(const yaml_char_t* anchor) {
  return anchor ? int64_t(anchors_.open(text_of(anchor))) : -1;
}

bool Composer::on_scalar(const yaml_event_t& event) {
  const Position position = start_of(event);
  const int64_t anchor = open_anchor(event.data.scalar.anchor);
  Node& slot = next_slot();
  uint64_t size;
  Node& value = start_node(slot, position, event.data.scalar.tag, &size);
  // Tags leave resolution alone: only the way the scalar is written counts.
  // A scalar that resolves to no other kind is a String, made where it lies
  // (start_node has set its position; a failed resolution leaves the rest).
  const std::string_view text = value_of(event);
  if (event.data.scalar.style != YAML_PLAIN_SCALAR_STYLE || !resolve_plain_scalar(text, value)) {
    arena_.set_kept_string(value, arena_.copy_text(text));
  }
  const uint64_t bytes = value.kind == NodeKind::String ? text.size() : 0;
  if (!finish_node(slot, size, bytes, 0, position)) return false;
  if (anchor >= 0) anchors_.close(uint32_t(anchor), slot, size, bytes, 0);
  return true;
}

// A mapping that opens as the value of a top-level entry: the listener may
// want its entries as they are read.
bool Composer::wants_entries() {
  if (listener_ == nullptr || frames_.size() != 1) return false;
  const Frame& top = frames_[0];
  if (!top.is_mapping || top.awaiting_value) return false;
  return listener_->wants_entries_of(stages_[0].entries.back().key);
}

bool Composer::on_collection_start(const yaml_event_t& event, const yaml_char_t* anchor_name,
                                   const yaml_char_t* tag, NodeKind kind) {
  const Position position = start_of(event);
  if (frames_.size() >= kMaxDepth) {
    return refuse_depth(position);
  }
  const int64_t anchor = open_anchor(anchor_name);
  Node& slot = next_slot();
  uint64_t size;
  Node& value = start_node(slot, position, tag, &size);
  value.kind = kind;
  const bool reports_entries = kind == NodeKind::Mapping && wants_entries();
  if (stages_.size() == frames_.size()) stages_.emplace_back();
  Frame& frame = frames_.emplace_back();
  top_ = &frame;
  top_stage_ = &stages_[frames_.size() - 1];
  frame.node = &value;
  frame.is_mapping = kind == NodeKind::Mapping;
  frame.slot = &slot;
  frame.anchor = anchor;
  frame.position = position;
  frame.size = size;
  frame.reports_entries = reports_entries;
  if (reports_entries) run_ = Run();
  frame.drops_values = reports_entries && !listener_->keeps_inner_values();
  return true;
}

bool Composer::on_collection_end() {
  Frame& frame = *top_;
  Stage& stage = *top_stage_;
  if (frame.reports_entries) tell_run(frame);
  if (!frame.is_mapping) {
    frame.node->items_ = keep(stage.items, &frame.node->size_);
  } else {
    frame.node->entries_ = keep(stage.entries, &frame.node->size_);
  }
  const Node& slot = *frame.slot;
  const uint64_t size = frame.size;
  const uint64_t bytes = frame.bytes;
  const uint32_t height = frame.child_height + 1;
  const int64_t anchor = frame.anchor;
  const Position position = frame.position;
  frames_.pop_back();
  top_ = frames_.empty() ? nullptr : &frames_.back();
  top_stage_ = frames_.empty() ? nullptr : &stages_[frames_.size() - 1];
  if (!finish_node(slot, size, bytes, height, position)) return false;
  if (anchor >= 0) anchors_.close(uint32_t(anchor), slot, size, bytes, height);
  return true;
}

bool Composer::on_alias(const yaml_event_t& event) {
  const Position position = start_of(event);
  const std::string name(text_of(event.data.alias.anchor));
  const Anchors::Anchored* entry = anchors_.find(name);
  if (entry == nullptr) return fail("alias *" + name + " refers to an unknown anchor", position);
  if (!entry->complete) {
    return fail("alias *" + name + " refers to a node that contains it", position);
  }
  if (frames_.size() + entry->height > kMaxDepth) {
    return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels through alias *" +
                    name,
                position);
  }
  alias_nodes_ += entry->size;
  if (alias_nodes_ > kMaxAliasNodes) {
    return fail("aliases expand to more than " + std::to_string(kMaxAliasNodes) + " nodes",
                position);
  }
  alias_bytes_ += entry->bytes;
  if (alias_bytes_ > kMaxAliasBytes) {
    return fail("aliases expand to more than " + std::to_string(kMaxAliasBytes) + " bytes of text",
                position);
  }
  const uint64_t size = entry->size;
  const uint64_t bytes = entry->bytes;
  const uint32_t height = entry->height;
  Node copy = copy_tree(entry->node, arena_);
  Node& slot = next_slot();
  slot = copy;
  return finish_node(slot, size, bytes, height, position);
}

bool Composer::fail(std::string problem, Position position, bool duplicate_key) {
  error_.problem = std::move(problem);
  error_.line = position.line;
  error_.column = position.column;
  error_.duplicate_key = duplicate_key;
  return false;
}

}  // namespace

LoadResult load(std::string_view text, Listener* listener, const base::StopCheck& should_stop) {
  EventSource events(text);
  return Composer(events, listener).run(should_stop);
}

}  // namespace zemlor::yaml
