#include "core/json/internal/skip.h"

#include <cstddef>
#include <string_view>

#include "core/json/scanner.h"
#include "core/json/simd.h"

namespace zemlor::json {

namespace {

[[gnu::always_inline]] inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

[[gnu::always_inline]] inline const char* skip_ws(simd::ByteClasses& classes, const char* p, const char* end) {
  if (p < end && static_cast<unsigned char>(*p) > ' ') return p;
  return classes.skip_ws(p);
}

[[gnu::always_inline]] inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;  // lower case
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The code unit of four hex digits at p, or -1.
[[gnu::always_inline]] inline long hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(static_cast<unsigned char>(p[i]));
    if (h < 0) return -1;
    v = (v << 4) | h;
  }
  return v;
}

// Past the escape whose backslash is just before p: one of the eight
// single-byte escapes, or \uXXXX naming a scalar value (a leading surrogate
// followed at once by an escaped trailing one).
[[gnu::always_inline]] inline const char* escape_end(const char* p, const char* end) {
  if (p == end) return nullptr;
  switch (*p) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return p + 1;
    case 'u': break;
    default: return nullptr;
  }
  long unit = hex4(p + 1, end);
  if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return nullptr;
  p += 5;
  if (unit < 0xD800 || unit > 0xDBFF) return p;
  if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return nullptr;
  long trail = hex4(p + 2, end);
  if (trail < 0xDC00 || trail > 0xDFFF) return nullptr;
  return p + 6;
}

inline bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Past the well-formed UTF-8 characters that start at p (the first of them
// not ASCII) up to the next ASCII byte, or null at an ill-formed sequence:
// an overlong form, a surrogate, a value above U+10FFFF or a cut sequence.
// Inline and one character per step: text in other scripts is a run of
// such characters, and a call per character would cost more than the test.
[[gnu::always_inline]] inline const char* utf8_end(const char* p, const char* end) {
  while (p < end) {
    const auto lead = static_cast<unsigned char>(*p);
    if (lead < 0x80) return p;
    const ptrdiff_t left = end - p;
    const auto b1 = left > 1 ? static_cast<unsigned char>(p[1]) : 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (!continuation(b1)) return nullptr;
      p += 2;
      continue;
    }
    const auto b2 = left > 2 ? static_cast<unsigned char>(p[2]) : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
      const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;   // overlong
      const unsigned char high = lead == 0xED ? 0x9F : 0xBF;  // surrogates
      if (b1 < low || b1 > high || !continuation(b2)) return nullptr;
      p += 3;
      continue;
    }
    const auto b3 = left > 3 ? static_cast<unsigned char>(p[3]) : 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
      const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;   // overlong
      const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;  // above U+10FFFF
      if (b1 < low || b1 > high || !continuation(b2) || !continuation(b3)) return nullptr;
      p += 4;
      continue;
    }
    return nullptr;
  }
  return p;
}

// Past the closing quote of a string whose opening quote is just before p.
[[gnu::always_inline]] inline const char* string_end(simd::ByteClasses& classes, const char* p,
                                                     const char* end) {
  for (;;) {
    bool quote;
    p = classes.find_string_special(p, &quote);
    if (quote) [[likely]]
      return p + 1;
    if (p == end) return nullptr;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\') {
      p = escape_end(p + 1, end);
    } else if (c >= 0x80) {
      // Text in other scripts: with the wide kernels, checked 32 bytes a
      // step up to the next quote, backslash or control character.
      p = simd::checks_utf8_runs(classes.level()) ? simd::utf8_run_end(classes.level(), p, end) : utf8_end(p, end);
    } else {
      return nullptr;  // a control character
    }
    if (p == nullptr) return nullptr;
  }
}

// Past a number whose first byte ('-' or a digit) is at p.
[[gnu::always_inline]] inline const char* number_end(const char* p, const char* end) {
  if (*p == '-') ++p;
  if (p == end) return nullptr;
  if (*p == '0') {
    if (++p < end && is_digit(static_cast<unsigned char>(*p))) return nullptr;  // one leading zero only
  } else if (is_digit(static_cast<unsigned char>(*p))) {
    while (++p < end && is_digit(static_cast<unsigned char>(*p))) {
    }
  } else {
    return nullptr;
  }
  if (p < end && *p == '.') {
    ++p;
    if (p == end || !is_digit(static_cast<unsigned char>(*p))) return nullptr;
    while (++p < end && is_digit(static_cast<unsigned char>(*p))) {
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(static_cast<unsigned char>(*p))) return nullptr;
    while (++p < end && is_digit(static_cast<unsigned char>(*p))) {
    }
  }
  return p;
}

[[gnu::always_inline]] inline const char* literal_end(const char* p, const char* end, std::string_view word) {
  if (static_cast<size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) return nullptr;
  return p + word.size();
}

// A loop over three states: a value is due, a key is due, a value is
// complete. The open containers are a stack of kinds, bounded by `levels`.
const char* skip_in(simd::ByteClasses& classes, const char* p, const char* end, int levels) {
  bool in_object[kNestingLimit];
  int depth = 0;
  if (levels > kNestingLimit) levels = kNestingLimit;

value:
  p = skip_ws(classes, p, end);
  if (p == end) return nullptr;
  switch (*p) {
    case '"':
      p = string_end(classes, p + 1, end);
      if (p == nullptr) return nullptr;
      goto complete;
    case '{':
      if (depth + 1 >= levels) return nullptr;
      in_object[depth++] = true;
      p = skip_ws(classes, p + 1, end);
      if (p < end && *p == '}') {
        --depth;
        ++p;
        goto complete;
      }
      goto key;
    case '[':
      if (depth + 1 >= levels) return nullptr;
      in_object[depth++] = false;
      p = skip_ws(classes, p + 1, end);
      if (p < end && *p == ']') {
        --depth;
        ++p;
        goto complete;
      }
      goto value;
    case 't': p = literal_end(p, end, "true"); break;
    case 'f': p = literal_end(p, end, "false"); break;
    case 'n': p = literal_end(p, end, "null"); break;
    default:
      if (*p != '-' && !is_digit(static_cast<unsigned char>(*p))) return nullptr;
      p = number_end(p, end);
      break;
  }
  if (p == nullptr) return nullptr;

complete:
  if (depth == 0) return p;
  p = skip_ws(classes, p, end);
  if (p == end) return nullptr;
  if (*p == ',') {
    p = skip_ws(classes, p + 1, end);
    if (in_object[depth - 1]) goto key;
    goto value;
  }
  if (*p != (in_object[depth - 1] ? '}' : ']')) return nullptr;
  --depth;
  ++p;
  goto complete;

key:
  // The cursor is on the key's first byte, white space already skipped.
  if (p == end || *p != '"') return nullptr;
  p = string_end(classes, p + 1, end);
  if (p == nullptr) return nullptr;
  p = skip_ws(classes, p, end);
  if (p == end || *p != ':') return nullptr;
  ++p;
  goto value;
}

}  // namespace

const char* skip_valid_value(simd::ByteClasses& classes, const char* p, const char* end, int levels) {
  return skip_in(classes, p, end, levels);
}

}  // namespace zemlor::json
