// The SQL analyses' use of the parser within one export: the bound on its
// work, texts that recur, a stop, and texts for which no parser thread can
// be started.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sql_lineage/internal/analysis.h"
#include "lineage_test_support.h"
#include "tests/cpp/small_stack.h"
#include "tests/cpp/threads_started.h"

namespace zemlor::sql_lineage {
namespace {

using Texts = std::vector<std::string>;

// One export's builder, with scripts of the job j and defining queries of
// views in p.d analysed into it one after another.
class Analyses {
 public:
  explicit Analyses(LineageBounds bounds = LineageBounds(), base::StopCheck should_stop = {})
      : context_(export_.context()) {
    context_.should_stop = std::move(should_stop);
    builder_.emplace(context_, std::nullopt, UrnMap{}, std::move(bounds));
  }

  void script(std::string_view sql) {
    analyze_sql_script(*builder_, SqlText{std::string(sql)}, "bq-job://j", nullptr,
                       SqlRole::JobQuery, "j.query");
  }
  void view(std::string_view table, std::string_view sql) {
    analyze_query_columns(*builder_, SqlText{std::string(sql)},
                          TableRef{"p", "d", std::string(table)}, SqlRole::View,
                          std::string(table) + ".query");
  }
  LineageGraph finish() { return std::move(*builder_).finish(); }

