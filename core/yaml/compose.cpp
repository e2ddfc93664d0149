// The composer: libyaml's parser events into one document's value tree.
//
// Nodes are built in place. While a collection is open nothing is added to
// its parent, so the parent's vectors do not move and a pointer to the open
// collection stays valid; the frames of open collections hold such pointers.
// The loop is iterative and stops pulling events as soon as a limit is hit,
// which also keeps libyaml from scanning deep flow nesting, where its cost
// per token grows with the depth.

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/unicode/utf8.h"
#include "core/yaml/anchors.h"
#include "core/yaml/keys.h"
#include "core/yaml/scalar.h"
#include "core/yaml/yaml.h"

namespace zemlor::yaml {

std::string Error::message() const {
  if (line == 0 && column == 0) return problem;
  return problem + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// Owns one parser event.
class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { reset(); }
  yaml_event_t* get() {
    reset();
    filled_ = true;
    return &event_;
  }
  const yaml_event_t& operator*() const { return event_; }
  const yaml_event_t* operator->() const { return &event_; }
  void reset() {
    if (filled_) yaml_event_delete(&event_);
    filled_ = false;
  }

 private:
  yaml_event_t event_{};
  bool filled_ = false;
};

// Owns the libyaml parser, reading `text` as UTF-8 whatever its first bytes.
class Parser {
 public:
  explicit Parser(std::string_view text) {
    if (!yaml_parser_initialize(&parser_)) throw std::bad_alloc();
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser() { yaml_parser_delete(&parser_); }
  // False on a parse error; the event then holds nothing.
  bool next(Event& event) {
    yaml_event_t* slot = event.get();
    if (yaml_parser_parse(&parser_, slot)) return true;
    event.reset();
    return false;
  }
  const yaml_parser_t& state() const { return parser_; }

 private:
  yaml_parser_t parser_;
};

uint32_t clamp32(size_t value) {
  return uint32_t(std::min<size_t>(value, std::numeric_limits<uint32_t>::max()));
}

struct Position {
  uint32_t line = 0;
  uint32_t column = 0;
};

Position position_of(const yaml_mark_t& mark) {
  return {clamp32(mark.line + 1), clamp32(mark.column + 1)};
}

// The 1-based line and column of a byte offset: libyaml reports reader faults
// (malformed UTF-8, control characters) by offset only. The text before the
// offset has been decoded already, so it is well-formed.
Position position_of_offset(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  std::string_view before = text.substr(0, offset);
  size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  size_t line = size_t(std::count(before.begin(), before.end(), '\n'));
  size_t column = utf8::count_code_points(before.substr(line_start));
  return {clamp32(line + 1), clamp32(column + 1)};
}

// The text of a key for the duplicate-key message: strings quoted, with
// quotes, backslashes and control characters escaped, and cut short so that a
// huge key cannot make a huge message.
std::string quote_key_text(const std::string& text) {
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
      out.append(text, pos, length);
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
    case NodeKind::String: shown = quote_key_text(n.text); break;
    case NodeKind::Sequence: return "duplicate entry with a sequence key";
    case NodeKind::Mapping: return "duplicate entry with a mapping key";
    case NodeKind::Tagged: break;
  }
  return "duplicate entry with key " + shown;
}

class Composer {
 public:
  explicit Composer(std::string_view text) : text_(text), parser_(text) { frames_.reserve(32); }

  LoadResult run();

 private:
  // An open collection.
  struct Frame {
    Node* node = nullptr;    // the Sequence or Mapping, inside its tag wrapper if any
    Node* slot = nullptr;    // the node as placed in its parent, wrapper included
    int64_t anchor = -1;     // anchor entry, or -1
    Position position;
    uint64_t size = 1;       // nodes so far, itself included
    uint32_t child_height = 0;
    bool awaiting_value = false;  // a Mapping whose last entry has its key only
    KeySet keys;
  };

