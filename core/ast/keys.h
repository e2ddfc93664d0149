// Structural keys of the template are compared after full Unicode
// lower-casing; a key is lowered once and then compared against the
// lower-case ASCII names of the structure.
#pragma once

#include <string>
#include <string_view>

#include "core/unicode/case.h"

namespace zemlor::ast {

class LoweredKey {
 public:
  explicit LoweredKey(std::string_view key) : text_(unicode::to_lower(key)) {}

  // Compares sizes first, unlike std::string against a C string.
  bool operator==(std::string_view name) const { return std::string_view(text_) == name; }
  std::string_view text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace zemlor::ast
