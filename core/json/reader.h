// The value-tree reader: one JSON document into a Value.
#pragma once

#include <string_view>

#include "core/json/error.h"
#include "core/json/scanner.h"
#include "core/json/value.h"

namespace zemlor::json {

// Reads the whole text as one document: white space may surround the value,
// anything else after it fails with "trailing characters". On failure
// `error` holds the reader's message and position and `out` is unspecified.
bool parse(std::string_view text, Value* out, Error* error);

// Reads the value at the scanner's cursor (white space first) into a tree.
// Nesting counts from the scanner's current level; a container that the
// calling thread's stack could not hold fails as one past the limit.
bool read_value(Scanner& s, Value* out);

}  // namespace zemlor::json
