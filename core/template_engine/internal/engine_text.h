// Text helpers of the template engine: the output buffer and short copies,
// number formatting, HTML escaping, Unicode case changes and white space.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/template_engine/template_engine.h"
#include "core/text/text.h"

namespace zemlor::template_engine::text {

using zemlor::text::find_text;
using zemlor::text::TextSearch;

void append_int(std::string& out, int64_t i);
// Shortest round-trip digits, positional between 1e-4 and 1e16 and in
// exponent form outside, with ".0" for integral values; inf, -inf, nan.
void append_float(std::string& out, double d);

// Unaligned words of text, for byte loops that take eight or four bytes a
// step.
inline uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline void store8(char* p, uint64_t w) { std::memcpy(p, &w, 8); }
inline uint32_t load4(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
inline void store4(char* p, uint32_t w) { std::memcpy(p, &w, 4); }

// Copies n bytes; the short runs a render mostly copies (names, values,
// chunks of template text) inline, as two words that may overlap.
inline void copy_bytes(char* dst, const char* src, size_t n) {
  if (n > 16) {
    std::memcpy(dst, src, n);
  } else if (n >= 8) {
    uint64_t head = load8(src), tail = load8(src + n - 8);
    store8(dst, head);
    store8(dst + n - 8, tail);
  } else if (n >= 4) {
    uint32_t head = load4(src), tail = load4(src + n - 4);
    store4(dst, head);
    store4(dst + n - 4, tail);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

// Equality of two texts; the short ones (names, keys) compared in place
// rather than through a library call.
inline bool same_bytes(std::string_view a, std::string_view b) {
  size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n > 16) return std::memcmp(p, q, n) == 0;
  if (n >= 8) return ((load8(p) ^ load8(q)) | (load8(p + n - 8) ^ load8(q + n - 8))) == 0;
  if (n >= 4) return ((load4(p) ^ load4(q)) | (load4(p + n - 4) ^ load4(q + n - 4))) == 0;
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

// Text built by appends, the way a render writes its output: an append is
// a bounds check and a copy into room grown ahead of the text.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { std::free(data_); }

  void reserve(size_t n) {
    if (n > capacity_) grow_to(n);
  }
  void append(std::string_view s) {
    if (s.size() > capacity_ - size_) grow(s.size());
    copy_bytes(data_ + size_, s.data(), s.size());
    size_ += s.size();
  }
  void append_int(int64_t i) {
    if (capacity_ - size_ < kMaxIntDigits) grow(kMaxIntDigits);
    size_ = static_cast<size_t>(std::to_chars(data_ + size_, data_ + capacity_, i).ptr - data_);
  }
  size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(data_, size_); }
  std::string to_string() const { return std::string(view()); }

 private:
  void grow(size_t extra);
  void grow_to(size_t capacity);

  static constexpr size_t kMaxIntDigits = 20;  // "-9223372036854775808"

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Copies `s` to `out`, writing each byte for which `needs(c)` holds with
// `escape(out, c)` instead; the runs of bytes between them are copied whole,
// so a text with little to escape costs a few appends.
template <class Out, class Needs, class Escape>
void append_escaped(Out& out, std::string_view s, Needs needs, Escape escape) {
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!needs(c)) continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    escape(out, c);
  }
  out.append(s.substr(run));
}

// Two lower-case hex digits of a byte, after whatever escape prefix the
// caller wrote.
template <class Out>
void append_hex_digits(Out& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// The backslash escapes that the quoted form and JSON share; false, with
// nothing written, for any other byte.
template <class Out>
bool append_backslash_escape(Out& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default: return false;
  }
}

// The entity of a byte that HTML text must not hold as it is; empty for
// every other byte.
inline std::string_view html_entity(unsigned char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&#34;";
    case '\'': return "&#39;";
    default: return {};
  }
}

// Escapes & < > " ' as entities.
template <class Out>
void append_html_escaped(Out& out, std::string_view s) {
  append_escaped(
      out, s, [](unsigned char c) { return !html_entity(c).empty(); },
      [](Out& o, unsigned char c) { o.append(html_entity(c)); });
}

// Double-quoted literal form with backslash escapes, as printed inside
// lists and maps.
template <class Out>
void append_quoted(Out& out, std::string_view s) {
  out.push_back('"');
  append_escaped(
      out, s, [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '"' || c == '\\'; },
      [](Out& o, unsigned char c) {
        if (append_backslash_escape(o, c)) return;
        o += "\\x";
        append_hex_digits(o, c);
      });
  out.push_back('"');
}

// Appends the text `write` makes (`write` takes the text to append to, as
// an escaper does) when `out` stays within kMaxTextBytes with it; false,
// with `out` unchanged, when it would not. The text is measured before it
// is made, so escaping that would multiply a long text past the bound is
// refused before it takes memory.
template <class Out, class Write>
[[nodiscard]] bool append_measured(Out& out, Write&& write) {
  if (!text_fits(out.size(), zemlor::text::measured_size(write))) return false;
  write(out);
  return true;
}

// Whether every byte is below 0x80.
bool is_ascii(std::string_view s);
// An ASCII letter or digit, whatever the locale of the host process (the C
// library's isalnum takes more bytes in some).
inline bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
// The case changes below for ASCII text, from `in` to `out` (which may be
// the same bytes, for a change in place).
void ascii_to_upper(const char* in, char* out, size_t n);
void ascii_to_lower(const char* in, char* out, size_t n);
void ascii_capitalize(const char* in, char* out, size_t n);
void ascii_title(const char* in, char* out, size_t n);

// The full Unicode case mappings, as Python's str methods apply them
// (core/unicode/case.h).
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);
// First character in title case, the rest lower-cased.
std::string capitalize(std::string_view s);
// Every word's first character upper-cased and its other characters
// lower-cased as a text of their own; words begin after white space, '-',
// '(', '{', '[' and '<'.
std::string title(std::string_view s);

// White space as the engine's string methods count it: Unicode White_Space
// and the information separators U+001C to U+001F.
inline constexpr zemlor::text::Spaces kSpaces = zemlor::text::Spaces::UnicodeAndSeparators;
inline bool is_space(char32_t cp) { return zemlor::text::is_space(cp, kSpaces); }
// Strips that white space from both ends.
inline std::string_view trim(std::string_view s) { return zemlor::text::trim(s, kSpaces); }
// Strips every character of `chars` from both ends.
std::string_view trim_chars(std::string_view s, std::string_view chars);

// Splits off the next code point; an ill-formed byte counts as one
// character of its own.
std::string_view next_char(std::string_view s, size_t pos);
size_t char_count(std::string_view s);

// Parses a whole text as an integer of the given base (0 chooses by a 0x,
// 0o or 0b prefix), allowing surrounding white space, a sign and '_'
// between digits.
std::optional<int64_t> parse_int(std::string_view s, int base);
std::optional<double> parse_float(std::string_view s);

}  // namespace zemlor::template_engine::text
