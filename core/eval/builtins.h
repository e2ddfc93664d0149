// Native evaluation of the `fn::` builtins that need no deployment engine.
//
// Each builtin reads its argument values, appends its faults to the
// diagnostics list and returns its value, or no value (std::nullopt) after
// pushing at least one error. Checks run in a fixed order and the first
// failing one ends the builtin; the messages are matched by callers.
//
// The unknown rule: join, split, select, toJSON, toBase64, fromBase64, abs,
// floor, ceil, max, min, stringLen, substring and dateFormat give an unknown
// value, without any check or diagnostic, when an argument holds an unknown
// anywhere. secret wraps whatever it gets; randomString has no such rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/diag/diag.h"
#include "core/eval/bounds.h"
#include "core/eval/value.h"

namespace zemlor::eval {

using Outcome = std::optional<EvalValue>;

// Every builtin that takes arguments takes the bounds of the evaluation
// (bounds.h) as well. Those that can make more than they are given (join,
// split, toJSON, toBase64, dateFormat) size their result first or check it
// as it grows; past the bound they push "fn::{name} result is too large:
// over the limit of {max_bytes} bytes" and give no result. toJSON asks the
// stop check as it walks, and pushes kBuiltinInterrupted when it says yes.
// The others make no more than their arguments hold, in a time their size
// bounds, and ignore the bounds.
Outcome builtin_join(const EvalValue& delimiter, const EvalValue& list, diag::Diagnostics& diags,
                     const EvalBounds& bounds = {});
Outcome builtin_split(const EvalValue& delimiter, const EvalValue& source, diag::Diagnostics& diags,
                      const EvalBounds& bounds = {});
Outcome builtin_select(const EvalValue& index, const EvalValue& list, diag::Diagnostics& diags,
                       const EvalBounds& bounds = {});
Outcome builtin_to_json(const EvalValue& value, diag::Diagnostics& diags, const EvalBounds& bounds = {});
Outcome builtin_to_base64(const EvalValue& text, diag::Diagnostics& diags, const EvalBounds& bounds = {});
Outcome builtin_from_base64(const EvalValue& text, diag::Diagnostics& diags, const EvalBounds& bounds = {});
Outcome builtin_secret(const EvalValue& value, diag::Diagnostics& diags, const EvalBounds& bounds = {});
Outcome builtin_abs(const EvalValue& number, diag::Diagnostics& diags, const EvalBounds& bounds = {});
Outcome builtin_floor(const EvalValue& number, diag::Diagnostics& diags, const EvalBounds& bounds = {});
Outcome builtin_ceil(const EvalValue& number, diag::Diagnostics& diags, const EvalBounds& bounds = {});
Outcome builtin_max(const EvalValue& list, diag::Diagnostics& diags, const EvalBounds& bounds = {});
Outcome builtin_min(const EvalValue& list, diag::Diagnostics& diags, const EvalBounds& bounds = {});
Outcome builtin_string_len(const EvalValue& text, diag::Diagnostics& diags, const EvalBounds& bounds = {});
Outcome builtin_substring(const EvalValue& source, const EvalValue& start, const EvalValue& length,
                          diag::Diagnostics& diags, const EvalBounds& bounds = {});
Outcome builtin_time_utc(diag::Diagnostics& diags);
Outcome builtin_time_unix(diag::Diagnostics& diags);
Outcome builtin_date_format(const EvalValue& format, diag::Diagnostics& diags, const EvalBounds& bounds = {});
Outcome builtin_uuid(diag::Diagnostics& diags);
Outcome builtin_random_string(const EvalValue& length, diag::Diagnostics& diags,
                              const EvalBounds& bounds = {});

// The longest string randomString makes (inclusive).
inline constexpr uint64_t kRandomStringMax = 1048576;

// How a write of a value ended.
enum class WriteEnd : uint8_t {
  Done,
  TooLarge,  // the text would outgrow bounds.max_bytes
  Stopped,   // the stop check said yes
};

// Appends the JSON text of an EvalValue, as toJSON writes it: null,
// resource, asset, archive and unknown as null; a secret as its inner value;
// NaN and the infinities as null; object entries in ascending byte order of
// their keys, the last of equal keys winning. Ends early once `out` would
// outgrow the bound (a text is measured before it is written, every other
// node checked after it, which adds a few bytes at most), or when the stop
// check, asked every few thousand nodes, says yes.
[[nodiscard]] WriteEnd value_to_json(const EvalValue& value, std::string& out, const EvalBounds& bounds);

// The error of a builtin whose work the stop check ended.
inline constexpr std::string_view kBuiltinInterrupted = "builtin interrupted";

// ---- the clock -----------------------------------------------------------------
// Whole seconds since 1970-01-01T00:00:00Z; a clock before that counts as it.
int64_t current_unix_seconds();
// "{year}-{month}-{day}T{hour}:{minute}:{second}Z" of a time in UTC.
std::string utc_timestamp(int64_t unix_seconds);
// The format with %Y %m %d %H %M %S replaced by the UTC fields of the time
// and %% by %; any other "%" stays as written.
std::string expand_date_format(std::string_view format, int64_t unix_seconds);

}  // namespace zemlor::eval
