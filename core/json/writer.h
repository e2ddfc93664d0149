// The JSON writer: string escaping, the number layout and a streaming writer
// for values, compact or indented. Every JSON text the system produces goes
// through it, so all of them agree on one escaping and one number form.
//
// Strings escape the quotation mark and the backslash, the control
// characters 8, 9, 10, 12 and 13 as \b \t \n \f \r and the other characters
// below 32 as \u00xx (lower-case hex); everything else, non-ASCII included,
// is written as it stands.
//
// Floating-point numbers are written from their shortest round-trip digits
// d1..dn, with the value equal to 0.d1..dn x 10^E:
//   integral and E <= 16     digits and ".0"                 1.0, 1000000000000000.0
//   0 < E <= 16              point after the first E digits  12.5
//   -5 < E <= 0              "0.", -E zeros, the digits      0.00001
//   otherwise                d1[.d2..dn]e(E-1)               1e16, 1.5e-7, 1e-6
// Zero is 0.0 (negative zero -0.0); NaN and the infinities, which JSON cannot
// hold, are written as null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zemlor::json {

// The shortest digit string that reads back to the same double, and the
// position of the decimal point: value = 0.d1..dn x 10^point. Zero has the
// single digit 0 and point 1. Only for finite values.
struct ShortestDecimal {
  bool negative = false;
  char digits[24] = {};
  int count = 0;
  int point = 0;
  std::string_view digit_text() const { return std::string_view(digits, count); }
};
ShortestDecimal shortest_decimal(double finite_value);

// Appends the quoted, escaped form of a text.
void append_string(std::string& out, std::string_view text);
// The bytes append_string appends for a text, for a caller that bounds its
// output before the text is written.
size_t string_size(std::string_view text);
// Appends a number in the layout above (null for NaN and the infinities).
void append_number(std::string& out, double value);

// Writes one JSON value into a text, token by token. The caller keeps the
// nesting balanced; keys are written only directly inside objects.
//
// Compact form (indent < 0): no white space at all. Indented form (indent
// >= 0): one member or element per line, each level indented by `indent`
// spaces, ": " between a key and its value, empty containers as {} and [].
class Writer {
 public:
  explicit Writer(std::string& out, int indent = -1) : out_(out), indent_(indent) {}

  void null_value();
  void bool_value(bool value);
  void number(double value);
  void int_value(int64_t value);
  void uint_value(uint64_t value);
  void string(std::string_view text);
  // An already serialised JSON value, copied as it stands.
  void raw_value(std::string_view json_text);

  void begin_array();
  void end_array();
  void begin_object();
  void key(std::string_view text);
  void end_object();

 private:
  struct Level {
    bool empty = true;
  };
  void before_value();
  void close(char bracket);
  void newline_and_indent(size_t depth);

  std::string& out_;
  int indent_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace zemlor::json
