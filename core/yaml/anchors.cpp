/*
 * Keeps the values of YAML anchors by id and by name, and deep-copies node trees into an arena.
 * open creates the entry and binds the name before the anchored value is parsed, and close fills
 * it in afterwards. find therefore sees an anchor while its value is still open, and can tell by
 * its complete flag. copy_tree gives a node and everything beneath it new collection storage in
 * the given arena.
 */
#include "core/yaml/internal/anchors.h"

#include <memory>
#include <new>
#include <span>
#include <vector>

namespace zemlor::yaml {

// The id is the entry's index. insert_or_assign rebinds a reused name to the newest entry, while
// older entries stay reachable by id.
uint32_t Anchors::open(std::string_view name) {
  uint32_t id = uint32_t(entries_.size());
  entries_.emplace_back();
  ++incomplete_;
  by_name_.insert_or_assign(std::string(name), id);
  return id;
}

// The id must come from open. Once closed, the entry counts as complete and the number of open
// entries drops by one.
void Anchors::close(uint32_t id, const Node& node, uint64_t size, uint64_t bytes, uint32_t height) {
  Anchored& entry = entries_[id];
  entry.node = node;
  entry.size = size;
  entry.bytes = bytes;
  entry.height = height;
  entry.complete = true;
  --incomplete_;
}

const Anchors::Anchored* Anchors::find(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  // Returns an entry still being parsed too; its complete flag is then false.
  return it == by_name_.end() ? nullptr : &entries_[it->second];
}

// The copy's collections are filled from a list of the nodes still to get
// children of their own, so a deep value costs heap and not the stack.
Node copy_tree(const Node& node, Arena& arena) {
  // Scalars and the other leaf kinds come back as a plain copy of the node, with no arena storage.
  Node root = node;
  if (root.kind != NodeKind::Sequence && root.kind != NodeKind::Mapping &&
      root.kind != NodeKind::Tagged)
    return root;
  // Each pending node has already been copied, but its children still point at the original's.
  std::vector<Node*> pending{&root};
  while (!pending.empty()) {
    Node& copy = *pending.back();
    pending.pop_back();
    // `copy` still points at the original's children; it gets new ones.
    switch (copy.kind) {
      case NodeKind::Sequence: {
        std::span<const Node> items = copy.items();
        Node* data = arena.allocate<Node>(items.size());
        // The children are copied shallowly and then queued. A sequence of three mappings thus
        // queues three copies, and each later gets an entries array of its own.
        std::uninitialized_copy(items.begin(), items.end(), data);
        copy.items_ = data;
        for (size_t i = 0; i < items.size(); ++i) pending.push_back(&data[i]);
        break;
      }
      case NodeKind::Mapping: {
        std::span<const Entry> entries = copy.entries();
        Entry* data = arena.allocate<Entry>(entries.size());
        std::uninitialized_copy(entries.begin(), entries.end(), data);
        copy.entries_ = data;
        for (size_t i = 0; i < entries.size(); ++i) {
          // Keys are queued as well as values, since a key can be a collection too.
          pending.push_back(&data[i].key);
          pending.push_back(&data[i].value);
        }
        break;
      }
      case NodeKind::Tagged: {
        TaggedValue* box = arena.allocate<TaggedValue>(1);
        // The box is built in arena storage. Its inner node is queued to get children of its own.
        new (box) TaggedValue{copy.inner(), copy.tag()};
        copy.tagged_ = box;
        pending.push_back(&box->inner);
        break;
      }
      default:
        break;
    }
  }
  return root;
}

}  // namespace zemlor::yaml
