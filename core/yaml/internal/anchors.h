// Anchors and aliases of one document.
//
// Tree nodes do not move once their collection is complete, so an anchored
// node is recorded when it is complete, and an alias to it becomes a copy of
// it with children of its own, made right away.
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
  struct Anchored {
    Node node;            // the anchored node once it is complete
    uint64_t size = 0;    // nodes it holds, counting itself and alias copies
    uint64_t bytes = 0;   // bytes of the string texts it holds, alias copies included
    uint32_t height = 0;  // collections nested in it, itself included
    bool complete = false;
  };

  // A node with this anchor starts; the name now refers to it, though it
  // cannot be used before it is complete.
  uint32_t open(std::string_view name);
  // The anchored node is complete.
  void close(uint32_t id, const Node& node, uint64_t size, uint64_t bytes, uint32_t height);
  // The anchored node an alias names, or nullptr for an unknown anchor.
  const Anchored* find(std::string_view name) const;
  // How many anchors were opened so far, and how many of their nodes are
  // not complete yet.
  size_t count() const { return entries_.size(); }
  size_t incomplete() const { return incomplete_; }

 private:
  std::vector<Anchored> entries_;
  std::unordered_map<std::string, uint32_t> by_name_;
  size_t incomplete_ = 0;
};

// A copy of `node` whose collections and tag boxes are new, in `arena`; texts
// are shared.
Node copy_tree(const Node& node, Arena& arena);

}  // namespace zemlor::yaml
