/*
 * Builds a Bound's warning text and spends its budget; after one refusal every later request is
 * refused too, and only the first refusal appends the warning.
 */
#include "core/diag/diag.h"

namespace zemlor::diag {

Bound Bound::exceeding(size_t limit, std::string_view what, std::string_view past,
                       std::string detail) {
  std::string message(what);
  message += " exceeds ";
  message += std::to_string(limit);
  message += ' ';
  message += past;
  return Bound(limit, std::move(message), std::move(detail));
}

bool Bound::spend(size_t n, Diagnostics& diags) {
  // With limit 10, spend(8) fits, spend(5) is refused, and then spend(1) is refused even though 2
  // remain.
  if (!reached_ && n <= left_) {
    left_ -= n;
    return true;
  }
  if (!reached_) diags.push_back(Diagnostic::warning(message_, detail_));
  reached_ = true;
  return false;
}

}  // namespace zemlor::diag
