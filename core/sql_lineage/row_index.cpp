#include "core/sql_lineage/internal/row_index.h"

#include <algorithm>
#include <functional>

namespace zemlor::sql_lineage {

namespace {

// The finaliser of MurmurHash3: every bit of the input moves the low bits,
// which pick the slot.
uint64_t avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

void RowIndex::insert(uint64_t hash, uint32_t row) {
  if ((count_ + 1) * 4 > slots_.size() * 3) rehash(std::max<size_t>(64, slots_.size() * 2));
  const uint32_t tag = static_cast<uint32_t>(hash);
  const size_t mask = slots_.size() - 1;
  size_t i = tag & mask;
  while (slots_[i].row != kNone) i = (i + 1) & mask;
  slots_[i] = Slot{tag, row};
  ++count_;
}

void RowIndex::rehash(size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{});
  const size_t mask = capacity - 1;
  for (const Slot& slot : old) {
    if (slot.row == kNone) continue;
    size_t i = slot.tag & mask;
    while (slots_[i].row != kNone) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

uint64_t text_key_hash(std::string_view text) {
  return avalanche(std::hash<std::string_view>{}(text));
}

uint64_t edge_key_hash(uint32_t source, uint32_t target, uint8_t relationship) {
  return avalanche((uint64_t{source} << 32 | target) ^ (relationship * 0x9E3779B97F4A7C15ull));
}

}  // namespace zemlor::sql_lineage
