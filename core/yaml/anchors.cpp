#include "core/yaml/anchors.h"

#include <new>

namespace zemlor::yaml {

uint32_t Anchors::open(std::string_view name) {
  uint32_t id = uint32_t(entries_.size());
  entries_.emplace_back();
  by_name_.insert_or_assign(std::string(name), id);
  return id;
}

void Anchors::close(uint32_t id, const Node& node, uint64_t size, uint32_t height) {
  Anchored& entry = entries_[id];
  entry.node = node;
  entry.size = size;
  entry.height = height;
  entry.complete = true;
}

const Anchors::Anchored* Anchors::find(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? nullptr : &entries_[it->second];
}

Node copy_tree(const Node& node, Arena& arena) {
  Node copy = node;
  switch (node.kind) {
    case NodeKind::Sequence: {
      std::span<const Node> items = node.items();
      Node* data = arena.allocate<Node>(items.size());
      for (size_t i = 0; i < items.size(); ++i) new (&data[i]) Node(copy_tree(items[i], arena));
      copy.items_ = data;
      break;
    }
    case NodeKind::Mapping: {
      std::span<const Entry> entries = node.entries();
      Entry* data = arena.allocate<Entry>(entries.size());
      for (size_t i = 0; i < entries.size(); ++i) {
        new (&data[i]) Entry{copy_tree(entries[i].key, arena), copy_tree(entries[i].value, arena)};
      }
      copy.entries_ = data;
      break;
    }
    case NodeKind::Tagged: {
      TaggedValue* box = arena.allocate<TaggedValue>(1);
      new (box) TaggedValue{copy_tree(node.inner(), arena), node.tag()};
      copy.tagged_ = box;
      break;
    }
    default:
      break;
  }
  return copy;
}

}  // namespace zemlor::yaml
