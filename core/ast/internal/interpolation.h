// Interpolated strings: literal text and `${...}` references.
//
// "$$" stands for one "$"; "${" opens a reference (core/ast/property.h); a
// "$" before anything else is itself. A fault in a reference pushes one error
// and ends the parse of that string; what was read before the faulty "${"
// survives.
#pragma once

#include <cstring>
#include <string_view>
#include <vector>

#include "core/ast/model.h"
#include "core/diag/diag.h"

namespace zemlor::ast {

// True when the text holds a "${" that is not escaped by a preceding "$"
// (scanning from the left, "$$" skips both bytes). Inlined: every string
// value passes through it, and most hold no "$" at all.
inline bool has_interpolation(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p + 1 < end) {
    const void* dollar = std::memchr(p, '$', static_cast<size_t>(end - p - 1));
    if (dollar == nullptr) return false;
    p = static_cast<const char*>(dollar);
    if (p[1] == '{') return true;
    p += p[1] == '$' ? 2 : 1;
  }
  return false;
}

// Splits the text into parts: each reference with the literal text before it,
// then the trailing literal text when it is not empty.
std::vector<InterpolationPart> parse_interpolation(std::string_view text, diag::Diagnostics& diags);

// What parse_interpolation's parts would be, with the same diagnostics, for
// a reader that keeps no parts: how many, whether the first has an empty
// text, whether the last has a path.
struct InterpolationShape {
  size_t parts = 0;
  bool first_text_empty = false;
  bool last_has_path = false;
};
InterpolationShape check_interpolation(std::string_view text, diag::Diagnostics& diags);

// An error with the message and no detail.
void push_interpolation_error(diag::Diagnostics& diags, std::string_view message);

}  // namespace zemlor::ast
