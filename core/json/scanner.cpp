#include "core/json/scanner.h"

#include <charconv>
#include <cstring>
#include <system_error>

#include "core/json/internal/skip.h"
#include "core/json/simd.h"
#include "core/unicode/unicode.h"

namespace zemlor::json {

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofList = "EOF while parsing a list";

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits of a well-formed \u escape name a code point below
// 0x80 exactly when they read 00 followed by 0-7.
inline bool escape_is_ascii(const char* hex) {
  return hex[0] == '0' && hex[1] == '0' && hex[2] >= '0' && hex[2] <= '7';
}

// Whether a float text whose value is outside the double range is too large
// (as opposed to too small, which reads as zero): the decimal exponent of
// its leading non-zero digit is not negative.
bool overflows(const char* s, const char* e) {
  if (s < e && *s == '-') ++s;
  long long int_digits = 0;
  long long lead = -1;  // index among all mantissa digits of the first non-zero one
  long long index = 0;
  bool in_fraction = false;
  while (s < e && (is_digit(static_cast<unsigned char>(*s)) || *s == '.')) {
    if (*s == '.') {
      in_fraction = true;
    } else {
      if (lead < 0 && *s != '0') lead = index;
      if (!in_fraction) ++int_digits;
      ++index;
    }
    ++s;
  }
  long long exponent = 0;
  if (s < e && (*s == 'e' || *s == 'E')) {
    ++s;
    bool negative = false;
    if (s < e && (*s == '+' || *s == '-')) negative = *s++ == '-';
    while (s < e && is_digit(static_cast<unsigned char>(*s))) {
      if (exponent < 1000000000) exponent = exponent * 10 + (*s - '0');
      ++s;
    }
    if (negative) exponent = -exponent;
  }
  if (lead < 0) return false;
  return int_digits - lead - 1 + exponent >= 0;
}

}  // namespace

std::string Number::describe() const {
  switch (kind) {
    case Kind::Unsigned: return describe_unsigned(u);
    case Kind::Signed: return describe_signed(i);
    case Kind::Float: break;
  }
  return describe_float(f);
}

Scanner::Scanner(std::string_view text)
    : begin_(text.data()), end_(text.data() + text.size()), cur_(text.data()), classes_(begin_, end_) {}

Scanner::Scanner(std::string_view text, simd::Level level)
    : begin_(text.data()), end_(text.data() + text.size()), cur_(text.data()), classes_(begin_, end_, level) {}

// ---- failures -------------------------------------------------------------------

bool Scanner::fail_at(size_t at, std::string message) {
  if (failed_) return false;  // the first fault is the one reported
  failed_ = true;
  error_.message = std::move(message);
  position_of(text(), at, &error_.line, &error_.column);
  return false;
}

bool Scanner::fail_next(std::string message) {
  size_t at = offset() + 1;
  if (at > text().size()) at = text().size();
  return fail_at(at, std::move(message));
}

bool Scanner::fail_invalid_type(std::string_view expected) {
  std::string found;
  int c = peek();
  switch (c) {
    case 'n':
      bump();
      if (!finish_literal("ull")) return false;
      found = "null";
      break;
    case 't':
      bump();
      if (!finish_literal("rue")) return false;
      found = describe_bool(true);
      break;
    case 'f':
      bump();
      if (!finish_literal("alse")) return false;
      found = describe_bool(false);
      break;
    case '"': {
      StringRef s;
      if (!read_string(&s)) return false;
      found = describe_string(s.text);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!read_number(&n)) return false;
        found = n.describe();
        break;
      }
      return fail_next("expected value");
  }
  return fail_here(invalid_type(found, expected));
}

// ---- strings ----------------------------------------------------------------------

// Scans string content up to and including the closing quote (the opening
// one is consumed). With `decoded`, escapes are resolved into it and `out`
// receives the text. Plain ASCII content up to the quote is the common case
// and is settled inline; everything else takes the full path.
inline bool Scanner::scan_string(std::string* decoded, StringRef* out) {
  const char* const start = cur_;
  const char* p = classes_.find_string_special(start);
  if (p < end_ && *p == '"') [[likely]] {
    cur_ = p + 1;
    if (out != nullptr) {
      out->text = std::string_view(start, static_cast<size_t>(p - start));
      out->borrowed = true;
      out->ascii = true;
    }
    return true;
  }
  return scan_string_slow(decoded, out);
}