  bool step(const yaml_event_t& event);
  Node& next_slot();
  Node& start_node(Node& slot, const yaml_char_t* tag, Position position, uint64_t* size);
  bool open_anchor(const yaml_char_t* anchor, int64_t* id);
  bool on_scalar(const yaml_event_t& event);
  bool on_collection_start(const yaml_event_t& event, NodeKind kind);
  bool on_collection_end();
  bool on_alias(const yaml_event_t& event);
  bool finish_node(Node& slot, uint64_t size, uint32_t height, Position position);

  bool fail(std::string problem, Position position = {}, bool duplicate_key = false);
  LoadResult parser_failure();

  std::string_view text_;
  Parser parser_;
  std::vector<Frame> frames_;
  Anchors anchors_;
  uint64_t alias_nodes_ = 0;
  int documents_ = 0;
  bool has_stand_ins_ = false;
  bool done_ = false;
  Node root_;
  Error error_;
};

LoadResult Composer::run() {
  Event event;
  while (!done_) {
    if (!parser_.next(event)) return parser_failure();
    if (!step(*event)) return LoadResult{std::nullopt, std::move(error_)};
  }
  if (has_stand_ins_) anchors_.expand(root_);
  LoadResult result;
  result.document.emplace(std::move(root_));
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
        return fail("expected a single YAML document, found another one",
                    position_of(event.start_mark));
      }
      return true;
    case YAML_STREAM_END_EVENT:
      if (documents_ == 0) return fail("no YAML document: the text is empty or only comments");
      done_ = true;
      return true;
    case YAML_SCALAR_EVENT: return on_scalar(event);
    case YAML_SEQUENCE_START_EVENT: return on_collection_start(event, NodeKind::Sequence);
    case YAML_MAPPING_START_EVENT: return on_collection_start(event, NodeKind::Mapping);
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT: return on_collection_end();
    case YAML_ALIAS_EVENT: return on_alias(event);
  }
  return true;
}

// Where the next complete node goes: the document root, a new sequence item,
// a new mapping entry's key, or the value of the entry whose key came last.
Node& Composer::next_slot() {
  if (frames_.empty()) return root_;
  Frame& frame = frames_.back();
  Node& parent = *frame.node;
  if (parent.kind == NodeKind::Sequence) return parent.items.emplace_back();
  frame.awaiting_value = !frame.awaiting_value;
  return frame.awaiting_value ? parent.entries.emplace_back().first : parent.entries.back().second;
}

// Positions `slot` and, for a tagged node, makes it the tag's wrapper. Returns
// the node that takes the value.
Node& Composer::start_node(Node& slot, const yaml_char_t* tag, Position position,
                           uint64_t* size) {
  slot.line = position.line;
  slot.column = position.column;
  *size = 1;
  if (tag == nullptr) return slot;
  slot.kind = NodeKind::Tagged;
  slot.text = reinterpret_cast<const char*>(tag);
  Node& inner = slot.items.emplace_back();
  inner.line = position.line;
  inner.column = position.column;
  *size = 2;
  return inner;
}

bool Composer::open_anchor(const yaml_char_t* anchor, int64_t* id) {
  *id = -1;
  if (anchor != nullptr) *id = anchors_.open(reinterpret_cast<const char*>(anchor));
  return true;
}

bool Composer::on_scalar(const yaml_event_t& event) {
  const auto& scalar = event.data.scalar;
  Position position = position_of(event.start_mark);
  int64_t anchor;
  open_anchor(scalar.anchor, &anchor);
  Node& slot = next_slot();
  uint64_t size;
  Node& value = start_node(slot, scalar.tag, position, &size);
  std::string_view text(reinterpret_cast<const char*>(scalar.value), scalar.length);
  // Tags leave resolution alone: only the way the scalar is written counts.
  if (scalar.style == YAML_PLAIN_SCALAR_STYLE) {
    resolve_plain_scalar(text, value);
  } else {
    value.kind = NodeKind::String;
    value.text.assign(text.data(), text.size());
  }
  if (!finish_node(slot, size, 0, position)) return false;
  if (anchor >= 0) anchors_.close(uint32_t(anchor), slot, size, 0);
  has_stand_ins_ |= anchor >= 0;
  return true;
}

