#include "core/resource_graph/edges.h"

#include <algorithm>
#include <functional>

namespace zemlor::resource_graph {

size_t EdgeAccumulator::KeyHash::operator()(const Key& k) const {
  std::hash<std::string_view> h;
  size_t seed = h(k.source);
  seed ^= h(k.target) + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
  return seed ^ static_cast<size_t>(k.relationship);
}

bool EdgeAccumulator::spend(size_t steps, size_t bytes) {
  if (!bounds_) return true;
  return bounds_->reference_steps.spend(steps, *diags_) && bounds_->row_text.spend(bytes, *diags_);
}

void EdgeAccumulator::add(std::string_view source, std::string_view target,
                          EdgeRelationship relationship, std::optional<std::string_view> path) {
  auto found = index_.find(Key{source, target, relationship});
  if (found == index_.end()) {
    if (!spend(1, source.size() + target.size() + (path ? path->size() : 0))) return;
    GraphEdge& edge = edges_.emplace_back();
    edge.source_id = source;
    edge.target_id = target;
    edge.relationship = relationship;
    if (path) edge.property_paths.emplace_back(*path);
    index_.emplace(Key{edge.source_id, edge.target_id, relationship}, edges_.size() - 1);
    return;
  }
  std::vector<std::string>& paths = edges_[found->second].property_paths;
  // Repeats are dropped when the rows are made; one in a row costs nothing.
  if (!path || (!paths.empty() && paths.back() == *path)) return;
  if (spend(1, path->size())) paths.emplace_back(*path);
}

std::vector<GraphEdge> EdgeAccumulator::rows() && {
  index_.clear();  // views the texts about to move
  std::vector<GraphEdge> rows(std::make_move_iterator(edges_.begin()),
                              std::make_move_iterator(edges_.end()));
  edges_.clear();
  std::sort(rows.begin(), rows.end(), [](const GraphEdge& a, const GraphEdge& b) {
    if (int c = a.source_id.compare(b.source_id)) return c < 0;
    if (int c = a.target_id.compare(b.target_id)) return c < 0;
    return a.relationship < b.relationship;
  });
  for (GraphEdge& edge : rows) {
    std::vector<std::string>& paths = edge.property_paths;
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  }
  return rows;
}

}  // namespace zemlor::resource_graph
