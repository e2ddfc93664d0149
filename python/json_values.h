// JSON value trees as plain Python objects, for the element values of the
// checkpoint functions. Runs with the interpreter lock held and builds new
// objects.
#pragma once

#include "core/json/json.h"
#include "python/frame.h"

namespace native {

// A JSON value tree as plain Python objects: null None, booleans, integers
// as int (unsigned ones up to 2^64 - 1), floats as float (1.0 stays a
// float), strings, lists; objects become dicts with their keys in ascending
// byte order, the later value winning for a key given twice.
Ref json_to_py(const zemlor::json::Value& value);

}  // namespace native
