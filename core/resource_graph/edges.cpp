#include "core/resource_graph/internal/edges.h"

#include <algorithm>
#include <tuple>

namespace zemlor::resource_graph {

EdgeAccumulator::Endpoint EdgeAccumulator::endpoint(std::string_view id) {
  ids_.emplace_back(id);
  return static_cast<Endpoint>(ids_.size() - 1);
}

void EdgeAccumulator::add(Endpoint source, Endpoint target, EdgeRelationship relationship,
                          std::optional<std::string_view> path) {
  if (bounds_) {
    size_t text = ids_[source].size() + ids_[target].size() + (path ? path->size() : 0);
    if (!bounds_->edge_additions.spend(1, *diags_) || !bounds_->row_text.spend(text, *diags_))
      return;
  }
  additions_.push_back(Addition{source, target, relationship, path});
}

std::vector<uint32_t> EdgeAccumulator::id_ranks() const {
  std::vector<uint32_t> by_text(ids_.size());
  for (uint32_t i = 0; i < by_text.size(); ++i) by_text[i] = i;
  std::sort(by_text.begin(), by_text.end(), [&](uint32_t a, uint32_t b) { return ids_[a] < ids_[b]; });
  std::vector<uint32_t> rank(ids_.size());
  uint32_t next = 0;
  for (size_t i = 0; i < by_text.size(); ++i) {
    if (i > 0 && ids_[by_text[i]] != ids_[by_text[i - 1]]) ++next;
    rank[by_text[i]] = next;
  }
  return rank;
}

EdgeAccumulator::Rows EdgeAccumulator::rows(const std::vector<uint32_t>& rank) && {
  auto key = [&](const Addition& a) {
    return std::tuple(rank[a.source], rank[a.target], a.relationship);
  };
  std::sort(additions_.begin(), additions_.end(), [&](const Addition& a, const Addition& b) {
    if (key(a) != key(b)) return key(a) < key(b);
    return a.path < b.path;  // no path first, then paths by bytes
  });
  Rows rows;
  for (size_t i = 0; i < additions_.size(); ++i) {
    const Addition& a = additions_[i];
    if (i == 0 || key(a) != key(additions_[i - 1]))
      rows.edges.push_back(GraphEdge{rank[a.source], rank[a.target], a.relationship, {}});
    std::vector<std::string>& paths = rows.edges.back().property_paths;
    if (a.path && (paths.empty() || paths.back() != *a.path)) paths.emplace_back(*a.path);
  }
  uint32_t distinct = 0;
  for (uint32_t r : rank) distinct = std::max(distinct, r + 1);
  rows.ids.resize(distinct);
  for (size_t e = 0; e < ids_.size(); ++e) rows.ids[rank[e]] = std::move(ids_[e]);
  return rows;
}

}  // namespace zemlor::resource_graph
