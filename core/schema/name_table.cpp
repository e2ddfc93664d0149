#include "core/schema/name_table.h"

#include <cstring>
#include <new>

namespace zemlor::schema {

namespace {

// Names are short (property names, type tokens): they are hashed a word at
// a time, each step a 64 by 64 bit product folded to 64 bits, whose high and
// low halves both mix every input bit, as the slot (low bits) and the tag
// (high bits) need.
uint64_t fold(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

uint64_t word_at(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The bytes of a text of at most eight, in one word: two four-byte loads
// that overlap when fewer, or the first, middle and last byte. The length
// is hashed beside it.
uint64_t short_word(const char* p, size_t n) {
  if (n >= 4) {
    uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return (uint64_t{high} << 32) | low;
  }
  if (n == 0) return 0;
  const auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
  return (byte(0) << 16) | (byte(n >> 1) << 8) | byte(n - 1);
}

uint64_t hash_of(std::string_view name) {
  constexpr uint64_t kOdd1 = 0xa0761d6478bd642full, kOdd2 = 0xe7037ed1a0b428dbull;
  const char* p = name.data();
  size_t n = name.size();
  uint64_t h = fold(n ^ kOdd1, kOdd2);
  for (; n > 16; p += 16, n -= 16) h = fold(word_at(p) ^ kOdd1 ^ h, word_at(p + 8) ^ kOdd2);
  // The last sixteen bytes or fewer: two words that overlap when fewer.
  const uint64_t a = n >= 8 ? word_at(p) : short_word(p, n);
  const uint64_t b = n > 8 ? word_at(p + n - 8) : 0;
  return fold(a ^ kOdd1 ^ h, b ^ kOdd2 ^ (h >> 32));
}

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
  if (slots_.empty()) {
    const size_t found = scan(name);
    if (found != npos) return {found, false};
    append(name);
    if (names_.size() > kScanLimit) rebuild_index(names_.size());
    return {names_.size() - 1, true};
  }
  // One walk finds the name or the empty slot where it goes.
  const uint64_t hash = hash_of(name);
  const size_t mask = slots_.size() - 1;
  const uint64_t tag = hash & kTagMask;
  size_t slot = hash & mask;
  for (;; slot = (slot + 1) & mask) {
    const uint64_t entry = slots_[slot];
    if (entry == 0) break;
    const size_t position = static_cast<uint32_t>(entry) - 1;
    if ((entry & kTagMask) == tag && names_[position] == name) return {position, false};
  }
  append(name);
  const size_t position = names_.size() - 1;
  if (2 * names_.size() > slots_.size())
    rebuild_index(names_.size());
  else
    slots_[slot] = tag | static_cast<uint32_t>(position + 1);
  return {position, true};
}

void NameTable::append(std::string_view name) {
  // Positions are stored in 32 bits; no document that fits in memory holds
  // that many names in one table.
  if (names_.size() >= UINT32_MAX - 1) throw std::bad_alloc();
  names_.push_back(name);
}

}  // namespace zemlor::schema
