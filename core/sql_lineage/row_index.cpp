/*
 * An open-addressing index from hashes to row numbers. Each slot holds a 32-bit tag taken from the
 * hash and the row, collisions probe linearly, and the table grows before it passes three quarters
 * full.
 */
#include "core/sql_lineage/internal/row_index.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace zemlor::sql_lineage {

void RowIndex::insert(uint64_t hash, uint32_t row) {
  // Capacity starts at 64 and doubles, staying a power of two for free_slot's mask. For example,
  // with 64 slots the 49th insert gives 49*4=196 > 192, so the table grows to 128.
  if ((count_ + 1) * 4 > slots_.size() * 3) rehash(std::max<size_t>(64, slots_.size() * 2));
  const uint32_t tag = static_cast<uint32_t>(hash);
  slots_[free_slot(tag)] = Slot{tag, row};
  ++count_;
}

size_t RowIndex::free_slot(uint32_t tag) const {
  const size_t mask = slots_.size() - 1;
  size_t i = tag & mask;
  while (slots_[i].row != kNone) i = (i + 1) & mask;
  return i;
}

void RowIndex::rehash(size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{});
  for (const Slot& slot : old)
    if (slot.row != kNone) slots_[free_slot(slot.tag)] = slot;
}

uint64_t text_key_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

uint64_t edge_key_hash(uint32_t source, uint32_t target, uint8_t relationship) {
  // The key's bytes through the library's hash of texts, which moves the
  // slot for any bit that changes; integers it hashes to themselves.
  char bytes[2 * sizeof(uint32_t) + 1];
  std::memcpy(bytes, &source, sizeof source);
  std::memcpy(bytes + sizeof source, &target, sizeof target);
  bytes[sizeof bytes - 1] = static_cast<char>(relationship);
  return std::hash<std::string_view>{}(std::string_view(bytes, sizeof bytes));
}

}  // namespace zemlor::sql_lineage
