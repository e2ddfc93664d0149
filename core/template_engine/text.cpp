#include "core/template_engine/internal/engine_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "core/unicode/unicode.h"

namespace zemlor::template_engine::text {

void append_int(std::string& out, int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void Buffer::grow(size_t extra) {
  if (extra > SIZE_MAX / 2 - size_) throw std::bad_alloc();
  grow_to(std::max(size_ + extra, std::max<size_t>(capacity_ * 2, 256)));
}

void Buffer::grow_to(size_t capacity) {
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

void append_float(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest digits that read back as d, then laid out the way the
  // language's users know from Python: positional for exponents -4..15.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) mantissa.remove_prefix(1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  if (negative) out.push_back('-');
  if (exponent >= -4 && exponent < 16) {
    if (exponent >= 0) {
      size_t int_len = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len);
      }
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out.push_back('0');
  append_int(out, magnitude);
}

namespace {

bool is_word_separator(char32_t cp) {
  return cp == '-' || cp == '(' || cp == '{' || cp == '[' || cp == '<' || is_space(cp);
}

// Eight bytes at a time: texts here are mostly short, too short for the
// vector loops a compiler makes.
constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Flips the case bit of the letters in [from, from + 26) of eight ASCII
// bytes: a high bit is set where a byte is at least `from` and where it is
// past the range, and no sum carries into the next byte.
uint64_t flip_letters(uint64_t w, unsigned char from) {
  uint64_t at_least = w + (0x80 - from) * kEveryByte;
  uint64_t beyond = w + (0x80 - from - 26) * kEveryByte;
  return w ^ ((at_least & ~beyond & kHighBits) >> 2);
}

char flip_if_in(char c, char from) {
  return static_cast<char>(c ^ ((static_cast<unsigned char>(c - from) < 26) << 5));
}
char ascii_upper(char c) { return flip_if_in(c, 'a'); }
char ascii_lower(char c) { return flip_if_in(c, 'A'); }

// A change of case is its own repetition, so the last eight bytes may
// overlap those already changed, in place too.
void flip_all(const char* in, char* out, size_t n, char from) {
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) out[i] = flip_if_in(in[i], from);
    return;
  }
  unsigned char f = static_cast<unsigned char>(from);
  for (size_t i = 0; i + 8 <= n; i += 8) store8(out + i, flip_letters(load8(in + i), f));
  store8(out + n - 8, flip_letters(load8(in + n - 8), f));
}

}  // namespace

bool is_ascii(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  uint64_t bits = 0;
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8) bits |= load8(p + i);
    bits |= load8(p + n - 8);
  } else {
    for (size_t i = 0; i < n; ++i) bits |= static_cast<unsigned char>(p[i]);
  }
  return (bits & kHighBits) == 0;
}

namespace {

bool is_ascii_word_separator(char c) {
  switch (c) {
    case '-': case '(': case '{': case '[': case '<':
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x1C: case 0x1D: case 0x1E: case 0x1F:
      return true;
    default:
      return false;
  }
}

std::string ascii_copy(std::string_view s, void (*change)(const char*, char*, size_t)) {
  std::string out(s.size(), '\0');
  change(s.data(), out.data(), s.size());
  return out;
}

}  // namespace

void ascii_to_upper(const char* in, char* out, size_t n) { flip_all(in, out, n, 'a'); }

void ascii_to_lower(const char* in, char* out, size_t n) { flip_all(in, out, n, 'A'); }

void ascii_capitalize(const char* in, char* out, size_t n) {
  if (n == 0) return;
  out[0] = ascii_upper(in[0]);
  ascii_to_lower(in + 1, out + 1, n - 1);
}

void ascii_title(const char* in, char* out, size_t n) {
  bool at_word_start = true;
  for (size_t i = 0; i < n; ++i) {
    char c = in[i];
    bool separator = is_ascii_word_separator(c);
    out[i] = separator ? c : at_word_start ? ascii_upper(c) : ascii_lower(c);
    at_word_start = separator;
  }
}

std::string to_upper(std::string_view s) {
  if (is_ascii(s)) return ascii_copy(s, ascii_to_upper);
  return unicode::to_upper(s);
}

std::string to_lower(std::string_view s) {
  if (is_ascii(s)) return ascii_copy(s, ascii_to_lower);
  return unicode::to_lower(s);
}

namespace {

// The next well-formed code point at or after `pos`, the bytes before it
// copied as they are; false at the end of the text.
bool copy_to_next_char(std::string_view s, size_t& pos, char32_t* cp, std::string& out) {
  while (pos < s.size()) {
    if (utf8::decode(s, pos, cp)) return true;
    out.push_back(s[pos++]);
  }
  return false;
}

// Where the word that goes on at `pos` ends: at the next separator or the
// end of the text.
size_t word_end(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    size_t next = pos;
    char32_t cp;
    if (!utf8::decode(s, next, &cp)) {
      next = pos + 1;
    } else if (is_word_separator(cp)) {
      break;
    }
    pos = next;
  }
  return pos;
}

}  // namespace

// As Python's str.capitalize: the first character in title case, and the
// rest lower-cased in the context of the whole text.
std::string capitalize(std::string_view s) {
  if (is_ascii(s)) return ascii_copy(s, ascii_capitalize);
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  char32_t cp;
  if (copy_to_next_char(s, pos, &cp, out)) unicode::append_title(out, cp);
  unicode::append_lower(out, s, pos);
  return out;
}

