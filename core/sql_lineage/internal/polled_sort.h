// Sorts that a stop check can end halfway: the builder orders up to millions
// of ids and edges at its end, seconds of work on a slow machine, and
// std::sort cannot be left before it is done. Each counts one step of the
// poll for every item it moves, and gives false once the poll says stop,
// leaving the items in no particular order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "core/base/base.h"

namespace zemlor::sql_lineage {

// By `less` (items that tie end in no fixed order): a merge sort from short
// runs up, each pass through a buffer of the same size.
template <class T, class Less>
bool sort_polled(std::span<T> items, Less less, base::StopPoll& poll) {
  constexpr size_t kRun = 32;
  const size_t n = items.size();
  auto placed = [&poll](size_t count) {
    for (size_t i = 0; i < count; ++i)
      if (poll.step()) return false;
    return true;
  };
  for (size_t begin = 0; begin < n; begin += kRun) {
    const size_t end = std::min(n, begin + kRun);
    std::sort(items.begin() + begin, items.begin() + end, less);
    if (!placed(end - begin)) return false;
  }
  if (n <= kRun) return true;
  std::vector<T> buffer(n);
  std::span<T> from = items;
  std::span<T> to = buffer;
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t begin = 0; begin < n; begin += 2 * width) {
      const size_t middle = std::min(n, begin + width);
      const size_t end = std::min(n, begin + 2 * width);
      size_t left = begin, right = middle, out = begin;
      while (left < middle && right < end) {
        to[out++] = std::move(less(from[right], from[left]) ? from[right++] : from[left++]);
        if (poll.step()) return false;
      }
      if (!placed(middle - left + end - right)) return false;
      out = std::move(from.begin() + left, from.begin() + middle, to.begin() + out) - to.begin();
      std::move(from.begin() + right, from.begin() + end, to.begin() + out);
    }
    std::swap(from, to);
  }
  if (from.data() != items.data()) std::move(from.begin(), from.end(), items.begin());
  return true;
}

// Stably by `bucket(item)`, an integer below `buckets`: a counting sort, two
// passes over the items whatever their number.
template <class T, class Bucket>
bool counting_sort_polled(std::vector<T>& items, size_t buckets, Bucket bucket,
                          base::StopPoll& poll) {
  std::vector<size_t> start(buckets + 1, 0);
  for (const T& item : items) {
    ++start[bucket(item) + 1];
    if (poll.step()) return false;
  }
  for (size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  std::vector<T> sorted(items.size());
  for (T& item : items) {
    sorted[start[bucket(item)]++] = std::move(item);
    if (poll.step()) return false;
  }
  items.swap(sorted);
  return true;
}

}  // namespace zemlor::sql_lineage
