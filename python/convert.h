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