// Ill-formed UTF-8 is reported once the string is complete, so a later
// syntax fault inside the same string wins.
bool Scanner::scan_string_slow(std::string* decoded, StringRef* out) {
  const char* const start = cur_;
  const char* p = cur_;
  const char* segment = p;
  bool escaped = false;
  bool ill_formed = false;
  bool high = false;  // a byte of 0x80 or above, read or decoded
  for (;;) {
    p = classes_.find_string_special(p);
    if (p == end_) {
      cur_ = end_;
      return fail_here(kEofString);
    }
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') break;
    if (c == '\\') {
      if (decoded != nullptr) {
        if (!escaped) decoded->clear();
        decoded->append(segment, p);
      }
      escaped = true;
      ++p;
      const char* escape = p;
      if (!scan_escape(p, decoded)) return false;
      // Only a \u escape can stand for a character beyond ASCII.
      if (*escape == 'u' && !high) high = !escape_is_ascii(escape + 1);
      segment = p;
      continue;
    }
    if (c >= 0x80) {
      high = true;
      size_t pos = static_cast<size_t>(p - begin_);
      char32_t cp;
      if (utf8::decode(text(), pos, &cp)) {
        p = begin_ + pos;
      } else {
        ill_formed = true;
        ++p;
      }
      continue;
    }
    cur_ = p + 1;
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
  cur_ = p + 1;
  if (ill_formed) return fail_here("invalid unicode code point");
  if (out != nullptr) {
    out->ascii = !high;
    if (escaped) {
      decoded->append(segment, p);
      out->text = *decoded;
      out->borrowed = false;
    } else {
      out->text = std::string_view(start, static_cast<size_t>(p - start));
      out->borrowed = true;
    }
  }
  return true;
}

bool Scanner::scan_hex4(const char*& p, uint32_t* value) {
  if (end_ - p < 4) {
    cur_ = end_;
    return fail_here(kEofString);
  }
  uint32_t v = 0;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(static_cast<unsigned char>(p[i]));
    if (h < 0) ok = false;
    v = (v << 4) | static_cast<uint32_t>(h < 0 ? 0 : h);
  }
  p += 4;
  if (!ok) {
    cur_ = p;
    return fail_here("invalid escape");
  }
  *value = v;
  return true;
}

// One escape; `p` is just after the backslash and moves past the escape.
bool Scanner::scan_escape(const char*& p, std::string* decoded) {
  if (p == end_) {
    cur_ = end_;
    return fail_here(kEofString);
  }
  char c = *p++;
  char plain = 0;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default:
      cur_ = p;
      return fail_here("invalid escape");
  }
  if (c != 'u') {
    if (decoded != nullptr) decoded->push_back(plain);
    return true;
  }
  uint32_t unit = 0;
  if (!scan_hex4(p, &unit)) return false;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    cur_ = p;
    return fail_here("lone leading surrogate in hex escape");
  }
  char32_t cp = unit;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // A leading surrogate must be followed at once by an escaped trailing one.
    for (char want : {'\\', 'u'}) {
      if (p == end_) {
        cur_ = end_;
        return fail_here(kEofString);
      }
      if (*p++ != want) {
        cur_ = p;
        return fail_here("unexpected end of hex escape");
      }
    }
    uint32_t trail = 0;
    if (!scan_hex4(p, &trail)) return false;
    if (trail < 0xDC00 || trail > 0xDFFF) {
      cur_ = p;
      return fail_here("lone leading surrogate in hex escape");
    }
    cp = 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00);
  }
  if (decoded != nullptr) utf8::append(*decoded, cp);
  return true;
}

// ---- numbers and literals -----------------------------------------------------------

bool Scanner::finish_literal(std::string_view rest) {
  for (char want : rest) {
    if (cur_ == end_) return fail_here(kEofValue);
    if (*cur_++ != want) return fail_here("expected ident");
  }
  return true;
}

