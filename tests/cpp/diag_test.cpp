#include "core/diag.h"

#include <gtest/gtest.h>

namespace zemlor {
namespace {

TEST(Diagnostics, FormatsWarningsFirstKeepingOrderWithinSeverity) {
  Diagnostics list = {Diagnostic::error("a"), Diagnostic::warning("b"), Diagnostic::error("c"),
                      Diagnostic::warning("d")};
  EXPECT_EQ(format_diagnostics(list), "warning: b\nwarning: d\nerror: a\nerror: c\n");
  EXPECT_EQ(list[0].message, "a");  // the caller's list is not reordered
  EXPECT_EQ(format_diagnostics({}), "");
}

TEST(Diagnostics, DetailFollowsSemicolonAndMayHoldNewlines) {
  std::string out;
  format_diagnostic(Diagnostic::error("m"), out);
  EXPECT_EQ(out, "error: m");
  EXPECT_EQ(format_diagnostics({Diagnostic::error("m", "x\ny")}), "error: m; x\ny\n");
  EXPECT_TRUE(has_errors({Diagnostic::warning("w"), Diagnostic::error("e")}));
  EXPECT_FALSE(has_errors({Diagnostic::warning("w")}));
}

}  // namespace
}  // namespace zemlor
