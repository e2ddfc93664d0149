#include "core/text/search.h"

#include <cstring>

namespace zemlor::text {

namespace {

// A needle this short is sought by the library's search, whose work is at
// most its length at every position.
constexpr size_t kShortNeedle = 8;

}  // namespace

TextSearch::TextSearch(std::string_view needle) : needle_(needle) {
  if (needle.size() <= kShortNeedle) return;
  border_.assign(needle.size(), 0);
  for (size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border_[k - 1];
    if (needle[i] == needle[k]) ++k;
    border_[i] = k;
  }
}

// Knuth, Morris and Pratt's search; while nothing of the needle matches, the
// next place its first byte occurs is found by memchr.
size_t TextSearch::find(std::string_view haystack, size_t from) const {
  if (from > haystack.size()) return std::string_view::npos;
  if (needle_.size() <= kShortNeedle) return haystack.find(needle_, from);
  const char* text = haystack.data();
  const size_t n = haystack.size();
  size_t matched = 0;
  for (size_t i = from; i < n;) {
    if (matched == 0) {
      const void* next = std::memchr(text + i, needle_[0], n - i);
      if (!next) return std::string_view::npos;
      i = static_cast<size_t>(static_cast<const char*>(next) - text);
    }
    if (text[i] == needle_[matched]) {
      ++i;
      if (++matched == needle_.size()) return i - matched;
    } else if (matched == 0) {
      ++i;
    } else {
      matched = border_[matched - 1];
    }
  }
  return std::string_view::npos;
}

}  // namespace zemlor::text
