// Errors of the JSON reader: a message and the place of the fault.
//
// The wording follows one strict reader family so that callers (and the
// people reading their logs) see the same sentence for the same fault
// whichever component read the document: "expected value", "EOF while
// parsing a string", "invalid type: string \"x\", expected a sequence", ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zemlor::json {

struct Error {
  std::string message;
  // Lines count from 1; 0 means the error has no position. The column is
  // the 1-based byte position of the offending character in its line, 0
  // when the input ends at the start of a line.
  size_t line = 0;
  size_t column = 0;

  // "{message} at line {line} column {column}", or the bare message when
  // there is no position.
  std::string text() const;
};

// The position of byte offset `at` of `text` in the form above.
void position_of(std::string_view text, size_t at, size_t* line, size_t* column);

// ---- message texts of typed reading ------------------------------------------

// "invalid type: {found}, expected {expected}"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length {n}, expected {expected}"
std::string invalid_length(size_t n, std::string_view expected);
// "missing field `{key}`"
std::string missing_field(std::string_view key);
// "duplicate field `{key}`"
std::string duplicate_field(std::string_view key);
// "unknown variant `{name}`, expected {one_of(names)}", or "unknown
// variant `{name}`, there are no variants" for an empty list.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// Descriptions of a found value, as `{found}` above.
std::string describe_string(std::string_view s);  // string "s", escaped for display
std::string describe_unsigned(uint64_t v);        // integer `v`
std::string describe_signed(int64_t v);           // integer `v`
std::string describe_float(double v);             // floating point `v` (always with a '.')
std::string describe_bool(bool v);                // boolean `true`
// The other kinds are fixed words: "null", "sequence", "map", "unit
// variant", "newtype variant".

}  // namespace zemlor::json