// Moves the cursor over a number, checking its syntax; `integral` tells
// whether it has neither fraction nor exponent.
bool Scanner::scan_number(const char** start, bool* integral) {
  *start = cur_;
  *integral = true;
  const char* p = cur_;
  if (*p == '-') ++p;
  if (p == end_) {
    cur_ = p;
    return fail_here(kEofValue);
  }
  unsigned char first = static_cast<unsigned char>(*p++);
  if (first == '0') {
    if (p < end_ && is_digit(static_cast<unsigned char>(*p))) {
      cur_ = p;
      return fail_next("invalid number");  // only one leading zero
    }
  } else if (first >= '1' && first <= '9') {
    while (p < end_ && is_digit(static_cast<unsigned char>(*p))) ++p;
  } else {
    cur_ = p;
    return fail_here("invalid number");
  }
  if (p < end_ && *p == '.') {
    *integral = false;
    ++p;
    const char* digits = p;
    while (p < end_ && is_digit(static_cast<unsigned char>(*p))) ++p;
    if (p == digits) {
      cur_ = p;
      return fail_next(p == end_ ? kEofValue : "invalid number");
    }
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    *integral = false;
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p == end_) {
      cur_ = p;
      return fail_here(kEofValue);
    }
    if (!is_digit(static_cast<unsigned char>(*p++))) {
      cur_ = p;
      return fail_here("invalid number");
    }
    while (p < end_ && is_digit(static_cast<unsigned char>(*p))) ++p;
  }
  cur_ = p;
  return true;
}

bool Scanner::convert_number(const char* start, bool integral, Number* out) {
  const char* p = start;
  bool negative = *p == '-';
  if (negative) ++p;
  if (integral) {
    uint64_t v = 0;
    bool fits = true;
    for (; p < cur_; ++p) {
      uint64_t digit = static_cast<uint64_t>(*p - '0');
      if (v > (UINT64_MAX - digit) / 10) {
        fits = false;
        break;
      }
      v = v * 10 + digit;
    }
    if (fits && !negative) {
      out->kind = Number::Kind::Unsigned;
      out->u = v;
      return true;
    }
    // Negative integers down to -2^63 are signed; -0 and anything beyond
    // are floats.
    if (fits && v != 0 && v <= (uint64_t{1} << 63)) {
      out->kind = Number::Kind::Signed;
      out->i = v == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(v);
      return true;
    }
  }
  double f = 0;
  auto r = std::from_chars(start, cur_, f);
  if (r.ec == std::errc::result_out_of_range) {
    if (overflows(start, cur_)) return fail_here("number out of range");
    f = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != cur_) {
    return fail_here("invalid number");
  }
  out->kind = Number::Kind::Float;
  out->f = f;
  return true;
}

bool Scanner::read_number(Number* out) {
  const char* start = nullptr;
  bool integral = true;
  return scan_number(&start, &integral) && convert_number(start, integral, out);
}

// ---- containers ------------------------------------------------------------------

bool Scanner::enter(char /*open*/) {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return fail_next(std::string(kNestingLimitError));
  }
  ++cur_;
  return true;
}

bool Scanner::enter_object() { return enter('{'); }
bool Scanner::enter_array() { return enter('['); }

Step Scanner::next_key_other(bool first, StringRef* key) {
  Step step = separator(first, '}', kEofObject, "expected `,` or `}`");
  if (step != Step::Item) return step;
  if (peek() != '"') return fail_next("key must be a string"), Step::Failed;
  return read_string(key) ? Step::Item : Step::Failed;
}

Step Scanner::key_after_comma_missing() {
  int c = peek();
  if (c == '}') return fail_next("trailing comma"), Step::Failed;
  if (c < 0) return fail_next(kEofValue), Step::Failed;
  return fail_next("key must be a string"), Step::Failed;
}

Step Scanner::element_after_comma_missing() {
  return fail_next(peek() == ']' ? "trailing comma" : kEofValue), Step::Failed;
}

bool Scanner::colon_missing() { return fail_next(peek() < 0 ? kEofObject : "expected `:`"); }

Step Scanner::next_element_other(bool first) {
  return separator(first, ']', kEofList, "expected `,` or `]`");
}

// What stands before an item of an object or array: its closing bracket
// (the end), or, after the first item, the comma that leads to the next.
Step Scanner::separator(bool first, char close, const char* eof_text, const char* expected) {
  int c = peek();
  if (c == close) {
    bump();
    leave();
    return Step::End;
  }
  if (!first) {
    if (c == ',') {
      bump();
      c = peek();
      if (c == close) return fail_next("trailing comma"), Step::Failed;
      if (c < 0) return fail_next(kEofValue), Step::Failed;
    } else if (c < 0) {
      return fail_next(eof_text), Step::Failed;
    } else {
      return fail_next(expected), Step::Failed;
    }
  } else if (c < 0) {
    return fail_next(eof_text), Step::Failed;
  }
  return Step::Item;
}

