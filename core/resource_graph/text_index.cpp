/*
 * Interns texts: each distinct text gets the next index in first-seen order, so interning "a",
 * "b", "a" gives 0, 1, 0.
 */
#include "core/resource_graph/internal/text_index.h"

namespace zemlor::resource_graph {

uint32_t TextIndex::intern(std::string_view text) {
  auto it = indices_.find(text);
  if (it != indices_.end()) return it->second;
  uint32_t index = static_cast<uint32_t>(texts_.size());
  indices_.emplace(texts_.emplace_back(text), index);
  return index;
}

}  // namespace zemlor::resource_graph
