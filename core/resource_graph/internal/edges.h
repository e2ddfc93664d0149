// The edge accumulator: edges are collected under their key (source id,
// target id, relationship), each key with the set of property paths that
// gave rise to it. Adding a key again only adds its path; an edge without a
// path creates its key with no path, or changes nothing.
//
// Ids are entered as endpoints, numbers that stand for them: a caller adding
// many edges between the same nodes names them by endpoint. Additions are
// recorded as they come and merged once, when the rows are made: keys then
// compare by the rank of their ids among all ids in byte order, so that equal
// ids meet in one key whichever endpoints named them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diag/diag.h"
#include "core/resource_graph/bounds.h"
#include "core/resource_graph/resource_graph.h"

namespace zemlor::resource_graph {

class EdgeAccumulator {
 public:
  using Endpoint = uint32_t;

  // Without bounds: for callers that add a known few.
  EdgeAccumulator() = default;
  // Each addition is spent from the bounds, with the text it puts in a row;
  // past them nothing more is added.
  EdgeAccumulator(GraphBounds& bounds, diag::Diagnostics& diags) : bounds_(&bounds), diags_(&diags) {}

  // A new endpoint for the id, which is copied.
  Endpoint endpoint(std::string_view id);

  // `path` is borrowed until the rows are made.
  void add(Endpoint source, Endpoint target, EdgeRelationship relationship,
           std::optional<std::string_view> path);
  void add(std::string_view source, std::string_view target, EdgeRelationship relationship,
           std::optional<std::string_view> path) {
    add(endpoint(source), endpoint(target), relationship, path);
  }

  // Whether a bound has refused an addition: every later one is refused
  // too, so a caller may stop looking for edges.
  bool closed() const {
    return bounds_ && (bounds_->edge_additions.reached() || bounds_->row_text.reached());
  }

  // By endpoint, the rank of its id among the distinct ids in byte order.
  // With bounds, the stop check is asked as the ids are sorted; stopped,
  // the ranks are of no use.
  std::vector<uint32_t> id_ranks() const;

  // The rows in key order (source id and target id by bytes, then the
  // relationship's tag), each with its paths by bytes and without repeats.
  // Edges name their ids by rank, and `ids` holds the distinct ids in that
  // order. `ranks` are id_ranks() taken after the last endpoint was entered.
  // With bounds, the stop check is asked as the rows are ordered; stopped,
  // the rows are incomplete.
  struct Rows {
    std::vector<GraphEdge> edges;
    std::vector<std::string> ids;
  };
  Rows rows(const std::vector<uint32_t>& ranks) &&;
  Rows rows() && { return std::move(*this).rows(id_ranks()); }

 private:
  struct Addition {
    Endpoint source;
    Endpoint target;
    EdgeRelationship relationship;
    std::optional<std::string_view> path;
  };

  std::vector<uint32_t> by_source(const std::vector<uint32_t>& rank, std::vector<uint32_t>& starts) const;

  std::vector<std::string> ids_;  // by endpoint
  std::vector<Addition> additions_;
  GraphBounds* bounds_ = nullptr;
  diag::Diagnostics* diags_ = nullptr;
};

}  // namespace zemlor::resource_graph