bool Scanner::end_array() {
  int c = peek();
  if (c == ']') {
    bump();
    leave();
    return true;
  }
  if (c == ',') {
    bump();
    return fail_next(peek() == ']' ? "trailing comma" : "trailing characters");
  }
  return fail_next(c < 0 ? kEofList : "trailing characters");
}

bool Scanner::finish() {
  if (peek() >= 0) return fail_next("trailing characters");
  return true;
}

// ---- skipping ----------------------------------------------------------------------

// Nearly every skipped value is well formed: the quick check settles it, and
// only a value it doubts is walked again token by token to find and place
// the fault.
bool Scanner::skip_other_value() {
  if (const char* after = skip_valid_value(classes_, cur_, end_, remaining_depth_)) {
    cur_ = after;
    return true;
  }
  return skip_value_exact();
}

// Iterative, so the C stack does not grow with the input; the nesting limit
// bounds the explicit stack.
bool Scanner::skip_value_exact() {
  char open[kNestingLimit];
  int depth = 0;
  for (;;) {
    // One value; containers open here and their first item follows.
    cur_ = classes_.skip_ws(cur_);
    int c = cur_ < end_ ? static_cast<unsigned char>(*cur_) : -1;
    bool opened = false;
    switch (c) {
      case '"':
        ++cur_;
        if (!scan_string(nullptr, nullptr)) return false;
        break;
      case '{':
        if (!enter('{')) return false;
        c = peek();
        if (c == '}') {
          bump();
          leave();
          break;
        }
        open[depth++] = '{';
        if (c < 0) return fail_next(kEofObject);
        if (c != '"') return fail_next("key must be a string");
        ++cur_;
        if (!scan_string(nullptr, nullptr) || !colon()) return false;
        opened = true;
        break;
      case '[':
        if (!enter('[')) return false;
        c = peek();
        if (c == ']') {
          bump();
          leave();
          break;
        }
        open[depth++] = '[';
        if (c < 0) return fail_next(kEofList);
        opened = true;
        break;
      case 't':
        ++cur_;
        if (!finish_literal("rue")) return false;
        break;
      case 'f':
        ++cur_;
        if (!finish_literal("alse")) return false;
        break;
      case 'n':
        ++cur_;
        if (!finish_literal("ull")) return false;
        break;
      case -1:
        return fail_next(kEofValue);
      default: {
        if (c != '-' && !is_digit(static_cast<unsigned char>(c))) return fail_next("expected value");
        const char* start = nullptr;
        bool integral = true;
        if (!scan_number(&start, &integral)) return false;
        break;
      }
    }
    if (opened) continue;

    // A value is complete: close what ends here, stop at the next item.
    for (;;) {
      if (depth == 0) return true;
      c = peek();
      if (open[depth - 1] == '[') {
        if (c == ',') {
          bump();
          c = peek();
          if (c == ']') return fail_next("trailing comma");
          if (c < 0) return fail_next(kEofValue);
          break;
        }
        if (c == ']') {
          bump();
          leave();
          --depth;
          continue;
        }
        return fail_next(c < 0 ? kEofList : "expected `,` or `]`");
      }
      if (c == ',') {
        bump();
        c = peek();
        if (c == '"') {
          ++cur_;
          if (!scan_string(nullptr, nullptr) || !colon()) return false;
          break;
        }
        if (c == '}') return fail_next("trailing comma");
        if (c < 0) return fail_next(kEofValue);
        return fail_next("key must be a string");
      }
      if (c == '}') {
        bump();
        leave();
        --depth;
        continue;
      }
      return fail_next(c < 0 ? kEofObject : "expected `,` or `}`");
    }
  }
}

bool Scanner::raw_value(std::string_view* out) {
  peek();
  const char* start = cur_;
  if (!skip_value()) return false;
  *out = std::string_view(start, static_cast<size_t>(cur_ - start));
  return true;
}

}  // namespace zemlor::json
