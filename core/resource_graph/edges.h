// The edge accumulator: edges are collected under their key (source id,
// target id, relationship), each key with the set of property paths that
// gave rise to it. Adding a key again only adds its path; an edge without a
// path creates its key with no path, or changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/diag/diagnostic.h"
#include "core/resource_graph/limits.h"
#include "core/resource_graph/resource_graph.h"
#include "core/resource_graph/text_index.h"

namespace zemlor::resource_graph {

class EdgeAccumulator {
 public:
  // Without bounds: for callers that add a known few.
  EdgeAccumulator() = default;
  // Each addition, and the text of each new key or path, is spent from the
  // bounds; past them nothing more is added.
  EdgeAccumulator(GraphBounds& bounds, diag::Diagnostics& diags) : bounds_(&bounds), diags_(&diags) {}

  void add(std::string_view source, std::string_view target, EdgeRelationship relationship,
           std::optional<std::string_view> path);

  // The rows in key order (source id and target id by bytes, then the
  // relationship's tag), each with its paths by bytes and without repeats.
  std::vector<GraphEdge> rows() &&;

 private:
  struct Key {
    uint32_t source;
    uint32_t target;
    EdgeRelationship relationship;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Entry {
    Key key;
    std::vector<uint32_t> paths;  // may repeat until the rows are made
  };

  bool spend(size_t bytes);
  std::vector<uint32_t> id_ranks() const;

  TextIndex ids_;
  TextIndex paths_;
  std::vector<Entry> entries_;
  std::unordered_map<Key, uint32_t, KeyHash> index_;
  GraphBounds* bounds_ = nullptr;
  diag::Diagnostics* diags_ = nullptr;
};

}  // namespace zemlor::resource_graph
