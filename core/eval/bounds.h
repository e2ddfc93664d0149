// What one evaluation may make, and how its long work learns that it should
// stop.
//
// A builtin or a `str` function can make far more than it is given: a
// replacement puts a text at every match (an empty pattern matches before
// every character), a join puts its delimiter between every two items, JSON
// writes a control character as six bytes, a split makes a value of every
// piece. Each result is held to a bound that a template's own values share,
// sized before it is made where its size can be known first (a plain
// replacement, a join, an encoded or formatted text) and checked as it grows
// where it cannot (a replacement or a split by a pattern, JSON). Past the
// bound the evaluation makes nothing more and says that the result is too
// large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/base.h"
#include "core/text/text.h"

namespace zemlor::eval {

// What a list or object weighs beyond its texts: every element and every
// entry counts this many bytes, about what it takes to hold one in the core
// and in Python, so that a split into millions of empty pieces weighs what
// it costs. A value's weight is the bytes of its texts (strings and keys)
// plus this for each element and entry: at most two million of them fit.
inline constexpr size_t kElementBytes = 128;

struct EvalBounds {
  // The heaviest result (and, for the module, the heaviest argument value).
  size_t max_bytes = text::kMaxTextBytes;
  // Asked every few thousand steps of the work that can run long (the
  // searches of the `str` functions, the walk of toJSON); once it says yes
  // the work ends without a result. Empty, nothing is asked.
  base::StopCheck should_stop;
};

// "{what} is too large: over the limit of {limit} bytes": the error of a
// value that would outgrow its bound.
std::string too_large_message(std::string_view what, size_t limit);

// Sums and products of sizes that stop at SIZE_MAX, which no bound admits.
inline size_t saturating_add(size_t a, size_t b) { return b > SIZE_MAX - a ? SIZE_MAX : a + b; }
inline size_t saturating_mul(size_t a, size_t b) { return a != 0 && b > SIZE_MAX / a ? SIZE_MAX : a * b; }

// The weight of a list of `count` texts of `text_bytes` bytes in all.
inline size_t list_weight(size_t count, size_t text_bytes) {
  return saturating_add(text_bytes, saturating_mul(count, kElementBytes));
}

}  // namespace zemlor::eval
