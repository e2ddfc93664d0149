// Searching a text for a text, in time linear in both whatever they hold:
// a plain search compares the whole needle at nearly every position of a
// repetitive text.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zemlor::text {

// One needle, sought any number of times: its table is made once.
class TextSearch {
 public:
  explicit TextSearch(std::string_view needle);
  // The position of the first needle in `haystack` at or after `from`, npos
  // when there is none (the empty needle is found at `from`).
  size_t find(std::string_view haystack, size_t from = 0) const;

 private:
  std::string_view needle_;
  // For a needle longer than a few bytes: the length of the longest proper
  // prefix of needle[0, i] that is also its suffix.
  std::vector<size_t> border_;
};

// A single search.
inline size_t find_text(std::string_view haystack, std::string_view needle, size_t from = 0) {
  return TextSearch(needle).find(haystack, from);
}

}  // namespace zemlor::text
