/*
 * Sorts code points into white space by the chosen set and measures the white-space character at a
 * byte position, and the trims are built on that. trim_start walks forward one space character at
 * a time. trim_end walks back one whole well-formed sequence at a time and keeps going only while
 * space_length_at says that exact sequence is one space character. Bytes that are not well-formed
 * stop either walk.
 */
#include "core/text/space.h"

#include "core/unicode/unicode.h"

namespace zemlor::text {

namespace {

bool is_ascii_space(unsigned char c, Spaces set) {
  // Space plus tab, line feed, vertical tab, form feed and carriage return.
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  return set == Spaces::UnicodeAndSeparators && c >= 0x1C && c <= 0x1F;
}

// The start of the well-formed sequence that ends at text[end - 1], or `end`
// itself when the bytes before it are not one.
size_t sequence_start_before(std::string_view text, size_t end) {
  // Steps back over at most three continuation bytes, never past the start. For U+3000 (three
  // bytes) ending at `end` = 3, `back` becomes 3 and `pos` becomes 0.
  size_t back = 1;
  while (back < 4 && back < end && (static_cast<unsigned char>(text[end - back]) & 0xC0) == 0x80)
    ++back;
  size_t pos = end - back;
  char32_t cp;
  // The decoded sequence must end exactly at `end`; stray continuation bytes give `end`, which
  // trim_end takes as no space.
  if (!utf8::decode(text, pos, &cp) || pos != end) return end;
  return end - back;
}

}  // namespace

bool is_space(char32_t cp, Spaces set) {
  if (cp < 0x80) return is_ascii_space(static_cast<unsigned char>(cp), set);
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

size_t space_length_at(std::string_view text, size_t pos, Spaces set) {
  if (pos >= text.size()) return 0;
  unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return is_ascii_space(c, set) ? 1 : 0;
  size_t next = pos;
  char32_t cp;
  if (!utf8::decode(text, next, &cp) || !is_space(cp, set)) return 0;
  return next - pos;
}

std::string_view trim_start(std::string_view text, Spaces set) {
  size_t pos = 0;
  while (size_t n = space_length_at(text, pos, set)) pos += n;
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text, Spaces set) {
  size_t end = text.size();
  while (end > 0) {
    unsigned char c = static_cast<unsigned char>(text[end - 1]);
    size_t start = c < 0x80 ? end - 1 : sequence_start_before(text, end);
    // `start == end` marks malformed bytes, and a shorter measured length means the sequence is
    // not a space character; either one ends the trim.
    if (start == end || space_length_at(text, start, set) != end - start) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text, Spaces set) {
  return trim_end(trim_start(text, set), set);
}

}  // namespace zemlor::text
