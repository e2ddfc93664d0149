// The builder's last act: its rows in order. Ids are ranked once, by their
// bytes; nodes then come out in that order and edges are sorted by the ranks
// of their ends, integers, which orders them as their texts would, with
// counting sorts that pass over the edges a fixed number of times. Every
// loop asks the stop check: at the rows' bound this is a million edges.
#include <string_view>

#include "core/sql_lineage/internal/builder.h"
#include "core/sql_lineage/internal/polled_sort.h"
#include "core/sql_lineage/internal/text_order.h"

namespace zemlor::sql_lineage {

namespace {

constexpr size_t kRelationshipCount = static_cast<size_t>(LineageRelationship::RenamedFrom) + 1;

}  // namespace

bool LineageBuilder::rank_ids(LineageGraph& graph, std::vector<uint32_t>& rank) {
  std::vector<uint32_t> by_text;
  {
    std::vector<std::string_view> texts;
    texts.reserve(ids_.size());
    for (const IdEntry& entry : ids_) texts.push_back(entry.text);
    if (!order_texts(texts, by_text, stop_)) return false;
  }
  rank.assign(ids_.size(), RowIndex::kNone);
  graph.nodes.reserve(nodes_.size());
  for (uint32_t id : by_text) {
    if (stop_.step()) return false;
    IdEntry& entry = ids_[id];
    if (entry.node != RowIndex::kNone) graph.nodes.push_back(std::move(nodes_[entry.node]));
    if (!entry.named_by_edge) continue;
    rank[id] = static_cast<uint32_t>(graph.edge_ids.size());
    graph.edge_ids.push_back(std::move(entry.text));
  }
  return true;
}

bool LineageBuilder::order_edges(const std::vector<uint32_t>& rank, LineageGraph& graph) {
  struct Key {
    uint32_t source, target;
    LineageRelationship relationship;
    uint32_t row;
  };
  std::vector<Key> keys;
  keys.reserve(edges_.size());
  for (uint32_t row = 0; row < edges_.size(); ++row) {
    if (stop_.step()) return false;
    const EdgeRow& e = edges_[row];
    keys.push_back(Key{rank[e.source], rank[e.target], e.relationship, row});
  }
  // By relationship, then target, then source, each pass keeping the order
  // of the one before: by source, target and relationship in the end.
  const size_t ids = graph.edge_ids.size();
  if (!counting_sort_polled(keys, kRelationshipCount,
                            [](const Key& k) { return static_cast<size_t>(k.relationship); },
                            stop_) ||
      !counting_sort_polled(keys, ids, [](const Key& k) { return size_t{k.target}; }, stop_) ||
      !counting_sort_polled(keys, ids, [](const Key& k) { return size_t{k.source}; }, stop_))
    return false;
  graph.edges.reserve(keys.size());
  for (const Key& key : keys) {
    if (stop_.step()) return false;
    EdgeAttributes& a = edges_[key.row].attributes;
    graph.edges.push_back(LineageEdge{key.source, key.target, key.relationship, a.resolution,
                                      a.role, a.provenance, std::move(a.via)});
  }
  return true;
}

LineageGraph LineageBuilder::finish() && {
  bounds_.literals.note(diagnostics_);
  for (const auto& [component, w] : bounds_.expansion_truncated) w.finish(diagnostics_);
  diag::cap_diagnostics(diagnostics_, omitted_diagnostics_);
  LineageGraph graph;
  graph.organization = organization_;
  graph.project = std::string(context_.project);
  graph.stack = std::string(context_.stack);
  graph.diagnostics = std::move(diagnostics_);
  std::vector<uint32_t> rank;
  if (!rank_ids(graph, rank) || !order_edges(rank, graph)) {
    graph.nodes.clear();
    graph.edges.clear();
    graph.edge_ids.clear();
  }
  return graph;
}

}  // namespace zemlor::sql_lineage
