#include "core/schema/name_table.h"

#include <functional>
#include <new>

namespace zemlor::schema {

namespace {

size_t hash_of(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

size_t NameTable::scan(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return i;
  return npos;
}

size_t NameTable::find(std::string_view name) const {
  if (slots_.empty()) return scan(name);
  const size_t mask = slots_.size() - 1;
  for (size_t slot = hash_of(name) & mask;; slot = (slot + 1) & mask) {
    uint32_t entry = slots_[slot];
    if (entry == 0) return npos;
    if (names_[entry - 1] == name) return entry - 1;
  }
}

void NameTable::index(size_t position) {
  const size_t mask = slots_.size() - 1;
  size_t slot = hash_of(names_[position]) & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<uint32_t>(position + 1);
}

// At most half of the slots are taken, so probes stay short.
void NameTable::rebuild_index() {
  size_t size = 16;
  while (size < 2 * names_.size()) size *= 2;
  slots_.assign(size, 0);
  for (size_t i = 0; i < names_.size(); ++i) index(i);
}

std::pair<size_t, bool> NameTable::insert(std::string_view name) {
  size_t found = find(name);
  if (found != npos) return {found, false};
  // Positions are stored in 32 bits; no document that fits in memory
  // holds that many names in one table.
  if (names_.size() >= UINT32_MAX - 1) throw std::bad_alloc();
  names_.push_back(name);
  const size_t position = names_.size() - 1;
  if (names_.size() > kScanLimit) {
    if (2 * names_.size() > slots_.size())
      rebuild_index();
    else
      index(position);
  }
  return {position, true};
}

}  // namespace zemlor::schema
