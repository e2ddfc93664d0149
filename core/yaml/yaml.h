// The YAML reader: one document of text into an ordered value tree.
//
// libyaml's event parser does the scanning; the composer on top of it builds
// the tree, resolves plain scalars by the template language's rules (YAML 1.2
// core with the exceptions the language pins: 0123 stays a string, only six
// boolean spellings, .inf/.nan floats), refuses repeated mapping keys, copies
// aliases and keeps tags as wrappers that readers look through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  Tagged,   // `tag` holds the tag, `items[0]` the tagged value
};

struct Node {
  NodeKind kind = NodeKind::Null;
  bool bool_value = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double float_value = 0.0;
  std::string text;                            // String value, or the tag of Tagged
  std::vector<Node> items;                     // Sequence items; Tagged: one inner node
  std::vector<std::pair<Node, Node>> entries;  // Mapping entries in document order
  uint32_t line = 0;                           // 1-based position of the node's start
  uint32_t column = 0;

  // The value inside any number of tags.
  const Node& untagged() const {
    const Node* n = this;
    while (n->kind == NodeKind::Tagged) n = &n->items.front();
    return *n;
  }
  bool is_string() const { return untagged().kind == NodeKind::String; }
  bool is_mapping() const { return untagged().kind == NodeKind::Mapping; }
  bool is_sequence() const { return untagged().kind == NodeKind::Sequence; }
};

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
  bool ok() const { return document.has_value(); }
};

// Loads exactly one document. No document (an empty text, only comments) and
// more than one document are errors, as are repeated keys, unknown aliases,
// nesting deeper than kMaxDepth and alias expansion beyond kMaxAliasNodes.
LoadResult load(std::string_view text);

inline constexpr size_t kMaxDepth = 1000;
inline constexpr size_t kMaxAliasNodes = 1000000;

}  // namespace zemlor::yaml
