// Conversions between the core's records and plain Python objects. All of
// them run with the interpreter lock held and build new objects.
#pragma once

#include "core/diag.h"
#include "python/frame.h"

namespace native {

// One dict per diagnostic, keys `message`, `detail`, `is_error`, `severity`.
Ref diagnostic_to_py(const zemlor::Diagnostic& d);
Ref diagnostics_to_py(const zemlor::Diagnostics& list);

}  // namespace native

// ---- JSON values -------------------------------------------------------------

namespace zemlor::json {
class Value;
}

namespace native {

// A JSON value tree as plain Python objects: null None, booleans, integers
// as int (unsigned ones up to 2^64 - 1), floats as float (1.0 stays a
// float), strings, lists; objects become dicts with their keys in ascending
// byte order, the later value winning for a key given twice.
Ref json_to_py(const zemlor::json::Value& value);

}  // namespace native
