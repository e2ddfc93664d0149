// White space as this system counts it, and trims by it. Texts are UTF-8;
// bytes that are not well-formed UTF-8 are never white space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zemlor::text {

// Which characters are white space.
enum class Spaces : uint8_t {
  // The Unicode White_Space property.
  Unicode,
  // White_Space and the information separators U+001C to U+001F, which the
  // template engine's string methods count as white space too.
  UnicodeAndSeparators,
};

bool is_space(char32_t cp, Spaces set = Spaces::Unicode);

// The byte length of the white-space character at `pos`, or 0 when there is
// none there (also at the end of the text).
size_t space_length_at(std::string_view text, size_t pos, Spaces set = Spaces::Unicode);

// The text without the white space at its start, its end, or both.
std::string_view trim_start(std::string_view text, Spaces set = Spaces::Unicode);
std::string_view trim_end(std::string_view text, Spaces set = Spaces::Unicode);
std::string_view trim(std::string_view text, Spaces set = Spaces::Unicode);

}  // namespace zemlor::text
