// Structural keys of the template are compared after full Unicode
// lower-casing; a key is lowered once and then compared against the
// lower-case ASCII names of the structure.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/unicode/unicode.h"

namespace zemlor::ast {

class LoweredKey {
 public:
  // A short ASCII key, the common case, is lowered in place without an
  // allocation, eight bytes a step; ASCII letters are the only ASCII
  // characters that change.
  explicit LoweredKey(std::string_view key) {
    if (key.size() <= kInline && lower_ascii(key)) {
      view_ = std::string_view(inline_, key.size());
      return;
    }
    text_ = unicode::to_lower(key);
    view_ = text_;
  }
  LoweredKey(const LoweredKey&) = delete;
  LoweredKey& operator=(const LoweredKey&) = delete;

  // Compares sizes first, unlike std::string against a C string; inlined, so
  // that a name's known length makes the comparison a few instructions.
  [[gnu::always_inline]] bool operator==(std::string_view name) const {
    return view_.size() == name.size() && std::memcmp(view_.data(), name.data(), name.size()) == 0;
  }
  std::string_view text() const { return view_; }

 private:
  static constexpr size_t kInline = 32;
  static constexpr uint64_t kEach = 0x0101010101010101ULL;

  // Lowers the key into inline_; false when it holds a byte outside ASCII.
  // Most keys have at most 16 bytes: one word, or two that may overlap, read
  // and written without a call.
  bool lower_ascii(std::string_view key) {
    const size_t n = key.size();
    if (n > 16) return lower_ascii_words(key);
    if (n <= 8) {
      const uint64_t word = short_word(key);
      const uint64_t lowered = lower_word(word);
      std::memcpy(inline_, &lowered, 8);
      return (word & kEach * 0x80) == 0;
    }
    uint64_t first, last;
    std::memcpy(&first, key.data(), 8);
    std::memcpy(&last, key.data() + n - 8, 8);
    const uint64_t any = first | last;
    first = lower_word(first);
    last = lower_word(last);
    std::memcpy(inline_, &first, 8);
    std::memcpy(inline_ + n - 8, &last, 8);
    return (any & kEach * 0x80) == 0;
  }
  // The bytes of a key of at most eight, in memory order, zero above.
  static uint64_t short_word(std::string_view key) {
    const size_t n = key.size();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(key.data());
    if constexpr (std::endian::native != std::endian::little) {
      uint64_t word = 0;
      std::memcpy(&word, p, n);
      return word;
    }
    if (n == 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      return word;
    }
    if (n >= 4) {
      uint32_t low, high;
      std::memcpy(&low, p, 4);
      std::memcpy(&high, p + n - 4, 4);
      return uint64_t(low) | uint64_t(high) << (8 * (n - 4));
    }
    if (n == 0) return 0;
    return uint64_t(p[0]) | uint64_t(p[n / 2]) << (8 * (n / 2)) |
           uint64_t(p[n - 1]) << (8 * (n - 1));
  }
  bool lower_ascii_words(std::string_view key) {
    uint64_t words[kInline / 8] = {};
    std::memcpy(words, key.data(), key.size());
    uint64_t any = 0;
    for (uint64_t& word : words) {
      any |= word;
      word = lower_word(word);
    }
    std::memcpy(inline_, words, kInline);
    return (any & kEach * 0x80) == 0;
  }
  // The word with 'A' to 'Z' lowered, while every byte is ASCII.
  static uint64_t lower_word(uint64_t word) {
    // 0x80 in each byte from 'A' to 'Z'.
    const uint64_t upper =
        (word + kEach * (0x80 - 'A')) & ~(word + kEach * (0x80 - 'Z' - 1)) & kEach * 0x80;
    return word | upper >> 2;  // 'A' + 0x20 is 'a'
  }

  char inline_[kInline];
  std::string text_;
  std::string_view view_;
};

}  // namespace zemlor::ast
