// The edge accumulator: edges are collected under their key (source id,
// target id, relationship), each key with the set of property paths that
// gave rise to it. Adding a key again only adds its path; an edge without a
// path creates its key with no path, or changes nothing.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/diag/diagnostic.h"
#include "core/resource_graph/limits.h"
#include "core/resource_graph/resource_graph.h"

namespace zemlor::resource_graph {

class EdgeAccumulator {
 public:
  // Without bounds: for callers that add a known few.
  EdgeAccumulator() = default;
  // Each addition spends a reference step and each new key or path its text
  // from the bounds; past them nothing more is added.
  EdgeAccumulator(GraphBounds& bounds, diag::Diagnostics& diags) : bounds_(&bounds), diags_(&diags) {}

  void add(std::string_view source, std::string_view target, EdgeRelationship relationship,
           std::optional<std::string_view> path);

  // The rows in key order (source id and target id by bytes, then the
  // relationship's tag), each with its paths by bytes and without repeats.
  std::vector<GraphEdge> rows() &&;

 private:
  struct Key {
    std::string_view source;
    std::string_view target;
    EdgeRelationship relationship;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };

  bool spend(size_t steps, size_t bytes);

  std::deque<GraphEdge> edges_;  // never moves what it holds: the keys view it
  std::unordered_map<Key, size_t, KeyHash> index_;
  GraphBounds* bounds_ = nullptr;
  diag::Diagnostics* diags_ = nullptr;
};

}  // namespace zemlor::resource_graph
