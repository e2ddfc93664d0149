/*
 * Finds the kind whose tag text matches exactly, including case, by scanning kExprTags.
 */
#include "core/ast/model.h"

namespace zemlor::ast {

std::optional<ExprKind> kind_from_tag(std::string_view tag) {
  for (size_t i = 0; i < kExprKindCount; ++i) {
    // A tag's index is its kind's value, so "toJSON" at index 12 gives ToJSON.
    if (kExprTags[i] == tag) return static_cast<ExprKind>(i);
  }
  return std::nullopt;
}

}  // namespace zemlor::ast