bool Composer::on_collection_start(const yaml_event_t& event, NodeKind kind) {
  Position position = position_of(event.start_mark);
  if (frames_.size() >= kMaxDepth) {
    return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels", position);
  }
  const yaml_char_t* tag = kind == NodeKind::Sequence ? event.data.sequence_start.tag
                                                      : event.data.mapping_start.tag;
  const yaml_char_t* anchor_name = kind == NodeKind::Sequence ? event.data.sequence_start.anchor
                                                              : event.data.mapping_start.anchor;
  int64_t anchor;
  open_anchor(anchor_name, &anchor);
  Node& slot = next_slot();
  uint64_t size;
  Node& value = start_node(slot, tag, position, &size);
  value.kind = kind;
  Frame& frame = frames_.emplace_back();
  frame.node = &value;
  frame.slot = &slot;
  frame.anchor = anchor;
  frame.position = position;
  frame.size = size;
  return true;
}

bool Composer::on_collection_end() {
  Frame& frame = frames_.back();
  Node& slot = *frame.slot;
  const uint64_t size = frame.size;
  const uint32_t height = frame.child_height + 1;
  const int64_t anchor = frame.anchor;
  const Position position = frame.position;
  frames_.pop_back();
  if (!finish_node(slot, size, height, position)) return false;
  if (anchor >= 0) anchors_.close(uint32_t(anchor), slot, size, height);
  has_stand_ins_ |= anchor >= 0;
  return true;
}

bool Composer::on_alias(const yaml_event_t& event) {
  Position position = position_of(event.start_mark);
  std::string_view name(reinterpret_cast<const char*>(event.data.alias.anchor));
  uint32_t id;
  const Anchors::Entry* entry = anchors_.find(name, &id);
  if (entry == nullptr) {
    return fail("alias *" + std::string(name) + " refers to an unknown anchor", position);
  }
  if (!entry->complete) {
    return fail("alias *" + std::string(name) + " refers to a node that contains it", position);
  }
  if (frames_.size() + entry->height > kMaxDepth) {
    return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels through alias *" +
                    std::string(name),
                position);
  }
  alias_nodes_ += entry->size;
  if (alias_nodes_ > kMaxAliasNodes) {
    return fail("aliases expand to more than " + std::to_string(kMaxAliasNodes) + " nodes",
                position);
  }
  const uint64_t size = entry->size;
  const uint32_t height = entry->height;
  Node& slot = next_slot();
  anchors_.alias(id, slot);
  has_stand_ins_ = true;
  return finish_node(slot, size, height, position);
}

// Accounts a complete node to its parent and, for a key, refuses a repeat.
bool Composer::finish_node(Node& slot, uint64_t size, uint32_t height, Position position) {
  if (frames_.empty()) return true;
  Frame& frame = frames_.back();
  frame.size += size;
  frame.child_height = std::max(frame.child_height, height);
  if (frame.node->kind == NodeKind::Mapping && frame.awaiting_value &&
      !frame.keys.add_last(frame.node->entries, anchors_)) {
    return fail(duplicate_key_problem(anchors_.resolve(slot)), position, true);
  }
  return true;
}

bool Composer::fail(std::string problem, Position position, bool duplicate_key) {
  error_.problem = std::move(problem);
  error_.line = position.line;
  error_.column = position.column;
  error_.duplicate_key = duplicate_key;
  return false;
}

LoadResult Composer::parser_failure() {
  const yaml_parser_t& state = parser_.state();
  if (state.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
  std::string problem = state.problem ? state.problem : "malformed YAML";
  Position position = state.error == YAML_READER_ERROR
                          ? position_of_offset(text_, state.problem_offset)
                          : position_of(state.problem_mark);
  fail(std::move(problem), position);
  return LoadResult{std::nullopt, std::move(error_)};
}

}  // namespace

LoadResult load(std::string_view text) { return Composer(text).run(); }

}  // namespace zemlor::yaml
