// Text helpers of the template engine: number formatting, HTML escaping,
// Unicode case changes and white space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemlor::template_engine::text {

void append_int(std::string& out, int64_t i);
// Shortest round-trip digits, positional between 1e-4 and 1e16 and in
// exponent form outside, with ".0" for integral values; inf, -inf, nan.
void append_float(std::string& out, double d);

// Escapes & < > " ' as entities.
void append_html_escaped(std::string& out, std::string_view s);
bool needs_html_escape(std::string_view s);

// Double-quoted literal form with backslash escapes, as printed inside
// lists and maps.
void append_quoted(std::string& out, std::string_view s);

std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);
// First character upper-cased, the rest lower-cased.
std::string capitalize(std::string_view s);
// Every word's first character upper-cased and its other characters
// lower-cased; words begin after white space, '-', '(', '{', '[' and '<'.
std::string title(std::string_view s);

bool is_space(char32_t cp);
// Strips Unicode white space from both ends.
std::string_view trim(std::string_view s);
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
