#include "core/diag/diagnostic.h"

#include <gtest/gtest.h>

namespace zemlor {
namespace {

TEST(Diagnostics, FormatsWarningsFirstKeepingOrderWithinSeverity) {
  diag::Diagnostics list = {diag::Diagnostic::error("a"), diag::Diagnostic::warning("b"), diag::Diagnostic::error("c"),
                      diag::Diagnostic::warning("d")};
  EXPECT_EQ(diag::format_diagnostics(list), "warning: b\nwarning: d\nerror: a\nerror: c\n");
  EXPECT_EQ(list[0].message, "a");  // the caller's list is not reordered
  EXPECT_EQ(diag::format_diagnostics({}), "");
}

TEST(Diagnostics, DetailFollowsSemicolonAndMayHoldNewlines) {
  std::string out;
  diag::format_diagnostic(diag::Diagnostic::error("m"), out);
  EXPECT_EQ(out, "error: m");
  EXPECT_EQ(diag::format_diagnostics({diag::Diagnostic::error("m", "x\ny")}), "error: m; x\ny\n");
  EXPECT_TRUE(diag::has_errors({diag::Diagnostic::warning("w"), diag::Diagnostic::error("e")}));
  EXPECT_FALSE(diag::has_errors({diag::Diagnostic::warning("w")}));
}

}  // namespace
}  // namespace zemlor
