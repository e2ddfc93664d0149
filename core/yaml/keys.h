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
  // has an equal key.
  bool add_last(Entries entries);

 private:
  static constexpr size_t kLinearLimit = 8;
  void insert(uint64_t hash, uint32_t index);
  void grow();

  std::vector<uint64_t> hashes_;  // per entry, once the index is in use
  std::vector<uint32_t> slots_;   // entry index + 1; 0 for a free slot
};

}  // namespace zemlor::yaml
