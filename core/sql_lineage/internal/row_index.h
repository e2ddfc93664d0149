// An index of the rows of a table kept elsewhere, numbered from 0, by a key
// the table knows: how the builder finds a row by its id or its edge key
// without an ordered map, whose every step compares texts that share long
// prefixes ("bq://{project}/{dataset}/...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zemlor::sql_lineage {

// Open addressing over a power-of-two array of slots, at most three quarters
// full, each slot a row's number and 32 bits of its key's hash. The index
// never sees a key: the caller hashes it and says whether a row holds it, so
// a slot takes eight bytes, some eleven to sixteen for each row entered.
class RowIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The row entered under `hash` for which `holds(row)` is true; kNone when
  // there is none.
  template <class Holds>
  uint32_t find(uint64_t hash, Holds&& holds) const {
    if (slots_.empty()) return kNone;
    const uint32_t tag = static_cast<uint32_t>(hash);
    const size_t mask = slots_.size() - 1;
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.row == kNone) return kNone;
      if (slot.tag == tag && holds(slot.row)) return slot.row;
    }
  }

  // Enters a row whose key find() does not know.
  void insert(uint64_t hash, uint32_t row);

 private:
  struct Slot {
    uint32_t tag = 0;
    uint32_t row = kNone;
  };

  // Where the probe for `tag` meets the first free slot.
  size_t free_slot(uint32_t tag) const;
  void rehash(size_t capacity);

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// The hash of an id's text, and that of an edge key (its ids' numbers and
// its relationship).
uint64_t text_key_hash(std::string_view text);
uint64_t edge_key_hash(uint32_t source, uint32_t target, uint8_t relationship);

}  // namespace zemlor::sql_lineage
