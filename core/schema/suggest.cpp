// Edit distances and "did you mean" suggestions over Unicode scalar values:
// a schema's property and argument names are words a person types, and an
// accented letter typed plain is one slip, not two.

#include "core/schema/type_check.h"

namespace zemlor::schema {

size_t edit_distance(std::string_view a, std::string_view b) {
  return text::edit_distance(a, b, text::EditUnit::CodePoint);
}

std::optional<std::string_view> SuggestionSearch::did_you_mean(std::string_view name,
                                                               const NameTable& candidates) {
  if (candidates.empty()) return std::nullopt;
  const size_t limit = name.size() > 5 ? name.size() / 2 : 2;
  text::NearestText search(name, text::EditUnit::CodePoint, limit, budget_, text::kCellsPerName, poll_);
  std::optional<size_t> best =
      search.search(candidates.size(), [&candidates](size_t i) { return candidates[i]; });
  if (!best) return std::nullopt;
  return candidates[*best];
}

}  // namespace zemlor::schema