 private:
  test::Export export_;
  LineageExportContext context_;
  std::optional<LineageBuilder> builder_;
};

LineageBounds with_parser_work(size_t steps) {
  LineageBounds bounds;
  bounds.parser_work = parser_work_bound(steps);
  return bounds;
}

// The first text crosses a bound of one step: it keeps its answer, and so
// does a later text equal to it; every other text past the bound gets
// heuristic edges, and the bound's warning is the only one.
TEST(LineageParsing, PastTheWorkBoundTextsAreScannedWithOneWarning) {
  Analyses a(with_parser_work(1));
  a.view("v1", "SELECT x FROM p.d.s");
  a.view("v2", "SELECT x FROM p.d.s");
  a.view("v3", "SELECT y FROM p.d.t");
  a.view("v4", "SELECT FROM p.d.u WHERE");
  a.script("INSERT INTO p.d.out SELECT * FROM p.d.src; SELECT FROM p.d.bad WHERE");
  LineageGraph g = a.finish();
  EXPECT_EQ(test::flow_edges(g),
            (Texts{"bq-job://j derives_from p/d/bad heuristic,job_query,inline",
                   "bq-job://j derives_from p/d/out heuristic,job_query,inline",
                   "bq-job://j derives_from p/d/src heuristic,job_query,inline",
                   "p/d/v1 derives_from p/d/s parsed,view,inline",
                   "p/d/v1#x column_derives_from p/d/s#x parsed,view,inline",
                   "p/d/v2 derives_from p/d/s parsed,view,inline",
                   "p/d/v2#x column_derives_from p/d/s#x parsed,view,inline",
                   "p/d/v3 derives_from p/d/t heuristic,view,inline",
                   "p/d/v4 derives_from p/d/u heuristic,view,inline"}));
  EXPECT_EQ(test::warnings(g),
            Texts{"lineage SQL analysis exceeds 1 steps of parser work; further SQL texts scanned "
                  "textually | statements and queries past the bound get heuristic table edges only"});
}

// A text the parser refuses counts the work it took: 100,000 tokens before
// the syntax error spend a bound of 100,000 steps, and the next text gets
// the textual scan.
TEST(LineageParsing, RefusedTextsCountTheirWork) {
  std::string refused = "SELECT ";
  for (int i = 0; i < 50'000; ++i) refused += "a, ";
  refused += "FROM";
  for (bool is_script : {false, true}) {
    Analyses a(with_parser_work(100'000));
    if (is_script)
      a.script(refused);
    else
      a.view("v1", refused);
    a.view("v2", "SELECT x FROM p.d.s");
    LineageGraph g = a.finish();
    EXPECT_EQ(test::flow_edges(g), Texts{"p/d/v2 derives_from p/d/s heuristic,view,inline"});
    EXPECT_EQ(test::messages(g).front(),
              "lineage SQL analysis exceeds 100000 steps of parser work; further SQL texts scanned "
              "textually");
  }
}

// A text that recurs (a file read by many views, a body every component
// instance analyses again) is parsed once: one parser thread for all.
TEST(LineageParsing, ATextThatRecursIsParsedOnce) {
  Analyses a;
  const size_t before = zemlor::test::threads_started();
  for (int i = 0; i < 20; ++i) a.view("v" + std::to_string(i), "SELECT x FROM p.d.s");
  for (int i = 0; i < 20; ++i) a.script("INSERT INTO p.d.out SELECT * FROM p.d.s");
  EXPECT_EQ(zemlor::test::threads_started() - before, 2u);
  LineageGraph g = a.finish();
  EXPECT_EQ(test::flow_edges(g).size(), 2u * 20 + 3);
  EXPECT_TRUE(g.diagnostics.empty());
}

TEST(LineageParsing, AfterAStopNothingIsParsed) {
  Analyses a(LineageBounds(), [] { return true; });
  const size_t before = zemlor::test::threads_started();
  a.view("v", "SELECT x FROM p.d.s");
  a.script("INSERT INTO p.d.out SELECT * FROM p.d.s");
  EXPECT_EQ(zemlor::test::threads_started(), before);
  LineageGraph g = a.finish();
  EXPECT_TRUE(test::flow_edges(g).empty());
  EXPECT_TRUE(g.diagnostics.empty());
}

// Without a parser thread the calling thread parses the text where its
// stack has room for the deepest nesting the parser admits; on a small
// stack the text gets the textual scan and the warning says why.
TEST(LineageParsing, WithoutAParserThreadTheCallerParsesWhereItsStackAllows) {
  const std::string spawn = "failed to spawn SQL parser thread: Resource temporarily unavailable";
  const std::string script = "INSERT INTO p.d.out SELECT * FROM p.d.src; SELECT * FROM p.d.other";
  const Texts parsed_script = {"bq-job://j derives_from p/d/other parsed,job_query,inline",
                               "bq-job://j writes_to p/d/out parsed,job_query,inline",
                               "bq-job://j derives_from p/d/src parsed,job_query,inline",
                               "p/d/out derives_from p/d/src parsed,job_query,inline via bq-job://j"};
  const Texts parsed_view = {"p/d/v derives_from p/d/src parsed,view,inline",
                             "p/d/v#a column_derives_from p/d/src#a parsed,view,inline"};
  struct Case {
    bool small_stack;
    size_t threads_allowed;
    bool is_script;
    Texts edges;
    Texts warnings;
  } cases[] = {
      {false, 0, true, parsed_script, {}},
      {false, 0, false, parsed_view, {}},
      {true, 0, true,
       {"bq-job://j derives_from p/d/other heuristic,job_query,inline",
        "bq-job://j derives_from p/d/out heuristic,job_query,inline",
        "bq-job://j derives_from p/d/src heuristic,job_query,inline"},
       {"j.query: no statement parsed; heuristic lineage only | table-level references were "
        "scanned textually; " + spawn}},
      {true, 1, true,
       {"bq-job://j derives_from p/d/other heuristic,job_query,inline",
        "bq-job://j writes_to p/d/out parsed,job_query,inline",
        "bq-job://j derives_from p/d/src parsed,job_query,inline",
        "p/d/out derives_from p/d/src parsed,job_query,inline via bq-job://j"},
       {"j.query: some statements not parsed; heuristic lineage for them | " + spawn}},
      {true, 0, false,
       {"p/d/v derives_from p/d/src heuristic,view,inline"},
       {"v.query: SQL not parseable; heuristic table refs used | " + spawn}},
  };
  for (const Case& c : cases) {
    LineageGraph g;
    size_t refused = 0;
    auto analyse = [&] {
      Analyses a;
      zemlor::test::RefuseThreads refuse(c.threads_allowed);
      if (c.is_script)
        a.script(script);
      else
        a.view("v", "SELECT a FROM p.d.src");
      refused = refuse.refused();
      g = a.finish();
    };
    if (c.small_stack)
      zemlor::test::run_with_stack(size_t{1} << 20, analyse);
    else
      analyse();
    const std::string where = std::to_string(&c - cases);
    EXPECT_GE(refused, 1u) << where;
    EXPECT_EQ(test::flow_edges(g), c.edges) << where;
    EXPECT_EQ(test::warnings(g), c.warnings) << where;
  }
}

}  // namespace
}  // namespace zemlor::sql_lineage
