// The YAML reader: one document of text into an ordered value tree.
//
// libyaml's event parser does the scanning; the composer on top of it builds
// the tree, resolves plain scalars by the template language's rules (YAML 1.2
// core with the exceptions the language pins: 0123 stays a string, only six
// boolean spellings, .inf/.nan floats), refuses repeated mapping keys, copies
// aliases and keeps tags as wrappers that readers look through.
//
// A node is a small handle: its text and its children live in an Arena, which
// the result of load() owns for the whole tree and releases in one go. Nodes
// are copied freely; a copy refers to the same storage and is valid as long
// as that arena lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/base.h"
#include "core/yaml/writer.h"

namespace zemlor::yaml {

enum class NodeKind : uint8_t {
  Null,
  Bool,
  Int,      // fits a signed 64-bit integer
  UInt,     // above INT64_MAX but fits an unsigned 64-bit integer
  Float,    // a float, .inf/.nan, or an integer too large for 64 bits
  String,
  Sequence,
  Mapping,
  Tagged,   // tag() holds the tag, inner() the tagged value
};

struct Entry;
struct TaggedValue;

struct Node {
  NodeKind kind = NodeKind::Null;
  uint32_t line = 0;  // 1-based position of the node's start
  uint32_t column = 0;
  // The number of text bytes (String), items (Sequence) or entries (Mapping);
  // kLongText for a text too long to count here. Set by the Arena.
  uint32_t size_ = 0;
  // The value of a scalar, or where a string's text, a collection's children
  // or a tag's box lie. The pointers are set by the Arena only.
  union {
    bool bool_value;
    int64_t int_value = 0;
    uint64_t uint_value;
    double float_value;
    const char* text_;
    const std::string_view* long_text_;
    const Node* items_;
    const Entry* entries_;
    const TaggedValue* tagged_;
  };

  static constexpr uint32_t kLongText = UINT32_MAX;

  // A String's text; empty for any other kind.
  std::string_view text() const;
  // A Sequence's items in document order; empty for any other kind.
  std::span<const Node> items() const;
  // A Mapping's entries in document order; empty for any other kind.
  std::span<const Entry> entries() const;
  // A Tagged node's tag and the value it wraps.
  std::string_view tag() const;
  const Node& inner() const;

  // The value inside any number of tags.
  const Node& untagged() const {
    const Node* n = this;
    while (n->kind == NodeKind::Tagged) n = &n->inner();
    return *n;
  }
  bool is_string() const { return untagged().kind == NodeKind::String; }
  bool is_mapping() const { return untagged().kind == NodeKind::Mapping; }
  bool is_sequence() const { return untagged().kind == NodeKind::Sequence; }
};

// One mapping entry.
struct Entry {
  Node key;
  Node value;
};

struct TaggedValue {
  Node inner;
  std::string_view tag;
};

// Storage for nodes' texts and children, released all at once. Allocation
// failure throws std::bad_alloc. Moving an arena keeps every node valid.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&& other) noexcept;
  Arena& operator=(Arena&& other) noexcept;
  ~Arena();

  // Nodes of each kind with storage here; positions are left 0.
  Node string(std::string_view text);
  // A String node for a text that is already kept as long as this arena
  // lives (in it, or in storage it adopted).
  Node kept_string(std::string_view kept);
  // The same made in place: `node` becomes that String, its position kept.
  // A node put together aside and then copied whole is read back in one
  // wide load right after its narrow stores, which stalls until they land.
  void set_kept_string(Node& node, std::string_view kept);
  Node sequence(std::span<const Node> items);
  Node mapping(std::span<const Entry> entries);
  Node tagged(std::string_view tag, const Node& inner);

  // Raw storage for the composer: `count` objects of a trivial type.
  template <class T>
  T* allocate(size_t count) {
    return static_cast<T*>(allocate_bytes(count * sizeof(T), alignof(T)));
  }
  std::string_view copy_text(std::string_view text);

  // What was allocated since a mark can be given back while no new block
  // has been started since: then rewind() returns true, and the storage is
  // reused by what comes next. Nodes in it must no longer be used.
  struct Mark {
    const char* next = nullptr;
    uint64_t blocks = 0;
  };
  Mark mark() const { return Mark{next_, blocks_started_}; }
  bool rewind(const Mark& mark) {
    if (mark.next == nullptr || mark.blocks != blocks_started_) return false;
    next_ = const_cast<char*>(mark.next);
    return true;
  }
  // The bytes allocated since a mark; SIZE_MAX once a new block has been
  // started since.
  size_t used_since(const Mark& mark) const {
    if (mark.blocks != blocks_started_) return SIZE_MAX;
    return mark.next == nullptr ? 0 : size_t(next_ - mark.next);
  }
  // After a rewind, a text that was allocated in the storage given back,
  // moved to the next allocation. Texts moved in the order they were
  // allocated only ever move down, and none overwrites one still to move.
  std::string_view move_down(std::string_view text);

 private:
  struct Block;
  void set_long_string(Node& node, std::string_view kept);
  void* allocate_bytes(size_t size, size_t align);
  void* allocate_slow(size_t size, size_t align);
  void release();

  char* next_ = nullptr;
  char* end_ = nullptr;
  Block* blocks_ = nullptr;  // newest first
  size_t next_block_size_ = 0;
  uint64_t blocks_started_ = 0;
};

