// The bounds of one lineage build. A short template can ask for far more
// than it holds: components that instantiate each other twice per level
// expand exponentially, and every instance analyses its body's SQL again and
// adds its rows again. Each bound lies far above what real stacks need; the
// first time one is reached the build says so in one warning and leaves out
// what lies past it.
#pragma once

#include <cstddef>
#include <string>

#include "core/diag/diagnostic.h"

namespace zemlor::sql_lineage {

// Components nested deeper than this on one path are not expanded.
inline constexpr size_t kMaxExpansionDepth = 32;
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
// Bytes of macro bodies that dbt expansion may scan for parameters.
inline constexpr size_t kMaxMacroScanBytes = size_t{256} << 20;

// An amount that may be spent up to a limit. Once a request is refused every
// later one is too, so what is left out is everything past one point.
class Bound {
 public:
  Bound(size_t limit, std::string message, std::string detail)
      : left_(limit), message_(std::move(message)), detail_(std::move(detail)) {}

  // Spends n when it fits and says whether it did; the first refusal appends
  // the bound's warning.
  bool spend(size_t n, diag::Diagnostics& diags);
  bool reached() const { return reached_; }

 private:
  size_t left_;
  bool reached_ = false;
  std::string message_;
  std::string detail_;
};

struct LineageBounds {
  Bound expanded_resources;
  Bound analysed_text;
  Bound row_text;
  Bound macro_scan;

  explicit LineageBounds(size_t expanded_resources = kMaxExpandedResources,
                         size_t analysed_text = kMaxAnalysedTextBytes,
                         size_t row_text = kMaxRowTextBytes,
                         size_t macro_scan = kMaxMacroScanBytes);
};

}  // namespace zemlor::sql_lineage
