// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and "=" padding.
//
// The decoder accepts only the canonical form: the length including padding
// is a multiple of 4, padding appears only at the end and only as much as the
// last group needs, there is no white space, and the bits of the last symbol
// that carry no data are zero. So every byte string has exactly one accepted
// encoding, the one `encode` writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zemlor::base64 {

std::string encode(std::string_view bytes);
// The length of encode(bytes): four symbols for every three bytes begun.
inline size_t encoded_size(size_t bytes) { return (bytes + 2) / 3 * 4; }

// Decodes into `out`. On failure returns false and sets `error` to one of
//   "Invalid symbol {byte}, offset {index}."       a byte outside the alphabet
//                                                  (or a "=" before the end)
//   "Invalid input length: {length}"               {length} data symbols leave
//                                                  one symbol over
//   "Invalid padding"                              missing or surplus "="
//   "Invalid last symbol {byte}, offset {index}."  non-zero unused bits
// with {byte} the byte's value in decimal and {index} its position from 0.
// The checks run in that order.
bool decode(std::string_view text, std::string& out, std::string& error);

}  // namespace zemlor::base64
