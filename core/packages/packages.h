// The package layer answers how a type token is written where the system
// compares it.
//
// The two rewritten forms of a type token (package, optional module and
// member name separated by colons) that the rest of the system compares:
//
//   canonical_type_token  the schema-key form used for resource types and
//                         schema lookups:  pkg:Name     -> pkg:index/name:Name
//                                          pkg:mod:Name -> pkg:mod/name:Name
//   expand_type_token     the invoke form used for function tokens:
//                                          pkg:Name     -> pkg:index:Name
//                                          pkg:mod:Name -> pkg:mod/name:Name
//
// Both leave unchanged the tokens of the package `zemlor`, tokens whose module
// already holds a slash and tokens of any other number of parts. The member
// part is the name with its first character lowered by the full Unicode
// mapping (unicode::lower_first_char), so one character may become two.
#pragma once

#include <string>
#include <string_view>

namespace zemlor::packages {

std::string canonical_type_token(std::string_view token);
std::string expand_type_token(std::string_view token);

}  // namespace zemlor::packages
