/*
 * Builds the JSON reader's error texts: the position suffix of an Error, the line and column of a
 * byte offset, the sentences of typed reading, and displays of the found values those sentences
 * embed. The sentence builders only join fixed words around their arguments, while describe_string
 * and describe_float do the real work: escaping invisible characters, and printing doubles so they
 * never read as integers.
 */
#include "core/json/error.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/unicode/unicode.h"

namespace zemlor::json {

std::string Error::text() const {
  // A line of 0 marks an error without a place, so no position is appended.
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

void position_of(std::string_view text, size_t at, size_t* line, size_t* column) {
  if (at > text.size()) at = text.size();
  size_t lines = 1;
  size_t line_start = 0;
  const char* base = text.data();
  const char* p = base;
  const char* end = base + at;
  while (p < end) {
    // memchr is bounded by end, so a newline at offset at itself does not start a new line.
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (nl == nullptr) break;
    ++lines;
    p = static_cast<const char*>(nl) + 1;
    line_start = static_cast<size_t>(p - base);
  }
  *line = lines;
  *column = at - line_start;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

std::string invalid_length(size_t n, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(n) + ", expected ";
  out.append(expected);
  return out;
}

std::string missing_field(std::string_view key) {
  std::string out = "missing field `";
  out.append(key).append("`");
  return out;
}

std::string duplicate_field(std::string_view key) {
  std::string out = "duplicate field `";
  out.append(key).append("`");
  return out;
}

std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  auto quoted = [&](std::string_view n) { out.append("`").append(n).append("`"); };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out += " or ";
    quoted(names[1]);
  } else {
    out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ", ";
      quoted(names[i]);
    }
  }
  return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string out = "unknown variant `";
  out.append(name);
  // An empty list cannot be phrased by one_of, so it gets its own ending.
  if (names.empty()) return out + "`, there are no variants";
  return out + "`, expected " + one_of(names);
}

namespace {

void append_hex_escape(std::string& out, char32_t cp) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(cp), 16);
  out += "\\u{";
  out.append(buf, r.ptr);
  out += "}";
}

// Characters shown escaped in a described string: controls, and the
// invisible format and separator characters a reader could not see.
bool shown_escaped(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return true;
  if (cp >= 0x80 && cp <= 0x9F) return true;
  if (cp == 0xAD || cp == 0xFEFF) return true;
  if (cp >= 0x300 && cp <= 0x36F) return true;  // combining marks
  if (cp >= 0x200B && cp <= 0x200F) return true;
  if (cp >= 0x2028 && cp <= 0x202E) return true;
  if (cp >= 0x2060 && cp <= 0x2064) return true;
  return false;
}

}  // namespace

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp;
    if (!utf8::decode(s, pos, &cp)) {
      // Only well-formed text reaches here; show a stray byte, never drop it.
      append_hex_escape(out, static_cast<unsigned char>(s[pos]));
      ++pos;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // NUL gets its short form here, ahead of the shown_escaped test that would also catch it.
      case 0: out += "\\0"; break;
      default:
        if (shown_escaped(cp)) {
          append_hex_escape(out, cp);
        } else {
          utf8::append(out, cp);
        }
    }
  }
  out += "\"";
  return out;
}

std::string describe_unsigned(uint64_t v) { return "integer `" + std::to_string(v) + "`"; }

std::string describe_signed(int64_t v) { return "integer `" + std::to_string(v) + "`"; }

std::string describe_float(double v) {
  // The shortest digits that read back as the same value, written out in
  // positional notation, with ".0" added to integral values so that a float
  // never reads like an integer.
  char buf[64];
  // Without a precision, scientific to_chars yields the shortest digits that round-trip, so 1234.5
  // comes out as 1.2345e+03.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = sci.find('e');
  // inf and nan carry no exponent and are shown as to_chars wrote them.
  if (e == std::string_view::npos) return "floating point `" + std::string(sci) + "`";  // inf, nan
  std::string_view mantissa = sci.substr(0, e);
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string sign;
  // The sign is set aside so the digit string holds only digits.
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // digits = d0 d1 d2 ..., value = d0.d1d2... * 10^exponent
  std::string out;
  // For 1234.5 the digits are 12345 and point is 4, giving 1234.5; 100 gives digits 1 and point 3,
  // padded to 100.0; 0.00012 gives point -3, so three zeros follow "0." before the digits 12.
  int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return "floating point `" + sign + out + "`";
}

std::string describe_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }

}  // namespace zemlor::json
