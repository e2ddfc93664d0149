// Column edges of a defining query, as the lineage graph records them: which
// source columns a view's columns come from through set operations of star
// branches.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/sql_lineage/analysis.h"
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
      out.columns.push_back(test::short_id(edge.source_id) + " <- " + test::short_id(edge.target_id));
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
}

}  // namespace
}  // namespace zemlor::sql_lineage