inline void* Arena::allocate_bytes(size_t size, size_t align) {
  uintptr_t at = (reinterpret_cast<uintptr_t>(next_) + align - 1) & ~uintptr_t(align - 1);
  // Aligning may step past the end of a nearly full block: the room left is
  // then none, not the wrapped difference.
  const uintptr_t end = reinterpret_cast<uintptr_t>(end_);
  if (next_ != nullptr && at <= end && size <= size_t(end - at)) {
    next_ = reinterpret_cast<char*>(at + size);
    return reinterpret_cast<void*>(at);
  }
  return allocate_slow(size, align);
}

// Every string of a document passes through these three.
inline std::string_view Arena::copy_text(std::string_view text) {
  const size_t n = text.size();
  if (n == 0) return std::string_view("", 0);
  char* data = allocate<char>(n);
  const char* from = text.data();
  // Most texts are short: two overlapping moves of a fixed size copy them
  // without a call.
  if (n >= 8 && n <= 16) {
    std::memcpy(data, from, 8);
    std::memcpy(data + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(data, from, 4);
    std::memcpy(data + n - 4, from + n - 4, 4);
  } else {
    std::memcpy(data, from, n);
  }
  return std::string_view(data, n);
}

inline std::string_view Arena::move_down(std::string_view text) {
  if (text.empty()) return text;
  char* data = allocate<char>(text.size());
  std::memmove(data, text.data(), text.size());
  return std::string_view(data, text.size());
}

inline void Arena::set_kept_string(Node& node, std::string_view kept) {
  if (kept.size() >= Node::kLongText) return set_long_string(node, kept);
  node.kind = NodeKind::String;
  node.size_ = uint32_t(kept.size());
  node.text_ = kept.data();
}

inline Node Arena::kept_string(std::string_view kept) {
  Node node;
  set_kept_string(node, kept);
  return node;
}

inline Node Arena::string(std::string_view text) { return kept_string(copy_text(text)); }

inline std::string_view Node::text() const {
  if (kind != NodeKind::String) return {};
  if (size_ == kLongText) return *long_text_;
  return std::string_view(text_, size_);
}
inline std::span<const Node> Node::items() const {
  if (kind != NodeKind::Sequence) return {};
  return std::span<const Node>(items_, size_);
}
inline std::span<const Entry> Node::entries() const {
  if (kind != NodeKind::Mapping) return {};
  return std::span<const Entry>(entries_, size_);
}
inline std::string_view Node::tag() const {
  return kind == NodeKind::Tagged ? tagged_->tag : std::string_view();
}
inline const Node& Node::inner() const { return tagged_->inner; }

struct Error {
  // The reader's own description of the fault (libyaml's problem text, such
  // as "mapping values are not allowed in this context"), without position.
  std::string problem;
  // 1-based position of the fault; 0 and 0 when it has none.
  uint32_t line = 0;
  uint32_t column = 0;
  // A mapping repeats a key.
  bool duplicate_key = false;

  // The full text: the problem followed by " at line L column C" when there
  // is a position. This is what follows "failed to parse YAML: ".
  std::string message() const;
};

struct LoadResult {
  std::optional<Node> document;  // set on success
  Error error;                   // meaningful when document is empty
  // The document's texts and children: its nodes, and copies of them, are
  // valid as long as this lives (moving the result keeps them valid).
  Arena storage;
  bool ok() const { return document.has_value(); }
};

// Sees parts of a mapping document while the rest of it is still being read,
// each part once it is complete, in document order. The calls stop at the
// first fault; a reader whose load then fails drops what it was told.
class Listener {
 public:
  virtual ~Listener() = default;
  // The value of the top-level entry with this key opens as a mapping (tags
  // looked through). True asks for its entries as they are read, through
  // inner_entries, before the whole top-level entry is reported.
  virtual bool wants_entries_of(const Node& top_level_key) = 0;
  // Complete entries of the mapping that wants_entries_of asked for, each
  // once, in document order. They come in runs of at most kInnerRunEntries
  // entries and about kInnerRunBytes of storage, the last run when the
  // mapping ends: the scanner and the listener each keep the caches and the
  // branch predictors warm for a run, where entries told one by one between
  // the scanner's events would have the two take turns at every entry.
  virtual void inner_entries(std::span<const Entry> entries) = 0;
  // False when the listener is done with a run's values once told of them:
  // the reader may then drop the values (they read as null in the tree and
  // in the top-level entry) and reuse their storage.
  virtual bool keeps_inner_values() const { return true; }
  // An entry of the top-level mapping.
  virtual void top_level_entry(const Entry& entry) = 0;
};

// Loads exactly one document. No document (an empty text, only comments) and
// more than one document are errors, as are repeated keys, unknown aliases,
// nesting deeper than kMaxDepth and alias expansion beyond kMaxAliasNodes
// nodes or kMaxAliasBytes bytes of text.
// A listener, if given, is told the parts of a top-level mapping as they are
// read. The stop check is asked every few thousand events; once it says yes,
// the load fails with kInterruptedProblem.
LoadResult load(std::string_view text, Listener* listener = nullptr,
                const base::StopCheck& should_stop = {});

inline constexpr std::string_view kInterruptedProblem = "reading interrupted";

inline constexpr size_t kMaxDepth = 1000;
inline constexpr size_t kMaxAliasNodes = 1000000;
// The texts of alias copies are shared in the tree, but whoever reads the
// tree makes each copy its own: a long scalar aliased a few thousand times
// would take gigabytes there.
inline constexpr size_t kMaxAliasBytes = size_t{64} << 20;

// The bounds of a run of inner entries told to a listener: at most this many
// entries, and no more once the run's storage has passed this many bytes.
inline constexpr size_t kInnerRunEntries = 32;
inline constexpr size_t kInnerRunBytes = 16 * 1024;

}  // namespace zemlor::yaml
