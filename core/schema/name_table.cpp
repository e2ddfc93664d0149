#include "core/schema/name_table.h"

#include <functional>
#include <new>

namespace zemlor::schema {

namespace {

uint64_t hash_of(std::string_view name) { return std::hash<std::string_view>{}(name); }

constexpr uint64_t kTagMask = ~uint64_t{0} << 32;

}  // namespace

size_t NameTable::scan(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return i;
  return npos;
}

size_t NameTable::probe(std::string_view name, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint64_t tag = hash & kTagMask;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    uint64_t entry = slots_[slot];
    if (entry == 0) return npos;
    size_t position = static_cast<uint32_t>(entry) - 1;
    if ((entry & kTagMask) == tag && names_[position] == name) return position;
  }
}

size_t NameTable::find(std::string_view name) const {
  return slots_.empty() ? scan(name) : probe(name, hash_of(name));
}

void NameTable::index(size_t position, uint64_t hash) {
  const size_t mask = slots_.size() - 1;
  size_t slot = hash & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = (hash & kTagMask) | static_cast<uint32_t>(position + 1);
}

void NameTable::rebuild_index(size_t capacity) {
  size_t size = 16;
  while (size < 2 * capacity) size *= 2;
  slots_.assign(size, 0);
  for (size_t i = 0; i < names_.size(); ++i) index(i, hash_of(names_[i]));
}

void NameTable::reserve(size_t count) {
  names_.reserve(count);
  if (count > kScanLimit && 2 * count > slots_.size()) rebuild_index(count);
}

std::pair<size_t, bool> NameTable::insert(std::string_view name) {
  uint64_t hash = 0;
  size_t found = npos;
  if (slots_.empty()) {
    found = scan(name);
  } else {
    hash = hash_of(name);
    found = probe(name, hash);
  }
  if (found != npos) return {found, false};
  // Positions are stored in 32 bits; no document that fits in memory holds
  // that many names in one table.
  if (names_.size() >= UINT32_MAX - 1) throw std::bad_alloc();
  names_.push_back(name);
  const size_t position = names_.size() - 1;
  if (2 * names_.size() > slots_.size() && names_.size() > kScanLimit)
    rebuild_index(names_.size());
  else if (!slots_.empty())
    index(position, hash);
  return {position, true};
}

}  // namespace zemlor::schema
