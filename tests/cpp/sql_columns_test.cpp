// Column analysis: output names, star projections and the table columns each
// output column comes from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sql/sql.h"

namespace zemlor::sql {
namespace {

// One line per output column: "name <- table:column table:column", "*" for
// an unexpanded star, "? <- .." for a column without a name, and a final " +*"
// when stars hide some of a column's sources.
std::vector<std::string> render(const QueryAnalysis& a) {
  std::vector<std::string> out;
  for (const OutputColumn& c : a.columns) {
    if (c.star) {
      out.push_back("*");
      continue;
    }
    std::string line = c.name ? *c.name : "?";
    line += " <-";
    for (const ColumnSource& s : c.sources) line += " " + s.table + ":" + s.column;
    if (c.star_limited) line += " +*";
    out.push_back(line);
  }
  return out;
}

struct Case {
  std::string_view query;
  std::vector<std::string> columns;
  std::vector<std::string> tables;
};

void check(const Case& c) {
  QueryAnalysis a = analyze_query(c.query);
  ASSERT_TRUE(a.ok()) << c.query << "\n  " << a.error;
  EXPECT_EQ(render(a), c.columns) << c.query;
  EXPECT_EQ(a.tables, c.tables) << c.query;
}

TEST(SqlColumns, NamesAndDirectSources) {
  const Case cases[] = {
      {"SELECT Name FROM p.d.s", {"Name <- p.d.s:Name"}, {"p.d.s"}},
      {"SELECT NAME AS Name FROM p.d.s", {"Name <- p.d.s:NAME"}, {"p.d.s"}},
      // The last part of a column path names the column; struct fields trace
      // to their column.
      {"SELECT s.addr.city, t.id FROM d.t", {"city <- d.t:s", "id <- d.t:id"}, {"d.t"}},
      {"SELECT t.addr.city FROM d.t", {"city <- d.t:addr"}, {"d.t"}},
      {"SELECT arr[OFFSET(0)].sku FROM d.t", {"sku <- d.t:arr"}, {"d.t"}},
      // Names after a dot may start with a digit.
      {"SELECT t.1a, t.s.2024_total, arr[OFFSET(0)].3d FROM d.t",
       {"1a <- d.t:1a", "2024_total <- d.t:s", "3d <- d.t:arr"}, {"d.t"}},
      // Expressions without an alias have no name; their sources remain.
      {"SELECT a + b, UPPER(c) AS u, COUNT(*) AS n, 1 AS one FROM d.t",
       {"? <- d.t:a d.t:b", "u <- d.t:c", "n <-", "one <-"}, {"d.t"}},
      {"SELECT CASE WHEN a > 0 THEN b ELSE c END AS pick FROM d.t",
       {"pick <- d.t:a d.t:b d.t:c"}, {"d.t"}},
      {"SELECT SUM(x) OVER (PARTITION BY g ORDER BY o) AS running FROM d.t",
       {"running <- d.t:x d.t:g d.t:o"}, {"d.t"}},
      // A named window gives the same sources, through the windows it refines.
      {"SELECT SUM(x) OVER w AS running, LAG(y) OVER (w2 ORDER BY o) AS prev FROM d.t "
       "WINDOW w AS (PARTITION BY g ORDER BY o), w1 AS (PARTITION BY h), w2 AS (w1)",
       {"running <- d.t:x d.t:g d.t:o", "prev <- d.t:y d.t:h d.t:o"}, {"d.t"}},
      {"SELECT RANK() OVER a AS r FROM d.t WINDOW a AS (b), b AS (a ORDER BY z)",
       {"r <- d.t:z"}, {"d.t"}},
      {"SELECT (SELECT SUM(v) OVER w FROM d.u) AS inner_w FROM d.t WINDOW w AS (PARTITION BY g)",
       {"inner_w <- d.u:v"}, {"d.t", "d.u"}},
      // Repeated columns are one source; letter case does not split them.
      {"SELECT a + A + a AS twice FROM d.t", {"twice <- d.t:a"}, {"d.t"}},
      // Date parts are names, not columns.
      {"SELECT DATE_TRUNC(created, MONTH) AS m, DATE_DIFF(a, b, DAY) AS dd, "
       "TIMESTAMP_TRUNC(ts, WEEK(MONDAY)) AS w, EXTRACT(YEAR FROM ts) AS y FROM d.t",
       {"m <- d.t:created", "dd <- d.t:a d.t:b", "w <- d.t:ts", "y <- d.t:ts"}, {"d.t"}},
      // CURRENT_DATE and its kin are calls even without parentheses; only a
      // qualified or quoted name is a column.
      {"SELECT CURRENT_TIMESTAMP AS loaded_at, current_date, CURRENT_DATETIME - INTERVAL 1 DAY AS "
       "y, t.CURRENT_TIME AS ct, `current_date` AS q FROM d.t WHERE CURRENT_TIME > x",
       {"loaded_at <-", "? <-", "y <-", "ct <- d.t:CURRENT_TIME", "q <- d.t:current_date"},
       {"d.t"}},
      // Parameters, literals and casts to types add nothing.
      {"SELECT CAST(a AS STRUCT<x INT64>) AS c, @p AS q FROM d.t", {"c <- d.t:a", "q <-"}, {"d.t"}},
  };
  for (const Case& c : cases) check(c);
}

TEST(SqlColumns, AliasesJoinsAndScopes) {
  const Case cases[] = {
      {"SELECT o.id, c.name AS customer FROM p.d.orders o JOIN p.d.customers AS c ON o.cid = c.id",
       {"id <- p.d.orders:id", "customer <- p.d.customers:name"}, {"p.d.orders", "p.d.customers"}},
      // The implicit alias of a table is the last part of its name.
      {"SELECT orders.id, customers.name FROM `p.d.orders` JOIN p.d.customers USING (cid)",
       {"id <- p.d.orders:id", "name <- p.d.customers:name"}, {"p.d.orders", "p.d.customers"}},
      // Unqualified: the only table in scope holds it; with two tables it is
      // unknown, unless a side with known columns has it.
      {"SELECT amount FROM d.orders", {"amount <- d.orders:amount"}, {"d.orders"}},
      {"SELECT amount FROM d.orders, d.refunds", {"amount <-"}, {"d.orders", "d.refunds"}},
      {"SELECT amount, k FROM d.orders JOIN (SELECT 1 AS k) USING (k)",
       {"amount <- d.orders:amount", "k <- d.orders:k"}, {"d.orders"}},
      // USING columns come from both sides, through nested joins.
      {"SELECT k FROM d.a JOIN d.b USING (k) JOIN d.c USING (k)", {"k <- d.a:k d.b:k d.c:k"},
       {"d.a", "d.b", "d.c"}},
      // Correlated subqueries see the outer query's range variables.
      {"SELECT (SELECT MAX(u.v) FROM d.u WHERE u.k = t.k) AS mx, "
       "(SELECT t.w) AS outer_w FROM d.t AS t",
       {"mx <- d.u:v", "outer_w <- d.t:w"}, {"d.t", "d.u"}},
      {"SELECT ARRAY(SELECT AS STRUCT x, y FROM d.u) AS arr FROM d.t",
       {"arr <- d.u:x d.u:y"}, {"d.t", "d.u"}},
      // Tables referenced only in conditions are sources of the query, not of
      // any column.
      {"SELECT a FROM d.t WHERE EXISTS (SELECT 1 FROM d.x) AND b IN (SELECT b FROM d.y)",
       {"a <- d.t:a"}, {"d.t", "d.x", "d.y"}},
      // UNNEST results and correlated array paths are not tables; their
      // fields trace to the array.
      {"SELECT e.key AS k, pos, tag FROM d.events AS ev, UNNEST(ev.params) AS e WITH OFFSET AS "
          "pos, "
       "ev.tags AS tag",
       {"k <- d.events:params", "pos <-", "tag <- d.events:tags"}, {"d.events"}},
      {"SELECT item.sku FROM d.orders o, o.items AS item", {"sku <- d.orders:items"}, {"d.orders"}},
      {"SELECT n FROM UNNEST([1, 2]) AS n", {"n <-"}, {}},
      // Table functions hide their columns.
      {"SELECT a FROM ML.PREDICT(MODEL d.m, TABLE d.input)", {"a <-"}, {"d.input"}},
  };
  for (const Case& c : cases) check(c);
}

TEST(SqlColumns, DerivedTablesWithNamesAndSetOperations) {
  const Case cases[] = {
      {"WITH x AS (SELECT id, amount AS amt FROM p.d.orders) SELECT id, amt, amt * 2 AS dbl FROM x",
       {"id <- p.d.orders:id", "amt <- p.d.orders:amount", "dbl <- p.d.orders:amount"}, {"p.d.orders"}},
      {"SELECT s.a FROM (SELECT b AS a FROM d.t) AS s", {"a <- d.t:b"}, {"d.t"}},
      // Through a chain of WITH names, and a star over a table: the column
      // comes through the star from that table.
      {"WITH a AS (SELECT * FROM d.src), b AS (SELECT * FROM a) SELECT x, y FROM b",
       {"x <- d.src:x", "y <- d.src:y"}, {"d.src"}},
      // Branches match by position; the first branch names the column.
      {"SELECT a AS v FROM d.t UNION ALL SELECT b FROM d.u UNION DISTINCT SELECT c FROM d.w",
       {"v <- d.t:a d.u:b d.w:c"}, {"d.t", "d.u", "d.w"}},
      {"SELECT a, b FROM d.t INTERSECT DISTINCT SELECT c, d FROM d.u",
       {"a <- d.t:a d.u:c", "b <- d.t:b d.u:d"}, {"d.t", "d.u"}},
      // EXCEPT only removes rows of its left side.
      {"SELECT a FROM d.t EXCEPT DISTINCT SELECT b FROM d.u", {"a <- d.t:a"}, {"d.t", "d.u"}},
      {"(SELECT a FROM d.t) UNION ALL (SELECT b FROM d.u) ORDER BY 1", {"a <- d.t:a d.u:b"},
       {"d.t", "d.u"}},
      // A star in a branch stops the matching at its position.
      {"SELECT a, * FROM d.t UNION ALL SELECT b, c, e FROM d.u", {"a <- d.t:a d.u:b", "*"},
       {"d.t", "d.u"}},
      // A WITH name inside its own recursive definition has no known columns.
      {"WITH RECURSIVE r AS (SELECT id, parent FROM d.tree UNION ALL "
       "SELECT t.id, r.parent FROM d.tree t JOIN r ON t.parent = r.id) SELECT id, parent FROM r",
       {"id <- d.tree:id", "parent <- d.tree:parent"}, {"d.tree"}},
      {"SELECT x FROM (SELECT a AS x FROM d.t) JOIN (SELECT b AS y FROM d.u) ON TRUE",
       {"x <- d.t:a"}, {"d.t", "d.u"}},
  };
  for (const Case& c : cases) check(c);
}

// Twenty thousand branches over ten thousand tables: repeats among a
// column's sources are dropped once for the whole chain, so the work grows
// with the branches and not with their square, which ran into the
// analysis' work limit at a few thousand branches.
TEST(SqlColumns, LongSetOperationChainsAreAnalysedInLinearWork) {
  std::string query = "SELECT a FROM d.t0";
  for (size_t i = 1; i < 20'000; ++i) query += " UNION ALL SELECT a FROM d.t" + std::to_string(i % 10'000);
  QueryAnalysis a = analyze_query(query);
  ASSERT_TRUE(a.ok()) << a.error;
  ASSERT_EQ(a.columns.size(), 1u);
  EXPECT_EQ(a.columns[0].sources.size(), 10'000u);  // each table once, in the order first read
  EXPECT_EQ(a.columns[0].sources.back().table, "d.t9999");
}

TEST(SqlColumns, SetOperationsByNameMatchColumnsByName) {
  const Case cases[] = {
      {"SELECT a, b FROM d.t UNION ALL BY NAME SELECT b, a FROM d.u",
       {"a <- d.t:a d.u:a", "b <- d.t:b d.u:b"}, {"d.t", "d.u"}},
      {"SELECT a, b FROM d.t UNION ALL STRICT CORRESPONDING SELECT b, a FROM d.u",
       {"a <- d.t:a d.u:a", "b <- d.t:b d.u:b"}, {"d.t", "d.u"}},
      // The side decides which columns there are.
      {"SELECT a, b FROM d.t FULL UNION ALL BY NAME SELECT c, a FROM d.u",
       {"a <- d.t:a d.u:a", "b <- d.t:b", "c <- d.u:c"}, {"d.t", "d.u"}},
      {"SELECT a, b FROM d.t LEFT OUTER UNION ALL BY NAME SELECT c, a FROM d.u",
       {"a <- d.t:a d.u:a", "b <- d.t:b"}, {"d.t", "d.u"}},
      {"SELECT a, b FROM d.t INNER UNION DISTINCT BY NAME SELECT c, a FROM d.u",
       {"a <- d.t:a d.u:a"}, {"d.t", "d.u"}},
      {"SELECT a, b FROM d.t INTERSECT ALL CORRESPONDING SELECT c, a FROM d.u",
       {"a <- d.t:a d.u:a"}, {"d.t", "d.u"}},
      // Listed columns are the output, in the list's order.
      {"SELECT a, b, c FROM d.t UNION ALL CORRESPONDING BY (c, a) SELECT a, c FROM d.u",
       {"c <- d.t:c d.u:c", "a <- d.t:a d.u:a"}, {"d.t", "d.u"}},
      {"SELECT a, b FROM d.t FULL UNION ALL BY NAME ON (b) SELECT b, a FROM d.u",
       {"b <- d.t:b d.u:b"}, {"d.t", "d.u"}},
      // A star of the other branch may hold the column.
      {"SELECT x, y FROM d.u UNION ALL BY NAME SELECT * FROM d.t",
       {"x <- d.u:x d.t:x", "y <- d.u:y d.t:y"}, {"d.u", "d.t"}},
      // EXCEPT takes nothing from its right branch; FULL EXCEPT fills the
      // right branch's own columns with NULL.
      {"SELECT a FROM d.t FULL EXCEPT DISTINCT BY NAME SELECT z, a FROM d.u",
       {"a <- d.t:a", "z <-"}, {"d.t", "d.u"}},
      // Modes hold per operator in a chain.
      {"SELECT a, b FROM d.t UNION ALL BY NAME SELECT b, a FROM d.u UNION ALL SELECT x, y FROM d.w",
       {"a <- d.t:a d.u:a d.w:x", "b <- d.t:b d.u:b d.w:y"}, {"d.t", "d.u", "d.w"}},
      // A side after a join ends the FROM clause.
      {"SELECT k FROM d.t LEFT JOIN d.u USING (k) FULL UNION ALL BY NAME SELECT k FROM d.w",
       {"k <- d.t:k d.u:k d.w:k"}, {"d.t", "d.u", "d.w"}},
  };
  for (const Case& c : cases) check(c);
  EXPECT_EQ(analyze_query("SELECT 1 AS a FULL UNION ALL SELECT 2").error,
            "syntax error at line 1, column 30: expected BY NAME or CORRESPONDING, found keyword "
            "SELECT");
}

TEST(SqlColumns, PipeStepsTurnOneTableIntoTheNext) {
  const Case cases[] = {
      {"FROM d.t", {"*"}, {"d.t"}},
      {"FROM d.t |> WHERE x > 0 |> AGGREGATE SUM(amount) AS total, COUNT(*) AS n GROUP BY region",
       {"region <- d.t:region", "total <- d.t:amount", "n <-"}, {"d.t"}},
      {"FROM d.orders AS o |> JOIN d.customers AS c ON o.cid = c.id "
       "|> SELECT o.id, c.name AS customer",
       {"id <- d.orders:id", "customer <- d.customers:name"}, {"d.orders", "d.customers"}},
      {"SELECT a, b FROM d.t |> EXTEND a + b AS c |> SET a = a * 2 |> DROP b |> RENAME c AS total",
       {"a <- d.t:a", "total <- d.t:a d.t:b"}, {"d.t"}},
      // Over a table of unknown columns: SET and RENAME reach into the star,
      // and range variables stay reachable by alias.
      {"FROM d.t |> SET x = UPPER(y) |> SELECT x, z", {"x <- d.t:y", "z <- d.t:z"}, {"d.t"}},
      {"FROM d.t |> RENAME a AS b |> SELECT b, t.c", {"b <- d.t:a", "c <- d.t:c"}, {"d.t"}},
      {"FROM d.t |> DROP secret", {"*"}, {"d.t"}},
      {"FROM d.t |> AS x |> SELECT x.a", {"a <- d.t:a"}, {"d.t"}},
      {"FROM d.t |> EXTEND ROW_NUMBER() OVER (PARTITION BY k ORDER BY ts) AS rn |> WHERE rn = 1 "
       "|> SELECT rn",
       {"rn <- d.t:k d.t:ts"}, {"d.t"}},
      {"FROM d.t |> WINDOW SUM(x) OVER (ORDER BY ts) AS running", {"*", "running <- d.t:x d.t:ts"},
       {"d.t"}},
      {"FROM d.t |> TABLESAMPLE SYSTEM (10 PERCENT) |> DISTINCT |> ORDER BY a DESC "
       "|> LIMIT 10 OFFSET 2 |> SELECT DISTINCT a",
       {"a <- d.t:a"}, {"d.t"}},
      {"FROM d.t |> AGGREGATE COUNT(*) AS n DESC GROUP AND ORDER BY k ASC, ROLLUP (g)",
       {"k <- d.t:k", "g <- d.t:g", "n <-"}, {"d.t"}},
      // Set operations take the current table as their first branch.
      {"SELECT k FROM d.a |> UNION ALL (SELECT k2 FROM d.b), (FROM d.c |> SELECT k3) |> SELECT k",
       {"k <- d.a:k d.b:k2 d.c:k3"}, {"d.a", "d.b", "d.c"}},
      {"SELECT k, v FROM d.a |> LEFT OUTER UNION ALL BY NAME (SELECT v, k, w FROM d.b)",
       {"k <- d.a:k d.b:k", "v <- d.a:v d.b:v"}, {"d.a", "d.b"}},
      // A table function hides its columns; a pivot makes its own.
      {"FROM d.t |> CALL ML.PREDICT(MODEL d.m) AS r", {"*"}, {"d.t"}},
      {"FROM d.t |> CALL d.tvf(TABLE d.extra) |> SELECT a, a + 1 AS b", {"a <- +*", "b <- +*"},
       {"d.t", "d.extra"}},
      {"FROM d.q |> PIVOT (SUM(revenue) FOR quarter IN ('Q1', 'Q2'))",
       {"*", "Q1 <- d.q:revenue", "Q2 <- d.q:revenue"}, {"d.q"}},
      {"WITH c AS (SELECT 1 AS one) FROM c |> JOIN d.t USING (one) |> SELECT one",
       {"one <- d.t:one"}, {"d.t"}},
      // Any query may feed the steps, and a pipeline may be a subquery.
      {"SELECT a FROM d.t ORDER BY a LIMIT 5 |> WHERE a > 1", {"a <- d.t:a"}, {"d.t"}},
      {"(SELECT a FROM d.t) |> SELECT a AS b", {"b <- d.t:a"}, {"d.t"}},
      {"SELECT * FROM (FROM d.t |> SELECT a) JOIN (FROM d.u) USING (a)", {"a <- d.t:a", "*"},
       {"d.t", "d.u"}},
      // Which of two stars holds a column is unknown: the column is marked.
      {"FROM d.a JOIN d.b USING (k) |> AS j |> SELECT k", {"k <- +*"}, {"d.a", "d.b"}},
  };
  for (const Case& c : cases) check(c);
  EXPECT_EQ(analyze_query("FROM d.t |> FROBNICATE").error,
            "syntax error at line 1, column 13: expected a pipe operator, found identifier "
            "FROBNICATE");
}

TEST(SqlColumns, PivotAndUnpivotPassColumnsThroughAndMakeTheirOwn) {
  const Case cases[] = {
      // Columns that neither the aggregate nor the FOR column use pass through.
      {"SELECT p.region, p.Q1, second FROM (SELECT region, quarter, revenue FROM d.q) "
       "PIVOT (SUM(revenue) FOR quarter IN ('Q1', 'Q2' AS second)) AS p",
       {"region <- d.q:region", "Q1 <- d.q:revenue", "second <- d.q:revenue"}, {"d.q"}},
      {"SELECT * FROM (SELECT region, quarter, revenue, units FROM d.q) "
       "PIVOT (SUM(revenue) AS rev, SUM(units) AS n FOR quarter IN ('Q1'))",
       {"region <- d.q:region", "rev_Q1 <- d.q:revenue", "n_Q1 <- d.q:units"}, {"d.q"}},
      {"SELECT region, Q1 FROM d.q PIVOT (SUM(revenue) FOR quarter IN ('Q1'))",
       {"region <- d.q:region", "Q1 <- d.q:revenue"}, {"d.q"}},
      // UNPIVOT feeds its value columns from the unfolded ones; its name
      // column holds labels.
      {"SELECT region, metric, value FROM d.kpis UNPIVOT (value FOR metric IN (revenue, cost))",
       {"region <- d.kpis:region", "metric <-", "value <- d.kpis:revenue d.kpis:cost"}, {"d.kpis"}},
      {"SELECT * FROM (SELECT k, a1, b1, a2, b2 FROM d.w) "
       "UNPIVOT ((a, b) FOR n IN ((a1, b1) AS 'one', (a2, b2) AS 'two'))",
       {"k <- d.w:k", "a <- d.w:a1 d.w:a2", "b <- d.w:b1 d.w:b2", "n <-"}, {"d.w"}},
  };
  for (const Case& c : cases) check(c);
}

TEST(SqlColumns, StarsExpandWhenTheColumnsAreKnown) {
  const Case cases[] = {
      {"SELECT * FROM d.t", {"*"}, {"d.t"}},
      {"SELECT *, a AS again FROM d.t", {"*", "again <- d.t:a"}, {"d.t"}},
      {"SELECT * FROM (SELECT a, b AS bb FROM d.t)", {"a <- d.t:a", "bb <- d.t:b"}, {"d.t"}},
      {"SELECT * EXCEPT (b) REPLACE (a * 10 AS a) FROM (SELECT x AS a, y AS b, z FROM d.t)",
       {"a <- d.t:x", "z <- d.t:z"}, {"d.t"}},
      {"SELECT s.* FROM d.t, (SELECT 1 AS one, k FROM d.u) AS s", {"one <-", "k <- d.u:k"},
       {"d.t", "d.u"}},
      {"SELECT t.*, u.* FROM d.t JOIN d.u USING (k)", {"*", "*"}, {"d.t", "d.u"}},
      // Excepted and replaced columns of an unexpanded star still resolve.
      {"WITH w AS (SELECT * EXCEPT (secret) REPLACE (UPPER(name) AS name) FROM d.people) "
       "SELECT name, city, secret FROM w",
       {"name <- d.people:name", "city <- d.people:city", "secret <-"}, {"d.people"}},
      {"SELECT rec.* FROM d.t", {"*"}, {"d.t"}},
      // A column that more than one unexpanded star may hold is marked, and
      // the mark follows it out of derived tables; a relation of known
      // columns that holds it still decides.
      {"WITH o AS (SELECT * FROM d.orders), c AS (SELECT * FROM d.customers) "
       "SELECT order_id, c.name, k, total + 1 AS t1 FROM o JOIN c USING (k)",
       {"order_id <- +*", "name <- d.customers:name", "k <- d.orders:k d.customers:k", "t1 <- +*"},
       {"d.orders", "d.customers"}},
      {"WITH j AS (SELECT * FROM d.a JOIN d.b USING (k)) SELECT x, j.y, k FROM j",
       {"x <- +*", "y <- +*", "k <- +*"}, {"d.a", "d.b"}},
      {"SELECT x AS xx FROM (SELECT x FROM (SELECT * FROM d.a), d.b) UNION ALL SELECT y FROM d.c",
       {"xx <- d.c:y +*"}, {"d.a", "d.b", "d.c"}},
      {"SELECT z, w FROM (SELECT * FROM d.a) JOIN (SELECT *, 1 AS z FROM d.b) ON TRUE",
       {"z <-", "w <- +*"}, {"d.a", "d.b"}},
      {"SELECT * FROM d.t, UNNEST(t.tags) AS tag", {"*", "tag <- d.t:tags"}, {"d.t"}},
  };
  for (const Case& c : cases) check(c);
}

TEST(SqlColumns, OnlyQueriesAreAnalysed) {
  EXPECT_TRUE(analyze_query("SELECT 1;").ok());
  EXPECT_TRUE(analyze_query("  (SELECT 1)  ").ok());
  EXPECT_EQ(analyze_query("SELECT 1; SELECT 2").error,
            "syntax error at line 1, column 11: expected end of input after the query, found "
            "keyword "
            "SELECT");
  EXPECT_EQ(analyze_query("INSERT INTO t SELECT 1").error,
            "syntax error at line 1, column 1: expected a query, found identifier INSERT");
  EXPECT_EQ(analyze_query("").error,
            "syntax error at line 1, column 1: expected a query, found end of input");
}

}  // namespace
}  // namespace zemlor::sql
