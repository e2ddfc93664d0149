// The six functions of the `str` package that are answered natively:
//
//   str:regexp:match    string, pattern       -> matches: bool
//   str:regexp:split    string, on[, count]   -> result: list of strings
//   str:regexp:replace  string, old, new      -> result: string
//   str:index:replace   string, old, new      -> result: string
//   str:index:trimPrefix string, prefix       -> result: string
//   str:index:trimSuffix string, suffix       -> result: string
//
// Anything that does not fit (another token, a missing or non-string
// argument, an unacceptable count, a pattern that does not compile) is "not
// handled": the caller treats the invoke as not statically known. There are
// no diagnostics. A result that would outgrow the bounds (bounds.h) is
// refused as too large: a plain replacement is sized before it is made, a
// replacement or split by a pattern checked as it grows. The searches ask
// the bounds' stop check every few thousand matches.
//
// Regular expressions use RE2 syntax with leftmost-first, linear-time
// matching, compiled anew on every call. Named groups may be written
// (?P<name>...) or (?<name>...). Matches are found left to right without
// overlap, and an empty match that begins exactly where the previous match
// ended is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/base.h"
#include "core/eval/bounds.h"
#include "core/eval/value.h"

namespace zemlor::eval {

using StrArguments = std::map<std::string, EvalValue, std::less<>>;

// The one output entry of a handled function.
struct StrOutput {
  std::string name;  // "matches" or "result"
  EvalValue value;
};

// "str:{module}/{name}:{name}" becomes "str:{module}:{name}"; every other
// token is returned unchanged. Callers pass tokens through
// packages::expand_type_token first.
std::string canonical_str_token(std::string_view token);

// Why a function gave no output.
enum class StrRefusal : uint8_t {
  NotHandled,  // another token, arguments that do not fit, a pattern that does not compile
  TooLarge,    // the result would outgrow bounds.max_bytes
  Stopped,     // the stop check said yes
};
using StrOutcome = base::Outcome<StrOutput, StrRefusal>;

// Canonicalises the token and evaluates the function.
StrOutcome evaluate_str_function(std::string_view token, const StrArguments& args,
                                 const EvalBounds& bounds = {});

// Rewrites each (?<name> group opener outside escapes, \Q...\E sections and
// character classes into (?P<name>, the spelling the engine accepts.
// Look-behind openers (?<= and (?<! are left alone (and stay refused).
std::string rewrite_named_groups(std::string_view pattern);

}  // namespace zemlor::eval
