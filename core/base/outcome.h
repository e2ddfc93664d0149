// A value, or why there is none. Faults in the core are values handed back
// to the caller, never exceptions; this is the shape most of them take.
#pragma once

#include <optional>
#include <string>

namespace zemlor::base {

// A value, or the error that stands in its place (an error text, unless the
// producer says otherwise).
template <class T, class E = std::string>
struct Outcome {
  std::optional<T> value;
  E error;  // set when value is absent
  bool ok() const { return value.has_value(); }
};

}  // namespace zemlor::base
