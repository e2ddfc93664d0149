/*
 * Composes the too-large error; "x" with limit 10 gives "x is too large: over the limit of 10
 * bytes".
 */
#include "core/eval/bounds.h"

namespace zemlor::eval {

std::string too_large_message(std::string_view what, size_t limit) {
  std::string out(what);
  out.append(" is too large: over the limit of ").append(std::to_string(limit)).append(" bytes");
  return out;
}

}  // namespace zemlor::eval
