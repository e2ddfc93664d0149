// Searching a text for a text.
#pragma once

#include <cstddef>
#include <string_view>

namespace zemlor::text {

// The position of the first `needle` in `haystack` at or after `from`, npos
// when there is none. Linear in the lengths whatever the texts, where a
// plain search compares the whole needle at nearly every position of a
// repetitive text.
size_t find_text(std::string_view haystack, std::string_view needle, size_t from = 0);

}  // namespace zemlor::text
