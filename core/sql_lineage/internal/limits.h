// The bounds of one lineage build. A short template can ask for far more
// than it holds: components that instantiate each other twice per level
// expand exponentially, and every instance analyses its body's SQL again and
// adds its rows again. Each bound lies far above what real stacks need; the
// first time one is reached the build says so in one warning and leaves out
// what lies past it.
#pragma once

#include <cstddef>

#include "core/diag/diag.h"
#include "core/resource_graph/resource_graph.h"
#include "core/text/text.h"
#include "core/sql_lineage/lineage.h"

namespace zemlor::sql_lineage {

// Resources that component expansion may walk, over the whole build.
inline constexpr size_t kMaxExpandedResources = 100'000;
// Bytes of SQL, schema and declared-lineage text that the build may analyse.
inline constexpr size_t kMaxAnalysedTextBytes = size_t{256} << 20;
// What starting one parser thread counts against the analysed text: about
// as long as parsing that much SQL takes, so a script of many tiny
// statements is bounded like a long one.
inline constexpr size_t kParserThreadCost = 1024;
// Bytes of text in the graph's rows and warnings.
inline constexpr size_t kMaxRowTextBytes = size_t{256} << 20;
// A table schema read with fn::readFile larger than this is not read.
inline constexpr size_t kMaxSchemaFileBytes = size_t{16} << 20;
// Bytes of literal text the resolution of one build may produce: as many as
// the graph's.
using resource_graph::kMaxLiteralBytes;
// Bytes of macro bodies that dbt expansion may scan for parameters.
inline constexpr size_t kMaxMacroScanBytes = size_t{256} << 20;
// Nodes and edges of the graph: a short declared lineage or SQL file read by
// a few views can name millions of edges, each a Python dict in the end;
// real warehouses stay far below.
inline constexpr size_t kMaxRows = 1'000'000;

// ---- parser work ----
// Steps of SQL parser work that one build may take, counted as the parser
// reports them (tokens lexed, syntax nodes made, units of name resolution)
// plus a fixed amount per text handed to a parser thread. A step takes 20
// to 200 ns (ordinary SQL about 60 ns, and one step per two bytes), so the
// bound is reached after 15 to 50 seconds of parsing: above the 256 MiB of
// analysed text in ordinary SQL (some 140 million steps), and seven times
// what a warehouse of 10,000 views and jobs of 5 KB each takes. Past the
// bound, SQL texts get the textual scan's heuristic table edges and no
// warning of their own.
inline constexpr size_t kMaxParserWorkSteps = 250'000'000;
// What handing one text to a parser thread costs: starting and joining the
// thread takes about as long as 1,000 steps of parsing.
inline constexpr size_t kParserTextSteps = 1'000;
// The bound on parser work with its one warning.
diag::Bound parser_work_bound(size_t steps = kMaxParserWorkSteps);

struct LineageBounds {
  diag::Bound expanded_resources;
  diag::Bound analysed_text;
  diag::Bound row_text;
  diag::Bound macro_scan;
  diag::Bound rows;
  resource_graph::LiteralBound literals;
  diag::Bound parser_work = parser_work_bound();
  // Component instances the resource graph did not expand, announced once
  // for each component.
  text::TextTable<diag::RepeatedWarning> expansion_truncated;

  explicit LineageBounds(size_t expanded_resources = kMaxExpandedResources,
                         size_t analysed_text = kMaxAnalysedTextBytes,
                         size_t row_text = kMaxRowTextBytes,
                         size_t macro_scan = kMaxMacroScanBytes,
                         size_t literal_bytes = kMaxLiteralBytes, size_t rows = kMaxRows);
};

// build_lineage_graph within the given bounds instead of the defaults.
LineageGraph build_lineage_graph(const ast::TemplateDecl& decl, const LineageExportContext& context,
                                 resource_graph::ResourceIdentities resources, LineageBounds bounds);
// export_sql_lineage of a loaded template within the given bounds: those of
// the resource graph's ids, which the caller may read afterwards, and the
// lineage's own.
LineageExport export_sql_lineage(const ast::TemplateDecl& decl, const LineageExportContext& context,
                                 const schema::SchemaStore* schema,
                                 resource_graph::GraphBounds& graph_bounds, LineageBounds bounds);

}  // namespace zemlor::sql_lineage
