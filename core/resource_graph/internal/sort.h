// The sort of the build's largest lists (a million ids or nodes take a
// second to sort) in pieces that a stop check can end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/resource_graph/bounds.h"

namespace zemlor::resource_graph {

// Sorts the items stably by `less`: runs of a few thousand are sorted, then
// merged in pairs, level by level, each run and each merge counted as the
// steps of the items it moves, so Ctrl-C ends the sort within milliseconds.
// Stopped, the items are in no useful order and the build drops them.
// Without bounds nothing is asked.
template <class T, class Less>
void stoppable_sort(std::vector<T>& items, Less less, GraphBounds* bounds) {
  auto stopping = [&](size_t steps) { return bounds && bounds->stopping(steps); };
  constexpr size_t kRun = 4096;
  const size_t n = items.size();
  for (size_t lo = 0; lo < n; lo += kRun) {
    const size_t hi = std::min(n, lo + kRun);
    std::stable_sort(items.begin() + lo, items.begin() + hi, less);
    if (stopping(hi - lo)) return;
  }
  if (n <= kRun) return;
  std::vector<T> merged(n);
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(n, lo + width);
      const size_t hi = std::min(n, lo + 2 * width);
      std::merge(items.begin() + lo, items.begin() + mid, items.begin() + mid, items.begin() + hi,
                 merged.begin() + lo, less);
      if (stopping(hi - lo)) return;
    }
    items.swap(merged);
  }
}

}  // namespace zemlor::resource_graph
