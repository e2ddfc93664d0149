// Evaluation. The layer answers what an expression of the template
// language is worth and what depends on what, and offers evaluated values,
// the bounds of what one evaluation may make, the builtins and their
// signatures, the `str` functions as the native module calls them, and the
// dependency graph with its checks.
#pragma once

#include "core/eval/value.h"
#include "core/eval/bounds.h"
#include "core/eval/builtins.h"
#include "core/eval/native_str.h"
#include "core/eval/graph.h"
