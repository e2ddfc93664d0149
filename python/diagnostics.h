// Diagnostics as plain Python objects, for every function that returns
// them. Runs with the interpreter lock held and builds new objects.
#pragma once

#include "core/diag/diag.h"
#include "python/frame.h"

namespace native {

// One dict per diagnostic, keys `message`, `detail`, `is_error`, `severity`.
Ref diagnostic_to_py(const zemlor::diag::Diagnostic& d);
// A result that lets an interruption through its build (frame.h) counts each
// diagnostic as one of its rows.
Ref diagnostics_to_py(const zemlor::diag::Diagnostics& list, ResultInterrupts* interrupts = nullptr);

}  // namespace native
