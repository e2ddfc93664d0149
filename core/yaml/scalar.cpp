#include "core/yaml/internal/scalar.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>
#include <system_error>

namespace zemlor::yaml {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One of three spellings of one length: compared with the length known, so
// without a call.
template <size_t N>
bool one_of(std::string_view text, const char (&a)[N], const char (&b)[N], const char (&c)[N]) {
  if (text.size() != N - 1) return false;
  const char* t = text.data();
  return std::memcmp(t, a, N - 1) == 0 || std::memcmp(t, b, N - 1) == 0 ||
         std::memcmp(t, c, N - 1) == 0;
}

void set_float(double value, Node& node) {
  node.kind = NodeKind::Float;
  node.float_value = value;
}

// Converts a decimal number that matched the float (or integer) grammar.
// False when its value overflows to infinity, which keeps it a string.
bool decimal_to_double(std::string_view number, double* out) {
  bool negative = false;
  if (number.front() == '+' || number.front() == '-') {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Either side of the range: strtod tells overflow (an infinity) from
    // underflow (zero or the nearest subnormal). It needs the C locale's
    // decimal point and a terminated copy; this path is rare.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    std::string copy(number);
    value = c_locale ? strtod_l(copy.c_str(), nullptr, c_locale)
                     : std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || end != number.data() + number.size()) {
    return false;
  }
  if (std::isinf(value)) return false;
  *out = negative ? -value : value;
  return true;
}

// The value of a digit in bases up to 16; 99 for any other character.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// "0x1F", "0o17", "0b101": an unsigned integer in a power-of-two base. A value
// beyond 64 bits becomes the correctly rounded float, built from its leading
// 64 bits and whether any bit below them is set.
bool resolve_prefixed(std::string_view digits, int base, Node& node) {
  if (digits.empty()) return false;
  const int bits_per_digit = base == 16 ? 4 : base == 8 ? 3 : 1;
  uint64_t top = 0;         // leading bits, at most 64 of them
  int top_bits = 0;         // how many bits `top` holds
  int64_t dropped_bits = 0; // bits below `top`
  bool sticky = false;      // any dropped bit is set
  for (char c : digits) {
    int d = digit_value(c);
    if (d >= base) return false;
    for (int b = bits_per_digit - 1; b >= 0; --b) {
      unsigned bit = (d >> b) & 1;
      if (top_bits == 0 && bit == 0) continue;  // leading zero bits
      if (top_bits < 64) {
        top = (top << 1) | bit;
        ++top_bits;
      } else {
        ++dropped_bits;
        sticky |= bit != 0;
      }
    }
  }
  if (dropped_bits == 0) {
    if (top <= uint64_t(std::numeric_limits<int64_t>::max())) {
      node.kind = NodeKind::Int;
      node.int_value = int64_t(top);
    } else {
      node.kind = NodeKind::UInt;
      node.uint_value = top;
    }
    return true;
  }
  // Round the 64 leading bits to the 53 of a double: to nearest, ties to even.
  uint64_t mantissa = top >> 11;
  uint64_t rest = top & 0x7FF;
  if (rest > 0x400 || (rest == 0x400 && (sticky || (mantissa & 1)))) ++mantissa;
  double value = std::ldexp(double(mantissa), int(std::min<int64_t>(dropped_bits + 11, 1 << 20)));
  if (std::isinf(value)) return false;
  set_float(value, node);
  return true;
}

// An optional sign and digits, without a superfluous leading zero.
bool resolve_decimal_integer(std::string_view text, Node& node) {
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!is_digit(c)) return false;
  }
  if (digits.size() > 1 && digits.front() == '0') return false;  // 0123 is a string

  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : digits) {
    uint64_t d = uint64_t(c - '0');
    if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) {
      overflow = true;
      break;
    }
    magnitude = magnitude * 10 + d;
  }
  constexpr uint64_t kInt64Max = uint64_t(std::numeric_limits<int64_t>::max());
  if (!overflow && !negative && magnitude <= kInt64Max) {
    node.kind = NodeKind::Int;
    node.int_value = int64_t(magnitude);
  } else if (!overflow && !negative) {
    node.kind = NodeKind::UInt;
    node.uint_value = magnitude;
  } else if (!overflow && magnitude <= kInt64Max + 1) {
    node.kind = NodeKind::Int;
    node.int_value = magnitude == kInt64Max + 1 ? std::numeric_limits<int64_t>::min()
                                                : -int64_t(magnitude);
  } else {
    double value;
    if (!decimal_to_double(text, &value)) return false;
    set_float(value, node);
  }
  return true;
}

