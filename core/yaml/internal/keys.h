// Equality of mapping keys and the search for a repeated key.
//
// Keys are compared as resolved values, looking through tags: the
// string "1" and the integer 1 differ, `a` and `!t a` are the same key.
// Sequences and mappings compare item by item (entries in document order), so
// they can be keys too; floats compare by value, with every NaN equal to
// every other.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/yaml/yaml.h"

namespace zemlor::yaml {

bool keys_equal(const Node& a, const Node& b);
uint64_t key_hash(const Node& key);

// The keys of one mapping while it is being composed. Small mappings are
// searched linearly; past a handful of keys a hash index takes over, so a
// mapping of many thousand entries stays linear.
class KeySet {
 public:
  using Entries = std::span<const Entry>;

  // The key of the last of the mapping's `entries` has just been composed.
  // True when it is new (it is then recorded), false when an earlier entry
  // has an equal key. Inlined into the composer: most mappings are small,
  // and their search is a few comparisons.
  bool add_last(Entries entries) {
    const size_t last = entries.size() - 1;
    if (last >= kLinearLimit) return add_indexed(entries);
    const Node& key = entries[last].key;
    for (size_t i = 0; i < last; ++i) {
      if (same_key(entries[i].key, key)) return false;
    }
    return true;
  }

 private:
  static constexpr size_t kLinearLimit = 8;

  // Most keys are strings without a tag, compared here without the walk, and
  // most of those differ in length.
  static bool same_key(const Node& a, const Node& b) {
    if (a.kind == NodeKind::String && b.kind == NodeKind::String) {
      return a.size_ == b.size_ && a.text() == b.text();
    }
    return keys_equal(a, b);
  }
  // add_last past the linear search, through the hash index.
  bool add_indexed(Entries entries);
  void insert(uint64_t hash, uint32_t index);
  void grow();

  std::vector<uint64_t> hashes_;  // per entry, once the index is in use
  std::vector<uint32_t> slots_;   // entry index + 1; 0 for a free slot
};

}  // namespace zemlor::yaml
