#include "core/resource_graph/internal/edges.h"

#include <algorithm>
#include <tuple>

#include "core/resource_graph/internal/sort.h"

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
  stoppable_sort(by_text, [&](uint32_t a, uint32_t b) { return ids_[a] < ids_[b]; }, bounds_);
  std::vector<uint32_t> rank(ids_.size());
  uint32_t next = 0;
  for (size_t i = 0; i < by_text.size(); ++i) {
    if (i > 0 && ids_[by_text[i]] != ids_[by_text[i - 1]]) ++next;
    rank[by_text[i]] = next;
  }
  return rank;
}

// The additions' indices grouped by their source's rank, in rank order,
// counted out in one pass; `starts` is where each rank's group begins, and
// one past the last.
std::vector<uint32_t> EdgeAccumulator::by_source(const std::vector<uint32_t>& rank,
                                                 std::vector<uint32_t>& starts) const {
  for (const Addition& a : additions_) ++starts[rank[a.source] + 1];
  for (size_t r = 1; r < starts.size(); ++r) starts[r] += starts[r - 1];
  std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
  std::vector<uint32_t> order(additions_.size());
  for (uint32_t i = 0; i < additions_.size(); ++i) order[next[rank[additions_[i].source]]++] = i;
  return order;
}

// Only each source's own additions are sorted: no sort spans the millions
// of additions a graph may hold, and the stop check is asked for each one
// made a row.
EdgeAccumulator::Rows EdgeAccumulator::rows(const std::vector<uint32_t>& rank) && {
  uint32_t distinct = 0;
  for (uint32_t r : rank) distinct = std::max(distinct, r + 1);
  std::vector<uint32_t> starts(size_t{distinct} + 1);
  std::vector<uint32_t> order = by_source(rank, starts);
  auto key = [&](uint32_t i) {
    const Addition& a = additions_[i];
    return std::tuple(rank[a.target], a.relationship);
  };
  auto before = [&](uint32_t x, uint32_t y) {
    if (key(x) != key(y)) return key(x) < key(y);
    return additions_[x].path < additions_[y].path;  // no path first, then paths by bytes
  };
  Rows rows;
  for (uint32_t source = 0; source < distinct; ++source) {
    const auto first = order.begin() + starts[source];
    const auto end = order.begin() + starts[source + 1];
    std::sort(first, end, before);
    for (auto it = first; it != end; ++it) {
      if (bounds_ && bounds_->stopping()) return rows;
      const Addition& a = additions_[*it];
      if (it == first || key(*it) != key(*(it - 1)))
        rows.edges.push_back(GraphEdge{source, rank[a.target], a.relationship, {}});
      std::vector<std::string>& paths = rows.edges.back().property_paths;
      if (a.path && (paths.empty() || paths.back() != *a.path)) paths.emplace_back(*a.path);
    }
  }
  rows.ids.resize(distinct);
  for (size_t e = 0; e < ids_.size(); ++e) rows.ids[rank[e]] = std::move(ids_[e]);
  return rows;
}

}  // namespace zemlor::resource_graph
