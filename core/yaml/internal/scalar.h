// Resolution of plain (unquoted) scalars into typed values.
#pragma once

#include <string_view>

#include "core/yaml/yaml.h"

namespace zemlor::yaml {

// Gives node the kind and value the plain scalar `text` stands for: null,
// boolean, integer (Int, UInt, or Float when too large for 64 bits) or
// float. False, with node untouched, when it is a string. Only the kind and
// the value fields are touched.
bool resolve_plain_scalar(std::string_view text, Node& node);

}  // namespace zemlor::yaml
