// Case changes with the full Unicode mappings, as Python 3.12's str methods
// make them: one code point may become several (U+0130 lower-cases to "i"
// and a combining dot, U+00DF upper-cases to "SS"). The tables are generated
// from Unicode data by tools/gen_unicode_tables.py. Bytes that are not part
// of a well-formed sequence are copied unchanged and count as no letter.
#pragma once

#include <string>
#include <string_view>

namespace zemlor::unicode {

// Lower-cases text from byte `from` on, appending it to out. A capital sigma
// takes its final form where it ends a word (a cased letter before it, none
// after it, case-ignorable characters between), judged on the whole text,
// the bytes before `from` included.
void append_lower(std::string& out, std::string_view text, size_t from = 0);
std::string to_lower(std::string_view text);

void append_upper(std::string& out, char32_t cp);
std::string to_upper(std::string_view text);

// The full title-case mapping of one code point: how the first letter of a
// capitalised word is written (U+01C6 gives U+01C5, U+00DF gives "Ss").
void append_title(std::string& out, char32_t cp);

// Replaces the first code point of the text by its full lower-case mapping
// and keeps the rest unchanged.
std::string lower_first_char(std::string_view text);

// True when lower-casing `text` gives exactly `lowered_ascii`, which must be
// an all-lower-case ASCII word; avoids building the lowered copy.
bool lower_equals(std::string_view text, std::string_view lowered_ascii);

// Python's str.islower() and str.isupper(): the text has a cased letter,
// and none in the other case nor in title case.
bool is_lower(std::string_view text);
bool is_upper(std::string_view text);

}  // namespace zemlor::unicode
