// Unsigned decimal numbers written in a text: list indexes of dotted
// property paths and the numbers of the markers a rendering leaves in its
// output.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zemlor::text {

// The value of an optional leading "+", at least one decimal digit (leading
// zeros allowed) and nothing else; none for anything else and for a value
// past 2^64 - 1. So "+0" and "007" are 0 and 7, and "-0" is none.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace zemlor::text