// [-+]? ( "." digits | digits ( "." digits? )? ) ( [eE] [-+]? digits )?, with
// at least a point or an exponent (plain digit strings are integers).
bool matches_float_grammar(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  auto digits = [&]() {
    size_t start = i;
    while (i < n && is_digit(text[i])) ++i;
    return i - start;
  };
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t integral = digits();
  bool point = false;
  size_t fraction = 0;
  if (i < n && text[i] == '.') {
    point = true;
    ++i;
    fraction = digits();
  }
  if (integral == 0 && fraction == 0) return false;
  bool exponent = false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == n && (point || exponent);
}

bool resolve_number(std::string_view text, Node& node) {
  if (text.size() > 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x': return resolve_prefixed(text.substr(2), 16, node);
      case 'o': return resolve_prefixed(text.substr(2), 8, node);
      case 'b': return resolve_prefixed(text.substr(2), 2, node);
      default: break;
    }
  }
  if (resolve_decimal_integer(text, node)) return true;
  if (!matches_float_grammar(text)) return false;
  double value;
  if (!decimal_to_double(text, &value)) return false;
  set_float(value, node);
  return true;
}

// ".inf", "+.Inf", "-.INF", ".nan", ...
bool resolve_special_float(std::string_view text, Node& node) {
  double sign = 1;
  std::string_view rest = text;
  if (rest.front() == '+' || rest.front() == '-') {
    sign = rest.front() == '-' ? -1 : 1;
    rest.remove_prefix(1);
  }
  if (one_of(rest, ".inf", ".Inf", ".INF")) {
    set_float(sign * std::numeric_limits<double>::infinity(), node);
    return true;
  }
  if (rest.size() == text.size() && one_of(rest, ".nan", ".NaN", ".NAN")) {
    set_float(std::numeric_limits<double>::quiet_NaN(), node);
    return true;
  }
  return false;
}

// The first bytes of the plain scalars that may stand for another kind than
// a string.
constexpr auto kMayResolve = [] {
  std::array<bool, 256> may{};
  for (unsigned char c : std::string_view("~nNtTfF.+-0123456789")) may[c] = true;
  return may;
}();

}  // namespace

bool resolve_plain_scalar(std::string_view text, Node& node) {
  if (text.empty()) {
    node.kind = NodeKind::Null;
    return true;
  }
  // Most scalars are words; their first byte already rules out every other
  // kind, tested here with one look-up rather than the jump through the
  // switch's table, which would mispredict on most of them.
  if (!kMayResolve[static_cast<unsigned char>(text.front())]) return false;
  switch (text.front()) {
    case '~':
      if (text.size() == 1) {
        node.kind = NodeKind::Null;
        return true;
      }
      break;
    case 'n': case 'N':
      if (one_of(text, "null", "Null", "NULL")) {
        node.kind = NodeKind::Null;
        return true;
      }
      break;
    case 't': case 'T':
      if (one_of(text, "true", "True", "TRUE")) {
        node.kind = NodeKind::Bool;
        node.bool_value = true;
        return true;
      }
      break;
    case 'f': case 'F':
      if (one_of(text, "false", "False", "FALSE")) {
        node.kind = NodeKind::Bool;
        node.bool_value = false;
        return true;
      }
      break;
    case '.': case '+': case '-':
      if (resolve_special_float(text, node) || resolve_number(text, node)) return true;
      break;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      if (resolve_number(text, node)) return true;
      break;
    default:
      break;
  }
  return false;
}

}  // namespace zemlor::yaml
