/*
 * Interns strs by text in an open-addressing table with linear probing. get hashes the text and
 * probes from hash & mask, returning a matching entry's str or making one, storing its text inline
 * or in long_texts_, and filling the free slot. Slots keep the full 32-bit hash, so rehash moves
 * them without touching entries, and a hash match is confirmed by comparing the texts.
 */
#include "python/shared_texts.h"

#include <algorithm>
#include <cstring>

namespace native {

namespace {

// A fast hash for short texts: whole words mixed in, then a final avalanche
// (the finaliser of MurmurHash3) so that the low bits index the table well.
uint32_t text_hash(std::string_view text) {
  // Seeding with the length keeps apart texts that differ only by trailing zero bytes, since the
  // last partial word is zero-padded.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (text.size() * 0xC2B2AE3D27D4EB4Full);
  const char* p = text.data();
  size_t n = text.size();
  auto mix_in = [&h](uint64_t word) {
    h ^= word;
    h = (h << 29 | h >> 35) * 0xBF58476D1CE4E5B9ull;
  };
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    mix_in(word);
  }
  if (n > 0) {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    mix_in(word);
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h);
}

}  // namespace

bool SharedTexts::holds(const Entry& entry, std::string_view text) const {
  if (entry.size != text.size()) return false;
  // The size picks the union member: texts of at most 16 bytes were copied into text, longer ones
  // recorded an offset.
  const char* held = text.size() <= kInlineSize ? entry.text : long_texts_.data() + entry.offset;
  return std::memcmp(held, text.data(), text.size()) == 0;
}

PyObject* SharedTexts::get(std::string_view text) {
  // Sizes or counts past 32 bits, with entry number 0 reserved, get a fresh str kept alive in
  // unshared_ and shared with nothing.
  if (text.size() > UINT32_MAX || entries_.size() >= UINT32_MAX - 1)
    return unshared_.emplace_back(new_str(text)).get();
  // Grows before probing, even for a text already held: with 768 entries in 1024 slots the next
  // get doubles to 2048, and an empty table gets 1024.
  if ((entries_.size() + 1) * 4 > slots_.size() * 3)
    rehash(std::max<size_t>(1024, slots_.size() * 2));
  uint32_t hash = text_hash(text);
  size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.entry == 0) {
      Ref object = new_str(text);
      // Taken before the append, so it is where this text will start.
      size_t offset = long_texts_.size();
      if (text.size() > kInlineSize) long_texts_.append(text);
      Entry& entry = entries_.emplace_back();
      entry.size = static_cast<uint32_t>(text.size());
      if (text.size() <= kInlineSize)
        std::memcpy(entry.text, text.data(), text.size());
      else
        entry.offset = offset;
      entry.object = std::move(object);
      // After emplace_back the size is the index plus one, the numbering Slot.entry uses.
      slot = Slot{hash, static_cast<uint32_t>(entries_.size())};
      return entry.object.get();
    }
    if (slot.hash == hash && holds(entries_[slot.entry - 1], text))
      return entries_[slot.entry - 1].object.get();
  }
}

void SharedTexts::reserve(size_t count) {
  size_t capacity = 1024;
  while (capacity * 3 < count * 4) capacity *= 2;
  // The table never shrinks.
  if (capacity > slots_.size()) rehash(capacity);
  entries_.reserve(count);
}

void SharedTexts::rehash(size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{0, 0});
  size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.entry == 0) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace native
