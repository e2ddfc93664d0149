#include "core/yaml/anchors.h"

#include <utility>

namespace zemlor::yaml {

void Anchors::make_stand_in(Node& slot, uint32_t id, int64_t role) {
  slot = Node{};
  slot.uint_value = id;
  slot.int_value = role;
}

uint32_t Anchors::open(std::string_view name) {
  uint32_t id = uint32_t(entries_.size());
  entries_.emplace_back();
  by_name_.insert_or_assign(std::string(name), id);
  return id;
}

void Anchors::close(uint32_t id, Node& slot, uint64_t size, uint32_t height) {
  Entry& entry = entries_[id];
  entry.node = std::move(slot);
  entry.size = size;
  entry.height = height;
  entry.complete = true;
  make_stand_in(slot, id, kAnchorSite);
}

const Anchors::Entry* Anchors::find(std::string_view name, uint32_t* id) const {
  auto it = by_name_.find(std::string(name));
  if (it == by_name_.end()) return nullptr;
  *id = it->second;
  return &entries_[it->second];
}

void Anchors::alias(uint32_t id, Node& slot) { make_stand_in(slot, id, kAliasUse); }

void Anchors::expand(Node& root) {
  // Pre-order, which is document order: an anchored node and everything in
  // it is back in place before any alias to it is reached, and the tree no
  // longer grows, so `site` pointers stay valid.
  std::vector<Node*> pending{&root};
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    if (is_stand_in(*node)) {
      Entry& entry = entries_[node->uint_value];
      if (node->int_value == kAliasUse) {
        // Already expanded, so there is nothing inside to visit. The site is
        // always set by now; the test only keeps a broken invariant harmless.
        if (entry.site) *node = *entry.site; else *node = Node{};
        continue;
      }
      *node = std::move(entry.node);
      entry.site = node;
    }
    switch (node->kind) {
      case NodeKind::Tagged:
      case NodeKind::Sequence:
        for (auto it = node->items.rbegin(); it != node->items.rend(); ++it) {
          pending.push_back(&*it);
        }
        break;
      case NodeKind::Mapping:
        for (auto it = node->entries.rbegin(); it != node->entries.rend(); ++it) {
          pending.push_back(&it->second);
          pending.push_back(&it->first);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace zemlor::yaml
