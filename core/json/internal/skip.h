// The scanner's quick check of a value it skips.
//
// Most skipped values are plainly valid, and for them a check needs no
// positions, messages or states to resume from: only whether the value is
// well formed and where it ends. `skip_valid_value` answers exactly that in
// one tight loop. It is conservative: it accepts only values the scanner's
// full skip accepts, ending where that one ends, and it gives up (returns
// null) at the first doubt, a fault or anything it does not settle itself,
// so that the full skip can run over the same value and place the fault.
#pragma once

#include "core/json/simd.h"

namespace zemlor::json {

// The end of the JSON value whose first byte (white space before it
// allowed) is at p, when the value is well formed and opens fewer than
// `levels` nested containers; null otherwise. `classes` are those of the
// buffer that ends at end.
const char* skip_valid_value(simd::ByteClasses& classes, const char* p, const char* end, int levels);

}  // namespace zemlor::json
