// Structural keys of the template are compared after full Unicode
// lower-casing; a key is lowered once and then compared against the
// lower-case ASCII names of the structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/unicode/case.h"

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
  bool lower_ascii(std::string_view key) {
    uint64_t words[kInline / 8] = {};
    std::memcpy(words, key.data(), key.size());
    uint64_t any = 0;
    for (uint64_t& word : words) {
      any |= word;
      // 0x80 in each byte from 'A' to 'Z', while every byte is ASCII.
      const uint64_t upper =
          (word + kEach * (0x80 - 'A')) & ~(word + kEach * (0x80 - 'Z' - 1)) & kEach * 0x80;
      word |= upper >> 2;  // 'A' + 0x20 is 'a'
    }
    std::memcpy(inline_, words, kInline);
    return (any & kEach * 0x80) == 0;
  }

  char inline_[kInline];
  std::string text_;
  std::string_view view_;
};

}  // namespace zemlor::ast
