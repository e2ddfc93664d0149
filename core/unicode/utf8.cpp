/*
 * Decodes, validates and encodes UTF-8. decode is the one place that judges a sequence
 * well-formed, and decode_before and is_valid both call it, so all three reject the same inputs.
 * append and count_code_points do no checking of their own and rely on their input being
 * well-formed.
 */
#include "core/unicode/utf8.h"

namespace zemlor::utf8 {

size_t sequence_length(unsigned char lead) {
  // Below 0xC2 is ASCII, a continuation byte or an overlong two-byte lead, and each counts as one
  // byte. Leads from 0xF5 up can never start a sequence.
  if (lead < 0xC2) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 1;
}

bool decode(std::string_view text, size_t& pos, char32_t* cp) {
  if (pos >= text.size()) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  size_t left = text.size() - pos;
  unsigned char b0 = s[0];
  if (b0 < 0x80) {
    *cp = b0;
    pos += 1;
    return true;
  }
  // The bound check against `left` makes a sequence cut off by the end of the text fail instead of
  // reading past it.
  auto cont = [&](size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return false;
    *cp = (char32_t(b0 & 0x1F) << 6) | (s[1] & 0x3F);
    pos += 2;
    return true;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return false;
    if (b0 == 0xE0 && s[1] < 0xA0) return false;   // overlong
    if (b0 == 0xED && s[1] >= 0xA0) return false;  // surrogate
    *cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    pos += 3;
    return true;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return false;
    if (b0 == 0xF0 && s[1] < 0x90) return false;   // overlong
    if (b0 == 0xF4 && s[1] >= 0x90) return false;  // above U+10FFFF
    *cp = (char32_t(b0 & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) |
          (char32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    pos += 4;
    return true;
  }
  return false;
}

bool decode_before(std::string_view text, size_t end, size_t* start, char32_t* cp) {
  if (end == 0 || end > text.size()) return false;
  // Steps back over at most three continuation bytes to reach a candidate lead. For "é" with end
  // 2, byte 0xA9 is skipped and back stops at 2, on 0xC3.
  size_t back = 1;
  while (back < 4 && back < end && (static_cast<unsigned char>(text[end - back]) & 0xC0) == 0x80)
    ++back;
  size_t pos = end - back;
  // The decode must finish exactly at `end`. A lead that claims more bytes than lie before `end`
  // decodes past it and is refused.
  if (!decode(text, pos, cp) || pos != end) return false;
  *start = end - back;
  return true;
}

bool is_valid(std::string_view text) {
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    // Runs of ASCII are the common case; skip them eight bytes at a time.
    while (pos + 8 <= n) {
      uint64_t word;
      // The eight bytes are loaded through memcpy, so the load needs no alignment. The mask is
      // nonzero as soon as any of them has its high bit set.
      __builtin_memcpy(&word, text.data() + pos, 8);
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos >= n) break;
    // After a break, the ASCII bytes before the first high byte are stepped over one at a time.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t cp;
    if (!decode(text, pos, &cp)) return false;
  }
  return true;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+03C2 gives 0xC0 | 0x0F and 0x80 | 0x02, that is 0xCF 0x82.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t count_code_points(std::string_view text) {
  size_t n = 0;
  // Counts every byte that is not a continuation byte, so each lead byte counts once.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace zemlor::utf8
