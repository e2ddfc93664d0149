// UTF-8 decoding and validation shared by every layer that walks text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zemlor::utf8 {

// Decodes the code point starting at text[pos]. On success stores it in *cp,
// advances pos past it and returns true. On an ill-formed sequence (overlong
// forms, surrogates, values above U+10FFFF, truncation) returns false and
// leaves pos unchanged.
bool decode(std::string_view text, size_t& pos, char32_t* cp);

// Decodes the code point that ends at text[end - 1]: on success stores it in
// *cp and its first byte's offset in *start. False when the bytes before
// `end` do not end in a well-formed sequence.
bool decode_before(std::string_view text, size_t end, size_t* start, char32_t* cp);

// True when the whole text is well-formed UTF-8.
bool is_valid(std::string_view text);

// Length in bytes of the sequence that starts with this lead byte (1 for
// ASCII and for bytes that cannot start a sequence).
size_t sequence_length(unsigned char lead);

// Appends the UTF-8 encoding of cp (which must be a scalar value).
void append(std::string& out, char32_t cp);

// Number of code points in a well-formed text.
size_t count_code_points(std::string_view text);

}  // namespace zemlor::utf8
