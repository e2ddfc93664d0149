/*
 * Tests for diagnostic lists. Formatting puts warnings before errors and keeps the order within
 * each severity. A cap keeps the first entries and replaces the overflow with one counting
 * warning. A RepeatedWarning adds its warning once and later appends a repeat count to that
 * entry's detail. A Bound grants spending until its first refusal, then refuses everything and
 * warns once.
 */
#include "core/diag/diag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>


namespace zemlor {
namespace {

TEST(Diagnostics, FormatsWarningsFirstKeepingOrderWithinSeverity) {
  diag::Diagnostics list = {diag::Diagnostic::error("a"), diag::Diagnostic::warning("b"), diag::Diagnostic::error("c"),
                      diag::Diagnostic::warning("d")};
  // Each entry renders as "severity: message" plus a newline, and an empty list renders as "".
  EXPECT_EQ(diag::format_diagnostics(list), "warning: b\nwarning: d\nerror: a\nerror: c\n");
  EXPECT_EQ(list[0].message, "a");  // the caller's list is not reordered
  EXPECT_EQ(diag::format_diagnostics({}), "");
}

TEST(Diagnostics, DetailFollowsSemicolonAndMayHoldNewlines) {
  std::string out;
  // format_diagnostic appends to out with no trailing newline, whereas format_diagnostics ends
  // every entry with one. A detail follows "; " verbatim, newlines and all.
  diag::format_diagnostic(diag::Diagnostic::error("m"), out);
  EXPECT_EQ(out, "error: m");
  EXPECT_EQ(diag::format_diagnostics({diag::Diagnostic::error("m", "x\ny")}), "error: m; x\ny\n");
  EXPECT_TRUE(diag::has_errors({diag::Diagnostic::warning("w"), diag::Diagnostic::error("e")}));
  EXPECT_FALSE(diag::has_errors({diag::Diagnostic::warning("w")}));
}

diag::Diagnostics numbered(size_t n) {
  diag::Diagnostics list;
  for (size_t i = 0; i < n; ++i) list.push_back(diag::Diagnostic::warning(std::to_string(i)));
  return list;
}

// With a maximum of 4, a summary appears only when made plus omitted exceeds 4. It takes the last
// slot and counts the dropped entries plus the omitted ones. Traced: 9 made and 7 omitted keep 3
// and report 9 − 3 + 7 = 13. 2 made and 2 omitted fit, so no summary appears.
TEST(Diagnostics, CapKeepsTheFirstAndCountsTheRest) {
  struct Case {
    size_t made, omitted;
    size_t kept;          // of the list's own entries
    std::string last;     // the last message
  };
  const std::string past = "diagnostics exceed 4; ";
  for (const Case& c : {Case{4, 0, 4, "3"}, Case{5, 0, 3, past + "2 further diagnostics omitted"},
                        Case{2, 2, 2, "1"}, Case{2, 3, 2, past + "3 further diagnostics omitted"},
                        Case{9, 7, 3, past + "13 further diagnostics omitted"}}) {
    diag::Diagnostics list = numbered(c.made);
    diag::cap_diagnostics(list, c.omitted, 4);
    ASSERT_LE(list.size(), 4u) << c.made << "+" << c.omitted;
    EXPECT_EQ(list.back().message, c.last) << c.made << "+" << c.omitted;
    for (size_t i = 0; i < c.kept; ++i) EXPECT_EQ(list[i].message, std::to_string(i));
  }
}

// note calls make and adds the entry only on its first call; later calls only count. finish edits
// that entry's detail in place, so twice's entry stays ahead of "between". A count of 1 reads
// "time", and more read "times".
TEST(Diagnostics, RepeatedWarningIsAddedOnceWithItsCount) {
  diag::Diagnostics list;
  diag::RepeatedWarning once, twice, many;
  size_t made = 0;
  auto make = [&made] {
    ++made;
    return diag::Diagnostic::warning("bound", "detail");
  };
  once.note(list, make);
  twice.note(list, make);
  list.push_back(diag::Diagnostic::warning("between"));
  twice.note(list, make);
  for (int i = 0; i < 5; ++i) many.note(list, make);
  // finish is reached through const pointers, so it changes the list and not the warning object.
  for (const diag::RepeatedWarning* w : {&once, &twice, &many}) w->finish(list);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(made, 3u);  // the text is made once per warning
  EXPECT_EQ(list[0].detail, "detail");
  EXPECT_EQ(list[1].detail, "detail (1 more time)");
  EXPECT_EQ(list[2].message, "between");
  EXPECT_EQ(list[3].detail, "detail (4 more times)");
}

// Once refused, a bound refuses even what would still fit, and warns once.
TEST(Diagnostics, BoundRefusesEverythingPastItsFirstRefusal) {
  struct Case {
    std::vector<size_t> requests;
    std::vector<bool> granted;
    size_t spent;
  };
  const Case cases[] = {
      {{4, 6}, {true, true}, 10},
      {{4, 7, 1, 0}, {true, false, false, false}, 4},
      {{11}, {false}, 0},
      {{0, 10, 0}, {true, true, true}, 10},
  };
  for (const Case& c : cases) {
    diag::Bound bound = diag::Bound::exceeding(10, "the work", "steps; the rest left out", "why");
    diag::Diagnostics list;
    for (size_t i = 0; i < c.requests.size(); ++i)
      EXPECT_EQ(bound.spend(c.requests[i], list), c.granted[i]) << c.requests.size() << ":" << i;
    EXPECT_EQ(bound.spent(), c.spent);
    const bool refused = std::find(c.granted.begin(), c.granted.end(), false) != c.granted.end();
    EXPECT_EQ(bound.reached(), refused);
    ASSERT_EQ(list.size(), refused ? 1u : 0u);
    if (refused) {
      // The message is built as what + " exceeds " + limit + " " + the unit text, and it carries
      // the given detail.
      EXPECT_EQ(list[0].message, "the work exceeds 10 steps; the rest left out");
      EXPECT_EQ(list[0].detail, "why");
      EXPECT_FALSE(list[0].is_error());
    }
  }
}

}  // namespace
}  // namespace zemlor
