// Structural keys of the template are compared after full Unicode
// lower-casing; a key is lowered once and then compared against the
// lower-case ASCII names of the structure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/unicode/case.h"

namespace zemlor::ast {

class LoweredKey {
 public:
  // A short ASCII key, the common case, is lowered in place in one pass
  // without an allocation; ASCII letters are the only ASCII characters that
  // change.
  explicit LoweredKey(std::string_view key) {
    if (key.size() <= kInline) {
      unsigned char any = 0;
      for (size_t i = 0; i < key.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        any |= c;
        inline_[i] = static_cast<char>(unsigned(c - 'A') < 26u ? c + 32 : c);
      }
      if (any < 0x80) {
        view_ = std::string_view(inline_, key.size());
        return;
      }
    }
    text_ = unicode::to_lower(key);
    view_ = text_;
  }
  LoweredKey(const LoweredKey&) = delete;
  LoweredKey& operator=(const LoweredKey&) = delete;

  // Compares sizes first, unlike std::string against a C string.
  bool operator==(std::string_view name) const { return view_ == name; }
  std::string_view text() const { return view_; }

 private:
  static constexpr size_t kInline = 32;

  char inline_[kInline];
  std::string text_;
  std::string_view view_;
};

}  // namespace zemlor::ast
