#include "core/diag/bound.h"

namespace zemlor::diag {

bool Bound::spend(size_t n, Diagnostics& diags) {
  if (!reached_ && n <= left_) {
    left_ -= n;
    return true;
  }
  if (!reached_) diags.push_back(Diagnostic::warning(message_, detail_));
  reached_ = true;
  return false;
}

}  // namespace zemlor::diag
