// Unicode lower-casing with the full mapping, where one code point may become
// several (U+0130 becomes "i" followed by a combining dot). Tables are
// generated from Unicode data by tools/gen_case_tables.py.
#pragma once

#include <string>
#include <string_view>

namespace zemlor::unicode {

// The full lower-case mapping of one code point, as UTF-8 appended to out.
void append_lower(std::string& out, char32_t cp);

// Lower-cases every code point of a UTF-8 text. Bytes that are not part of a
// well-formed sequence are copied unchanged.
std::string to_lower(std::string_view text);

// Replaces the first code point of the text by its full lower-case mapping
// and keeps the rest unchanged.
std::string lower_first_char(std::string_view text);

// True when lower-casing `text` gives exactly `lowered_ascii`, which must be
// an all-lower-case ASCII word; avoids building the lowered copy.
bool lower_equals(std::string_view text, std::string_view lowered_ascii);

}  // namespace zemlor::unicode
