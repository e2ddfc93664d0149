#include "core/resource_graph/edges.h"

#include <algorithm>
#include <functional>
#include <tuple>

namespace zemlor::resource_graph {

size_t EdgeAccumulator::KeyHash::operator()(const Key& k) const {
  uint64_t ids = (uint64_t{k.source} << 32) | k.target;
  return std::hash<uint64_t>{}(ids * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(k.relationship));
}

bool EdgeAccumulator::spend(size_t bytes) {
  if (!bounds_) return true;
  return bounds_->edge_additions.spend(1, *diags_) && bounds_->row_text.spend(bytes, *diags_);
}

void EdgeAccumulator::add(std::string_view source, std::string_view target,
                          EdgeRelationship relationship, std::optional<std::string_view> path) {
  if (bounds_ && (bounds_->edge_additions.reached() || bounds_->row_text.reached())) return;
  Key key{ids_.intern(source), ids_.intern(target), relationship};
  auto found = index_.find(key);
  if (found == index_.end()) {
    if (!spend(source.size() + target.size() + (path ? path->size() : 0))) return;
    Entry& entry = entries_.emplace_back(Entry{key, {}});
    if (path) entry.paths.push_back(paths_.intern(*path));
    index_.emplace(key, static_cast<uint32_t>(entries_.size() - 1));
    return;
  }
  if (!path) return;
  std::vector<uint32_t>& paths = entries_[found->second].paths;
  uint32_t p = paths_.intern(*path);
  // Repeats are dropped when the rows are made; one in a row costs nothing.
  if ((paths.empty() || paths.back() != p) && spend(path->size())) paths.push_back(p);
}

// The rank of every id in byte order, so that keys compare as numbers.
std::vector<uint32_t> EdgeAccumulator::id_ranks() const {
  std::vector<uint32_t> by_text(ids_.size());
  for (uint32_t i = 0; i < by_text.size(); ++i) by_text[i] = i;
  std::sort(by_text.begin(), by_text.end(), [&](uint32_t a, uint32_t b) { return ids_[a] < ids_[b]; });
  std::vector<uint32_t> rank(ids_.size());
  for (uint32_t r = 0; r < by_text.size(); ++r) rank[by_text[r]] = r;
  return rank;
}

std::vector<GraphEdge> EdgeAccumulator::rows() && {
  const std::vector<uint32_t> rank = id_ranks();
  auto order_key = [&](const Key& k) {
    return std::tuple(rank[k.source], rank[k.target], k.relationship);
  };
  std::vector<uint32_t> order(entries_.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return order_key(entries_[a].key) < order_key(entries_[b].key);
  });
  std::vector<GraphEdge> rows;
  rows.reserve(entries_.size());
  for (uint32_t i : order) {
    Entry& entry = entries_[i];
    GraphEdge& edge = rows.emplace_back();
    edge.source_id = ids_[entry.key.source];
    edge.target_id = ids_[entry.key.target];
    edge.relationship = entry.key.relationship;
    std::sort(entry.paths.begin(), entry.paths.end());
    entry.paths.erase(std::unique(entry.paths.begin(), entry.paths.end()), entry.paths.end());
    edge.property_paths.reserve(entry.paths.size());
    for (uint32_t p : entry.paths) edge.property_paths.push_back(paths_[p]);
    std::sort(edge.property_paths.begin(), edge.property_paths.end());
  }
  return rows;
}

}  // namespace zemlor::resource_graph
