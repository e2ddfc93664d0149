// Anchors and aliases of one document.
//
// Copying an anchored value at every alias while the tree is still growing
// would copy it again for each enclosing anchor, and a completed node cannot
// be pointed at while its parent vectors may still reallocate. So the composer
// moves each anchored node into this table when it is complete and leaves a
// stand-in in the tree; an alias also gets a stand-in. Once the document is
// complete, expand() walks the tree in document order, puts every anchored
// node back and turns each alias into a copy of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/yaml/yaml.h"

namespace zemlor::yaml {

class Anchors {
 public:
  struct Entry {
    Node node;            // the anchored node, until expand() puts it back
    uint64_t size = 0;    // nodes it holds, counting itself and alias copies
    uint32_t height = 0;  // collections nested in it, itself included
    bool complete = false;
    Node* site = nullptr;  // where expand() put it back
  };

  // A node with this anchor starts; the name now refers to it, though it
  // cannot be used before it is complete.
  uint32_t open(std::string_view name);
  // The anchored node at `slot` is complete: it moves into the table and
  // `slot` becomes its stand-in.
  void close(uint32_t id, Node& slot, uint64_t size, uint32_t height);
  // The entry an alias names, or nullptr for an unknown anchor.
  const Entry* find(std::string_view name, uint32_t* id) const;
  // Makes `slot` the stand-in of an alias to entry `id`.
  void alias(uint32_t id, Node& slot);

  // The node a stand-in holds the place of; any other node itself.
  const Node& resolve(const Node& node) const {
    return is_stand_in(node) ? entries_[node.uint_value].node : node;
  }
  bool empty() const { return entries_.empty(); }

  // Replaces every stand-in under root by the node it stands for.
  void expand(Node& root);

 private:
  // Real nodes always carry a 1-based line; a stand-in has line 0, the entry
  // index in uint_value and its role in int_value.
  static constexpr int64_t kAnchorSite = 1;
  static constexpr int64_t kAliasUse = 2;
  static bool is_stand_in(const Node& node) { return node.line == 0 && node.int_value != 0; }
  static void make_stand_in(Node& slot, uint32_t id, int64_t role);

  std::vector<Entry> entries_;
  std::unordered_map<std::string, uint32_t> by_name_;
};

}  // namespace zemlor::yaml
