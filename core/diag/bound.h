// An amount of work or text that one build may spend, with the warning that
// announces the bound. It lives beside the diagnostics rather than in the
// ground because reaching it is itself a finding: the first refusal appends
// its warning to the caller's list, so every producer that bounds what a
// short input can multiply (the resource graph, the lineage) says so in the
// same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/diag/diagnostic.h"

namespace zemlor::diag {

// Once a request is refused every later one is too, so what is left out is
// everything past one point.
class Bound {
 public:
  Bound(size_t limit, std::string message, std::string detail)
      : limit_(limit), left_(limit), message_(std::move(message)), detail_(std::move(detail)) {}
  // The bound whose warning reads "{what} exceeds {limit} {past}": what is
  // counted, then the unit it is counted in and what the build does past it.
  static Bound exceeding(size_t limit, std::string_view what, std::string_view past,
                         std::string detail);

  // Spends n when it fits and says whether it did; the first refusal appends
  // the bound's warning.
  bool spend(size_t n, Diagnostics& diags);
  bool reached() const { return reached_; }
  size_t spent() const { return limit_ - left_; }

 private:
  size_t limit_;
  size_t left_;
  bool reached_ = false;
  std::string message_;
  std::string detail_;
};

}  // namespace zemlor::diag
