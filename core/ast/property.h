// Property paths: the steps of a `${...}` reference.
//
//   name        a.b          runs to the next ".", "[" or "}"
//   str_sub     a["b c"]     \" inside the quotes is a quote, every other
//                            character (a lone backslash too) is itself
//   int_sub     a[-1]        optional sign and decimal digits, signed 64-bit
//
// Full stops separate steps and may lead, repeat or trail; a name and a
// subscript may follow each other without one. A path may not begin with an
// index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ast/model.h"

namespace zemlor::ast {

// The outcome of reading one reference. On success `fault` is null and `end`
// is the position just after the closing brace; otherwise `fault` is the
// error message and `path` holds the steps read before it.
struct ReferenceRead {
  PropertyPath path;
  size_t end = 0;
  const char* fault = nullptr;
};

// Reads the reference whose text starts at `pos`, just after "${".
ReferenceRead read_reference(std::string_view text, size_t pos);

// Where a reference ends and its fault, as read_reference gives them, for a
// reader that needs no path.
struct ReferenceEnd {
  size_t end = 0;
  const char* fault = nullptr;
};
ReferenceEnd check_reference(std::string_view text, size_t pos);

// The root of a path, which names what it refers to: the name or quoted key
// of its first step; null for an empty path or one that begins with an index.
const std::string* path_root(const PropertyPath& path);

// Parses a list index: an optional sign and at least one decimal digit
// (leading zeros allowed) within the signed 64-bit range.
std::optional<int64_t> parse_list_index(std::string_view digits);

// The fault texts of references.
inline constexpr const char* kUnterminatedInterpolation = "unterminated interpolation";
inline constexpr const char* kMissingClosingQuote = "missing closing quote in property name";
inline constexpr const char* kMissingPropertyBracket = "missing closing bracket in property access";
inline constexpr const char* kMissingIndexBracket = "missing closing bracket in list index";
inline constexpr const char* kInvalidListIndex = "invalid list index";
inline constexpr const char* kRootMustBeName = "the root property must be a string subscript or a name";

}  // namespace zemlor::ast
