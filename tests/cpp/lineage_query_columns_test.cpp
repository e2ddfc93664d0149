// Column edges of a defining query, as the lineage graph records them: which
// source columns a view's columns come from through set operations of star
// branches, and through table names written out in full as qualifiers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/sql_lineage/internal/analysis.h"
#include "lineage_test_support.h"

namespace zemlor::sql_lineage {
namespace {

using Texts = std::vector<std::string>;

struct Case {
  std::string_view query;
  Texts columns;          // every column edge of the view p.d.v, "{column} <- {source}"
  std::string_view never; // the edge a wrong reading gives
  bool star_warning = false;
};

struct Analysed {
  Texts columns;
  bool star_warning = false;
};

Analysed analyse(std::string_view query) {
  test::Export e;
  LineageExportContext context = e.context();
  LineageBuilder builder(context, std::nullopt, {});
  analyze_query_columns(builder, SqlText{std::string(query), SqlProvenance::Inline},
                        TableRef{"p", "d", "v"}, SqlRole::View, "v.view.query");
  LineageGraph g = std::move(builder).finish();
  Analysed out;
  for (const LineageEdge& edge : g.edges)
    if (edge.relationship == LineageRelationship::ColumnDerivesFrom)
      out.columns.push_back(test::short_id(g.source_id(edge)) + " <- " +
                            test::short_id(g.target_id(edge)));
  for (const std::string& message : test::messages(g)) {
    EXPECT_EQ(message, "v.view.query: SELECT * limits column lineage") << query;
    out.star_warning = true;
  }
  return out;
}

void check(const Case& c) {
  Analysed got = analyse(c.query);
  EXPECT_EQ(got.columns, c.columns) << c.query;
  EXPECT_EQ(std::count(got.columns.begin(), got.columns.end(), c.never), 0) << c.query;
  EXPECT_EQ(got.star_warning, c.star_warning) << c.query;
}

TEST(LineageQueryColumns, SetOperationsOfStarBranchesFeedEveryBranch) {
  const Case cases[] = {
      {"select q.payload from (select * from p.raw.t union all select * from p.raw.u) q",
       {"p/d/v#payload <- p/raw/t#payload", "p/d/v#payload <- p/raw/u#payload"},
       "p/d/v#payload <- p/d/q#payload"},
      {"with x as (select * from p.raw.t union distinct select * from p.raw.u) "
       "select payload from x",
       {"p/d/v#payload <- p/raw/t#payload", "p/d/v#payload <- p/raw/u#payload"},
       "p/d/v#payload <- p/d/x#payload"},
      {"select i.payload from (select * from p.raw.t intersect distinct select * from p.raw.u) i",
       {"p/d/v#payload <- p/raw/t#payload", "p/d/v#payload <- p/raw/u#payload"},
       "p/d/v#payload <- p/d/i#payload"},
      // EXCEPT only removes rows of its left branch.
      {"select payload from (select * from p.raw.t except distinct select * from p.raw.u)",
       {"p/d/v#payload <- p/raw/t#payload"}, "p/d/v#payload <- p/raw/u#payload"},
      // Every branch of a chain, through an alias of the column.
      {"select q.payload as body from (select * from p.raw.t union all select * from p.raw.u "
       "union all select * from p.raw.w) q",
       {"p/d/v#body <- p/raw/t#payload", "p/d/v#body <- p/raw/u#payload",
        "p/d/v#body <- p/raw/w#payload"},
       "p/d/v#body <- p/raw/t#body"},
      // A chain of WITH names over shared branches.
      {"with a as (select * from p.raw.t union all select * from p.raw.u), "
       "b as (select * from a union all select * from a), "
       "c as (select * from b union all select * from p.raw.w) select payload from c",
       {"p/d/v#payload <- p/raw/t#payload", "p/d/v#payload <- p/raw/u#payload",
        "p/d/v#payload <- p/raw/w#payload"},
       "p/d/v#payload <- p/d/a#payload"},
      {"from p.raw.t |> union all (from p.raw.u) |> select payload as body",
       {"p/d/v#body <- p/raw/t#payload", "p/d/v#body <- p/raw/u#payload"},
       "p/d/v#body <- p/raw/u#body"},
      {"select payload as body from (select * from p.raw.t union all by name select * from "
       "p.raw.u)",
       {"p/d/v#body <- p/raw/t#payload", "p/d/v#body <- p/raw/u#payload"},
       "p/d/v#body <- p/raw/u#body"},
      {"select payload from (select * from p.raw.t union all by name select id, payload from "
       "p.raw.u)",
       {"p/d/v#payload <- p/raw/t#payload", "p/d/v#payload <- p/raw/u#payload"},
       "p/d/v#payload <- p/raw/u#id"},
      // A star against listed columns: which column of the list stands at a
      // position of the star is unknown, so the list's column of the same
      // name is taken; a name the list lacks is marked as not followed.
      {"select q.payload from (select * from p.raw.t union all select id, payload from p.raw.u) q",
       {"p/d/v#payload <- p/raw/t#payload", "p/d/v#payload <- p/raw/u#payload"},
       "p/d/v#payload <- p/raw/u#id"},
      {"select id, payload from p.raw.t union all select * from p.raw.u",
       {"p/d/v#id <- p/raw/t#id", "p/d/v#id <- p/raw/u#id", "p/d/v#payload <- p/raw/t#payload",
        "p/d/v#payload <- p/raw/u#payload"},
       "p/d/v#id <- p/raw/u#payload"},
      {"select q.extra from (select * from p.raw.t union all select id, payload from p.raw.u) q",
       {"p/d/v#extra <- p/raw/t#extra"}, "p/d/v#extra <- p/raw/u#extra", true},
      {"select q.k, q.x from (select k, * from p.raw.t union all select k2, * from p.raw.u) q",
       {"p/d/v#k <- p/raw/t#k", "p/d/v#k <- p/raw/u#k2", "p/d/v#x <- p/raw/t#x",
        "p/d/v#x <- p/raw/u#x"},
       "p/d/v#k <- p/raw/u#k"},
      // Which star of a join holds the column stays unknown; the other
      // branch still gives its column of that name.
      {"select payload from (select * from p.raw.t join p.raw.s using (k) union all "
       "select * from p.raw.u)",
       {"p/d/v#payload <- p/raw/u#payload"}, "p/d/v#payload <- p/raw/t#payload", true},
  };
  for (const Case& c : cases) check(c);

  // Branches that a chain of WITH names shares are walked once each: forty
  // levels, each the union of the one below with itself, would otherwise
  // take 2^40 steps and fail the analysis.
  std::string chain = "with c0 as (select * from p.raw.t union all select * from p.raw.u)";
  for (int k = 1; k <= 40; ++k) {
    std::string below = "c" + std::to_string(k - 1);
    chain += ", c" + std::to_string(k) + " as (select * from " + below +
             " union all select * from " + below + ")";
  }
  chain += " select payload from c40";
  check({chain, {"p/d/v#payload <- p/raw/t#payload", "p/d/v#payload <- p/raw/u#payload"},
         "p/d/v#payload <- p/d/c40#payload"});
}

TEST(LineageQueryColumns, TableNamesWrittenOutQualifyTheirColumns) {
  const Case cases[] = {
      {"select `p.d.t`.c from `p.d.t`", {"p/d/v#c <- p/d/t#c"}, "p/d/v#c <- p/d/t#p.d.t"},
      {"select `p.d.t`.rec.f from `p.d.t`", {"p/d/v#f <- p/d/t#rec"}, "p/d/v#f <- p/d/t#p.d.t"},
      {"select `p`.`d`.`t`.c from `p.d.t`", {"p/d/v#c <- p/d/t#c"}, "p/d/v#c <- p/d/t#p"},
      {"select p.d.t.c from p.d.t", {"p/d/v#c <- p/d/t#c"}, "p/d/v#c <- p/d/t#p"},
      {"select `d.t`.c, d.t.e from d.t", {"p/d/v#c <- p/d/t#c", "p/d/v#e <- p/d/t#e"},
       "p/d/v#e <- p/d/t#d"},
      {"select p.d.t.c from p.d.t as x", {"p/d/v#c <- p/d/t#c"}, "p/d/v#c <- p/d/t#p"},
      {"select `p.d.t`.c, `p.d.u`.c as c2 from `p.d.t` join `p.d.u` on true",
       {"p/d/v#c <- p/d/t#c", "p/d/v#c2 <- p/d/u#c"}, "p/d/v#c2 <- p/d/t#c"},
      {"select q.c from (select `p.d.t`.* from `p.d.t`) q", {"p/d/v#c <- p/d/t#c"},
       "p/d/v#c <- p/d/t#p.d.t"},
      {"select (select max(`p.d.u`.c) from `p.d.u` where `p.d.u`.k = `p.d.t`.k) as m from `p.d.t`",
       {"p/d/v#m <- p/d/u#c"}, "p/d/v#m <- p/d/u#p.d.u"},
      // An alias and a column come before a table's name: t.rec.f reads the
      // field f of the column rec, and so does d.t.f where d is a column.
      {"select t.rec.f from p.d.t", {"p/d/v#f <- p/d/t#rec"}, "p/d/v#f <- p/d/t#f"},
      {"select d.t.f from p.d.t", {"p/d/v#f <- p/d/t#d"}, "p/d/v#f <- p/d/t#f"},
      {"select d.t.f from p.d.t as d", {"p/d/v#f <- p/d/t#t"}, "p/d/v#f <- p/d/t#f"},
  };
  for (const Case& c : cases) check(c);
}

}  // namespace
}  // namespace zemlor::sql_lineage