// Each word as Jinja's users know it from Python: its first character
// upper-cased and the rest of it lower-cased as a text of its own.
std::string title(std::string_view s) {
  if (is_ascii(s)) return ascii_copy(s, ascii_title);
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  char32_t cp;
  while (copy_to_next_char(s, pos, &cp, out)) {
    if (is_word_separator(cp)) {
      utf8::append(out, cp);
      continue;
    }
    unicode::append_upper(out, cp);
    size_t end = word_end(s, pos);
    unicode::append_lower(out, s.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

std::string_view trim_chars(std::string_view s, std::string_view chars) {
  // Characters of `chars` may be multi-byte: compare whole characters.
  auto in_set = [&](std::string_view c) {
    for (size_t p = 0; p < chars.size();) {
      std::string_view d = next_char(chars, p);
      if (d == c) return true;
      p += d.size();
    }
    return false;
  };
  while (!s.empty()) {
    std::string_view c = next_char(s, 0);
    if (!in_set(c)) break;
    s.remove_prefix(c.size());
  }
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4)
      --start;
    std::string_view c = next_char(s, start);
    if (start + c.size() != s.size()) c = s.substr(s.size() - 1), start = s.size() - 1;
    if (!in_set(c)) break;
    s.remove_suffix(c.size());
  }
  return s;
}

std::string_view next_char(std::string_view s, size_t pos) {
  size_t end = pos;
  char32_t cp;
  if (!utf8::decode(s, end, &cp)) end = pos + 1;
  return s.substr(pos, end - pos);
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size();) {
    // Eight ASCII bytes at a time, the usual text.
    if (pos + 8 <= s.size() && (load8(s.data() + pos) & 0x8080808080808080ull) == 0) {
      pos += 8;
      n += 8;
      continue;
    }
    pos += next_char(s, pos).size();
    ++n;
  }
  return n;
}

namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

std::optional<int64_t> parse_int(std::string_view s, int base) {
  s = trim(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  auto prefix_base = [&]() -> int {
    if (s.size() < 2 || s[0] != '0') return 0;
    char p = static_cast<char>(s[1] | 0x20);
    return p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 0;
  };
  int prefixed = prefix_base();
  if (base == 0) {
    if (prefixed) {
      base = prefixed;
      s.remove_prefix(2);
    } else {
      base = 10;
      // Base 0 refuses leading zeros of a non-zero number, as Python does.
      if (s.size() > 1 && s[0] == '0' && s.find_first_not_of("0_") != std::string_view::npos)
        return std::nullopt;
    }
  } else if (prefixed == base) {
    s.remove_prefix(2);
    if (!s.empty() && s[0] == '_') s.remove_prefix(1);
  }
  if (base < 2 || base > 36 || s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  bool last_was_digit = false;
  for (char c : s) {
    if (c == '_') {
      if (!last_was_digit) return std::nullopt;
      last_was_digit = false;
      continue;
    }
    int d = digit_value(c);
    if (d >= base) return std::nullopt;
    if (magnitude > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return std::nullopt;
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    last_was_digit = true;
  }
  if (!last_was_digit) return std::nullopt;
  if (negative) return magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

namespace {

// Whether the text has the characters of a decimal number in their places
// (digits and '_', at most one '.', at most one exponent, a sign only right
// after it): checked before the number is copied, so that a long text that
// is no number is refused at the first character out of place.
bool number_shaped(std::string_view s) {
  bool point = false;
  bool exponent = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || c == '_') continue;
    if (c == '.' && !point && !exponent) {
      point = true;
    } else if ((c == 'e' || c == 'E') && !exponent) {
      exponent = true;
    } else if ((c == '+' || c == '-') && i > 0 && (s[i - 1] == 'e' || s[i - 1] == 'E')) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<double> parse_float(std::string_view s) {
  s = trim(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a short text can spell a name ("infinity" in any letter case, a
  // letter taking at most 3 bytes): a long one is not lower-cased.
  std::string lowered = s.size() <= 3 * std::string_view("infinity").size() ? unicode::to_lower(s) : "";
  double value;
  if (lowered == "inf" || lowered == "infinity") {
    value = HUGE_VAL;
  } else if (lowered == "nan") {
    value = std::nan("");
  } else {
    if (!number_shaped(s)) return std::nullopt;
    std::string digits;
    digits.reserve(s.size());
    bool last_was_digit = false;
    for (char c : s) {
      if (c == '_') {
        if (!last_was_digit) return std::nullopt;
        last_was_digit = false;
        continue;
      }
      last_was_digit = c >= '0' && c <= '9';
      digits.push_back(c);
    }
    if (digits.empty() || !last_was_digit) {
      // A final '.' ("1.") is a float; a final '_' or exponent sign is not.
      if (digits.empty() || digits.back() != '.') return std::nullopt;
    }
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                             std::chars_format::general);
    if (r.ptr != digits.data() + digits.size()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow reads as infinity and underflow as zero, as in Python.
      value = digits.find_first_of("eE") != std::string::npos &&
                      digits[digits.find_first_of("eE") + 1] == '-'
                  ? 0.0
                  : HUGE_VAL;
    } else if (r.ec != std::errc()) {
      return std::nullopt;
    }
  }
  return negative ? -value : value;
}

}  // namespace zemlor::template_engine::text
