// The literal text one build may resolve. The graph and the lineage each
// hold one budget for the whole build and announce with one warning that
// it ran out.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "core/diag/diag.h"
#include "core/project/project.h"

namespace zemlor::resource_graph {

// Bytes of literal text the resolution of one build may produce.
inline constexpr size_t kMaxLiteralBytes = project::LiteralBudget::kDefaultBytes;

// The literal text one build may produce, shared by every literal scope of
// the build, with the one warning that says when it ran out. The graph and
// the lineage each hold one and name, in the warning's detail, what they
// leave out for want of it.
class LiteralBound {
 public:
  LiteralBound(size_t bytes, std::string left_out_of)
      : budget{bytes}, bytes_(bytes), left_out_of_(std::move(left_out_of)) {}

  project::LiteralBudget budget;

  // Appends the warning about literal values left out, once, after the
  // budget ran out.
  void note(diag::Diagnostics& diags);

 private:
  size_t bytes_;
  std::string left_out_of_;
  bool noted_ = false;
};

}  // namespace zemlor::resource_graph
