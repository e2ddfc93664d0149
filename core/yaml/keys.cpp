#include "core/yaml/internal/keys.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace zemlor::yaml {
namespace {

uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

uint64_t combine(uint64_t seed, uint64_t value) {
  return mix(seed ^ (value + 0x9e3779b97f4a7c15ULL));
}

uint64_t float_hash(double value) {
  if (value == 0) return 0;  // 0.0 and -0.0 are equal
  if (std::isnan(value)) return 1;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

namespace {

// The node's kind, scalar value and number of children, without the
// children themselves.
bool shallow_equal(const Node& a, const Node& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case NodeKind::Null: return true;
    case NodeKind::Bool: return a.bool_value == b.bool_value;
    case NodeKind::Int: return a.int_value == b.int_value;
    case NodeKind::UInt: return a.uint_value == b.uint_value;
    case NodeKind::Float:
      return a.float_value == b.float_value ||
             (std::isnan(a.float_value) && std::isnan(b.float_value));
    case NodeKind::String: return a.text() == b.text();
    case NodeKind::Sequence: return a.items().size() == b.items().size();
    case NodeKind::Mapping: return a.entries().size() == b.entries().size();
    case NodeKind::Tagged: break;  // callers look through tags
  }
  return false;
}

uint64_t shallow_hash(const Node& n) {
  uint64_t h = uint64_t(n.kind) + 1;
  switch (n.kind) {
    case NodeKind::Null: return h;
    case NodeKind::Bool: return combine(h, n.bool_value);
    case NodeKind::Int: return combine(h, uint64_t(n.int_value));
    case NodeKind::UInt: return combine(h, n.uint_value);
    case NodeKind::Float: return combine(h, float_hash(n.float_value));
    case NodeKind::String: return combine(h, std::hash<std::string_view>{}(n.text()));
    case NodeKind::Sequence: return combine(h, n.items().size());
    case NodeKind::Mapping: return combine(h, n.entries().size());
    case NodeKind::Tagged: break;
  }
  return h;
}

// The children of a collection, in document order (a mapping's key before
// its value), for a walk that takes them from the back of `pending`.
void push_children(const Node& n, std::vector<const Node*>& pending) {
  if (n.kind == NodeKind::Sequence) {
    std::span<const Node> items = n.items();
    for (size_t i = items.size(); i-- > 0;) pending.push_back(&items[i]);
  } else if (n.kind == NodeKind::Mapping) {
    std::span<const Entry> entries = n.entries();
    for (size_t i = entries.size(); i-- > 0;) {
      pending.push_back(&entries[i].value);
      pending.push_back(&entries[i].key);
    }
  }
}

}  // namespace

// Both walks keep the nodes still to visit on a list of their own, so a
// deeply nested key costs heap and not the thread's stack. Scalar keys, the
// usual ones, never fill the list.
bool keys_equal(const Node& a, const Node& b) {
  std::vector<const Node*> left;
  std::vector<const Node*> right;
  const Node* x = &a;
  const Node* y = &b;
  for (;;) {
    const Node& u = x->untagged();
    const Node& v = y->untagged();
    if (!shallow_equal(u, v)) return false;
    push_children(u, left);
    push_children(v, right);
    if (left.empty()) return true;
    x = left.back();
    y = right.back();
    left.pop_back();
    right.pop_back();
  }
}

// A pre-order fold of the shallow hashes: with the numbers of children in
// it, the sequence of visits determines the tree.
uint64_t key_hash(const Node& key) {
  std::vector<const Node*> pending;
  uint64_t h = 0;
  const Node* next = &key;
  for (;;) {
    const Node& n = next->untagged();
    h = combine(h, shallow_hash(n));
    push_children(n, pending);
    if (pending.empty()) return mix(h);
    next = pending.back();
    pending.pop_back();
  }
}

bool KeySet::add_indexed(Entries entries) {
  const size_t last = entries.size() - 1;
  const Node& key = entries[last].key;
  if (hashes_.empty()) {
    hashes_.reserve(2 * kLinearLimit);
    for (size_t i = 0; i < last; ++i) hashes_.push_back(key_hash(entries[i].key));
    slots_.assign(4 * kLinearLimit, 0);
    for (size_t i = 0; i < last; ++i) insert(hashes_[i], uint32_t(i));
  }
  const uint64_t hash = key_hash(key);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
    uint32_t other = slots_[i] - 1;
    if (hashes_[other] == hash && same_key(entries[other].key, key)) return false;
  }
  hashes_.push_back(hash);
  if (2 * hashes_.size() > slots_.size()) {
    grow();
  } else {
    insert(hash, uint32_t(last));
  }
  return true;
}

void KeySet::insert(uint64_t hash, uint32_t index) {
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = index + 1;
}

void KeySet::grow() {
  slots_.assign(slots_.size() * 2, 0);
  for (size_t i = 0; i < hashes_.size(); ++i) insert(hashes_[i], uint32_t(i));
}

}  // namespace zemlor::yaml
