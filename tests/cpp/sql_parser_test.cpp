// The SQL library: tokens, grammar coverage, guard limits, statement kinds,
// targets and referenced tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sql/internal/lexer.h"
#include "core/sql/sql.h"

namespace zemlor::sql {
namespace {

// Tokenizes with 1000 passed as the tokenizer's limit argument, records any failure with its
// message, and returns whatever tokens were collected.
std::vector<Token> lex(std::string_view text) {
  std::vector<Token> tokens;
  std::string error;
  EXPECT_TRUE(tokenize(text, 1000, tokens, error)) << text << ": " << error;
  return tokens;
}

// Expects the text to be rejected and returns the error message for exact comparison.
std::string lex_error(std::string_view text) {
  std::vector<Token> tokens;
  std::string error;
  EXPECT_FALSE(tokenize(text, 1000, tokens, error)) << text;
  return error;
}

// Each case is one token, and begin and end are byte offsets into the text. The substring between
// them must reproduce the token's spelling, quotes, prefixes and escapes included.
TEST(SqlLexer, TokensCarryTheirKindAndSourceRange) {
  struct Case {
    std::string_view text;
    TokenKind kind;
    std::string_view spelled;  // the token's source text
  };
  // String and byte literals keep their r, R, b and B prefixes, in either order and case, inside
  // one token, and an escaped or single quote within tripled quotes does not end them. Parameters
  // may be named, backtick-quoted or a bare "?". System variables may carry a dotted path. select
  // is a keyword in any letter case, while insert is lexed as a plain identifier. Two-character
  // operators are single tokens.
  const Case cases[] = {
      {"`p.d.t`", TokenKind::QuotedIdentifier, "`p.d.t`"},
      {"`a\\`b`", TokenKind::QuotedIdentifier, "`a\\`b`"},
      {"'it\\'s'", TokenKind::String, "'it\\'s'"},
      {"\"dq\"", TokenKind::String, "\"dq\""},
      {"'''tri'ple'''", TokenKind::String, "'''tri'ple'''"},
      {"\"\"\"a\nb\"\"\"", TokenKind::String, "\"\"\"a\nb\"\"\""},
      {"r'\\d+'", TokenKind::String, "r'\\d+'"},
      {"R\"x\"", TokenKind::String, "R\"x\""},
      {"b'\\x00'", TokenKind::Bytes, "b'\\x00'"},
      {"rB'x'", TokenKind::Bytes, "rB'x'"},
      {"Br\"\"\"x\"\"\"", TokenKind::Bytes, "Br\"\"\"x\"\"\""},
      {"123", TokenKind::Integer, "123"},
      {"0x1F", TokenKind::Integer, "0x1F"},
      {"1.5", TokenKind::Float, "1.5"},
      {".5", TokenKind::Float, ".5"},
      {"1.", TokenKind::Float, "1."},
      {"1e10", TokenKind::Float, "1e10"},
      {"2.5E-3", TokenKind::Float, "2.5E-3"},
      {"@param", TokenKind::Parameter, "@param"},
      {"@`my param`", TokenKind::Parameter, "@`my param`"},
      {"?", TokenKind::Parameter, "?"},
      {"@@dataset_id", TokenKind::SystemVariable, "@@dataset_id"},
      {"@@error.message", TokenKind::SystemVariable, "@@error.message"},
      {"select", TokenKind::Keyword, "select"},
      {"SeLeCt", TokenKind::Keyword, "SeLeCt"},
      {"insert", TokenKind::Identifier, "insert"},
      {"||", TokenKind::Concat, "||"},
      {"<>", TokenKind::NotEqual, "<>"},
      {"!=", TokenKind::NotEqual, "!="},
      {"=>", TokenKind::Arrow, "=>"},
      {"<<", TokenKind::ShiftLeft, "<<"},
  };
  for (const Case& c : cases) {
    // Two blanks on each side check that offsets skip leading whitespace, so the token begins at
    // 2.
    std::string text = "  " + std::string(c.text) + "  ";
    std::vector<Token> tokens = lex(text);
    // Exactly the token plus the End marker.
    ASSERT_EQ(tokens.size(), 2u) << c.text;
    EXPECT_EQ(tokens[0].kind, c.kind) << c.text;
    EXPECT_EQ(text.substr(tokens[0].begin, tokens[0].end - tokens[0].begin), c.spelled);
    EXPECT_EQ(tokens[1].kind, TokenKind::End);
    // End sits at text.size(), one past the last byte, trailing blanks included.
    EXPECT_EQ(tokens[1].begin, text.size());
  }
}

TEST(SqlLexer, CommentsAndDotsBetweenNames) {
  // Three comment forms vanish; `>>` stays two tokens for the type parser.
  std::vector<Token> tokens = lex("a -- x\n# y\n/* z; */ >> b");
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[1].kind, TokenKind::Greater);
  EXPECT_EQ(tokens[2].kind, TokenKind::Greater);

  // A dot after a name continues a path: dataset.2024_sales, not ".2024".
  tokens = lex("d.2024_sales");
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[1].kind, TokenKind::Dot);
  EXPECT_EQ(tokens[2].kind, TokenKind::Integer);
  EXPECT_EQ(tokens[3].kind, TokenKind::Identifier);

  // A number does not swallow the dot before a name: project-123.dataset.
  tokens = lex("p-123.d");
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[2].kind, TokenKind::Integer);
  EXPECT_EQ(tokens[3].kind, TokenKind::Dot);
}

// Positions count lines and columns from 1 and point at the start of the failing token: in "SELECT
// 'abc" the quote is at column 8.
TEST(SqlLexer, FailuresNameThePosition) {
  EXPECT_EQ(lex_error("SELECT 'abc"),
            "syntax error at line 1, column 8: unterminated string literal");
  EXPECT_EQ(lex_error("SELECT\n  'a\nb'"),
            "syntax error at line 2, column 3: unterminated string literal");
  EXPECT_EQ(lex_error("SELECT `abc"),
            "syntax error at line 1, column 8: unterminated quoted identifier");
  // A pair of backticks with nothing between them is an error of its own, reported at the first
  // backtick.
  EXPECT_EQ(lex_error("SELECT ``"), "syntax error at line 1, column 8: empty quoted identifier");
  EXPECT_EQ(lex_error("SELECT 1 /* open"),
            "syntax error at line 1, column 10: unterminated comment");
  EXPECT_EQ(lex_error("SELECT {"), "syntax error at line 1, column 8: unexpected character '{'");
  // A byte outside ASCII is shown in hex rather than as a character.
  EXPECT_EQ(lex_error("SELECT \xC3\xA9"),
            "syntax error at line 1, column 8: unexpected character byte 0xC3");
  EXPECT_EQ(lex_error("SELECT @"), "syntax error at line 1, column 8: expected a parameter name "
      "after @");
  // decode_quoted_identifier strips the backticks and resolves the backslash escapes for backtick,
  // backslash and n.
  EXPECT_EQ(decode_quoted_identifier("`a\\`b\\\\c\\n`"), "a`b\\c\n");
}

// Every statement here parses; the grammar that users write in views, jobs,
// scheduled queries, routines and dbt models.
TEST(SqlParser, AcceptsTheDialect) {
  // The list runs through queries, pipe syntax, expressions, DML, DDL and scripting. It then
  // covers the fragments a splitter produces when it cuts blocks at ";", such as "END IF" or a
  // procedure header with the start of its body. Last come texts holding several statements, empty
  // separators and comments.
  const char* accepted[] = {
      // queries
      "SELECT 1",
      "WITH a AS (SELECT 1 AS x), b AS (SELECT x FROM a) SELECT * FROM b",
      "WITH RECURSIVE r AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM r WHERE n < 3) SELECT n "
      "FROM r",
      "SELECT a FROM t UNION ALL SELECT b FROM u INTERSECT DISTINCT SELECT c FROM v EXCEPT ALL "
      "SELECT d FROM w",
      "(SELECT 1) UNION ALL (SELECT 2) ORDER BY 1 LIMIT 1",
      "((SELECT 1 AS a)) UNION DISTINCT SELECT 2",
      "SELECT AS STRUCT 1 AS a, 2 AS b",
      "SELECT AS VALUE STRUCT(1 AS a, 'x' AS b)",
      "SELECT DISTINCT a, b, FROM t",
      "SELECT * EXCEPT (a, b) REPLACE (c * 2 AS c) FROM t",
      "SELECT t.* EXCEPT (a), s.f.* FROM t",
      "SELECT * FROM a INNER JOIN b ON a.x = b.x LEFT OUTER JOIN c USING (y) RIGHT JOIN d ON TRUE "
      "FULL OUTER JOIN e ON e.z = a.z CROSS JOIN f, g",
      "SELECT * FROM (a JOIN b USING (k)) JOIN c USING (k)",
      "SELECT * FROM ((SELECT 1 AS k) UNION ALL (SELECT 2)) AS u JOIN ((SELECT 3 AS k)) USING (k)",
      "SELECT * FROM UNNEST([1, 2, 3]) AS n WITH OFFSET AS pos",
      "SELECT * FROM UNNEST(ARRAY<STRUCT<a INT64>>[(1)]) WITH OFFSET",
      "SELECT i FROM t, t.items AS i, UNNEST(i.tags) tag",
      "SELECT * FROM t FOR SYSTEM_TIME AS OF TIMESTAMP_SUB(CURRENT_TIMESTAMP(), INTERVAL 1 HOUR)",
      "SELECT * FROM t AS x TABLESAMPLE SYSTEM (10 PERCENT)",
      "SELECT * FROM t PIVOT(SUM(sales) AS total, COUNT(*) n FOR quarter IN ('Q1', 'Q2' AS q2)) "
      "AS p",
      "SELECT * FROM t UNPIVOT(sales FOR quarter IN (q1, q2, q3))",
      "SELECT * FROM t UNPIVOT EXCLUDE NULLS ((a, b) FOR k IN ((a1, b1) AS 'one', (a2, b2) AS "
      "'two'))",
      "SELECT * FROM ML.PREDICT(MODEL `p.d.m`, TABLE p.d.input) AS pr",
      "SELECT * FROM d.table_fn(1, 'x')",
      "SELECT a FROM t WHERE x > 1 GROUP BY ROLLUP(a, b), CUBE(c), GROUPING SETS ((a, b), a, ()) "
      "HAVING COUNT(*) > 1 QUALIFY ROW_NUMBER() OVER (PARTITION BY a ORDER BY b) = 1 "
      "WINDOW w AS (PARTITION BY a) ORDER BY a DESC NULLS LAST, b ASC NULLS FIRST LIMIT 10 OFFSET "
      "5",
      "SELECT a FROM t GROUP BY ALL",
      "SELECT a FROM t UNION ALL BY NAME SELECT a FROM u",
      "SELECT a, b, FULL UNION ALL BY NAME SELECT b, LEFT(s, 1) AS a, FROM u",
      "SELECT a FROM t FULL OUTER UNION DISTINCT BY NAME ON (a) SELECT a FROM u LEFT INTERSECT ALL "
      "CORRESPONDING BY (a) SELECT a FROM v INNER EXCEPT DISTINCT STRICT CORRESPONDING SELECT a "
      "FROM w",
      // pipe syntax
      "FROM t",
      "FROM t |> WHERE a > 1 |> SELECT a, b, |> EXTEND a + b AS c, |> SET c = c * 2 |> DROP b "
      "|> RENAME a AS x, c y |> AS z |> AGGREGATE COUNT(*) AS n GROUP BY x |> ORDER BY n DESC "
      "|> LIMIT 5 OFFSET 1",
      "FROM t |> LEFT JOIN u USING (k) |> CROSS JOIN v |> JOIN (SELECT 1 AS k) AS w ON TRUE",
      "FROM t |> UNION ALL (SELECT 1), (FROM u) |> FULL UNION ALL BY NAME (SELECT 2 AS x)",
      "FROM t |> CALL ML.PREDICT(MODEL d.m) AS p |> TABLESAMPLE SYSTEM (5 PERCENT) |> DISTINCT",
      "FROM t |> PIVOT (SUM(v) FOR k IN ('a', 'b')) AS p |> UNPIVOT (v FOR k IN (a, b))",
      "FROM t |> WINDOW RANK() OVER (ORDER BY x) AS r |> AGGREGATE GROUP BY r",
      "WITH c AS (SELECT 1 AS x) FROM c |> SELECT x",
      "(SELECT 1 AS x) |> WHERE x = 1",
      "SELECT (FROM t |> AGGREGATE MAX(x)) AS m, EXISTS(FROM u |> WHERE y) FROM v",
      "INSERT INTO d.o FROM d.t |> SELECT a",
      "CREATE VIEW d.v AS FROM d.t |> SELECT a",
      // expressions
      "SELECT 1 + 2 * 3 - 4 / 5 || 'x', -a, ~b, NOT c, a << 2, b >> 1, a & b | c ^ d",
      "SELECT a = b AND c != d OR e <> f AND g < h AND i <= j AND k > l AND m >= n",
      "SELECT DATE '2024-01-01', TIMESTAMP '2024-01-01 00:00:00+00', DATETIME '2024-01-01', "
      "TIME '12:00:00', JSON '{\"a\": 1}', NUMERIC '1.5', BIGNUMERIC '2', "
      "RANGE<DATE> '[2024-01-01, 2024-02-01)', INTERVAL 1 DAY, INTERVAL '1-2' YEAR TO MONTH, "
      "INTERVAL -5 MINUTE",
      "SELECT CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END, CASE x WHEN 1 THEN 'a' END",
      "SELECT CAST(a AS STRING), SAFE_CAST(b AS NUMERIC(10, 2)), CAST(c AS STRING(10)), "
      "CAST(d AS ARRAY<STRUCT<a INT64, b ARRAY<STRING>>>), CAST(ts AS STRING FORMAT 'YYYY' AT "
      "TIME ZONE 'UTC'), "
      "CAST(x AS BIGNUMERIC(76, 38)), CAST(y AS INTERVAL)",
      "SELECT EXTRACT(DAY FROM ts), EXTRACT(WEEK(MONDAY) FROM d), EXTRACT(DATE FROM ts AT TIME "
      "ZONE 'UTC')",
      "SELECT a IN (1, 2), b NOT IN (SELECT x FROM u), c IN UNNEST(@arr), d NOT IN UNNEST([1])",
      "SELECT a BETWEEN 1 AND 2 AND b NOT BETWEEN c AND d",
      "SELECT a LIKE 'x%', b NOT LIKE ANY ('a%', 'b%'), c LIKE ALL (SELECT p FROM u), d LIKE SOME "
      "UNNEST(@ps)",
      "SELECT a IS NULL, b IS NOT NULL, c IS TRUE, d IS NOT FALSE, e IS UNKNOWN, f IS DISTINCT "
      "FROM g, "
      "h IS NOT DISTINCT FROM i",
      "SELECT EXISTS (SELECT 1 FROM u WHERE u.k = t.k), NOT EXISTS (SELECT 1) FROM t",
      "SELECT [1, 2], ARRAY[1, 2], ARRAY<INT64>[1], ARRAY(SELECT x FROM u), STRUCT(1 AS a, 'b'), "
      "STRUCT<a INT64, b STRING>(1, 'x'), (1, 'a')",
      "SELECT arr[OFFSET(0)], arr[SAFE_OFFSET(1)], arr[ORDINAL(1)], arr[SAFE_ORDINAL(2)], arr[0], "
      "json['key'], s.f.g, (x).y, f(x).z, arr[OFFSET(0)].field",
      "SELECT SAFE.PARSE_DATE('%Y%m%d', s), `p.d.fn`(1), p.d.fn2(2), `my-project`.d.fn3(3), "
      "NET.HOST(u)",
      "SELECT IF(a, 1, 2), LEFT(s, 2), RIGHT(s, 1), COLLATE(s, 'und:ci'), RANGE(d1, d2)",
      "SELECT SUM(x) OVER (PARTITION BY a ORDER BY b ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT "
      "ROW), "
      "AVG(x) OVER (ORDER BY d RANGE BETWEEN 7 PRECEDING AND 1 FOLLOWING), "
      "LAG(x, 1) OVER (w ORDER BY c), RANK() OVER w, FIRST_VALUE(x IGNORE NULLS) OVER w FROM t "
      "WINDOW w AS (PARTITION BY a)",
      "SELECT COUNT(*), COUNT(DISTINCT a), ARRAY_AGG(b IGNORE NULLS ORDER BY c DESC LIMIT 5), "
      "STRING_AGG(d, ',' ORDER BY d), ANY_VALUE(e HAVING MAX f), ARRAY_AGG(g RESPECT NULLS)",
      "SELECT DATE_DIFF(a, b, DAY), DATE_TRUNC(d, WEEK(MONDAY)), TIMESTAMP_TRUNC(ts, HOUR, 'UTC'), "
      "LAST_DAY(d, MONTH), DATE_ADD(d, INTERVAL 1 MONTH)",
      "SELECT fn(a => 1, b => 'x'), 'a' 'b', @p, ?, @@project_id",
      // DML
      "INSERT INTO p.d.t (a, b) VALUES (1, 'x'), (2, DEFAULT)",
      "INSERT p.d.t SELECT * FROM p.d.s",
      "INSERT INTO t (WITH x AS (SELECT 1 AS a) SELECT a FROM x)",
      "UPDATE d.t AS x SET a = 1, x.b.c = (SELECT 2), d = DEFAULT FROM d.u WHERE x.k = u.k",
      "DELETE FROM d.t WHERE k IN (SELECT k FROM d.gone)",
      "DELETE d.t x WHERE TRUE",
      "MERGE d.t T USING (SELECT * FROM d.s) S ON T.k = S.k "
      "WHEN MATCHED AND S.deleted THEN DELETE "
      "WHEN MATCHED THEN UPDATE SET v = S.v, w = S.w "
      "WHEN NOT MATCHED BY TARGET THEN INSERT (k, v) VALUES (S.k, S.v) "
      "WHEN NOT MATCHED BY SOURCE AND T.v > 0 THEN UPDATE SET v = 0 "
      "WHEN NOT MATCHED BY SOURCE THEN DELETE",
      "MERGE INTO d.t USING d.s ON t.k = s.k WHEN NOT MATCHED THEN INSERT ROW",
      "MERGE d.t USING d.s ON FALSE WHEN NOT MATCHED THEN INSERT VALUES (1, 2)",
      // DDL
      "CREATE OR REPLACE TEMP TABLE x (a INT64 NOT NULL OPTIONS(description = 'a'), "
      "b STRING(10) DEFAULT 'z' COLLATE 'und:ci', c ARRAY<STRUCT<x INT64 NOT NULL>>, "
      "PRIMARY KEY (a) NOT ENFORCED, CONSTRAINT fk FOREIGN KEY (b) REFERENCES d.o(b) NOT ENFORCED) "
      "DEFAULT COLLATE 'und:ci' PARTITION BY DATE(ts) CLUSTER BY a, b "
      "OPTIONS(expiration_timestamp = TIMESTAMP '2030-01-01', labels = [('k', 'v')]) AS SELECT * "
      "FROM d.s",
      "CREATE TEMPORARY TABLE IF NOT EXISTS x AS SELECT 1 AS a",
      "CREATE TABLE d.t2 LIKE d.t1",
      "CREATE TABLE d.t3 COPY d.t1",
      "CREATE TABLE d.t4 CLONE d.t1 FOR SYSTEM_TIME AS OF CURRENT_TIMESTAMP()",
      "CREATE SNAPSHOT TABLE d.snap CLONE d.t1 OPTIONS(expiration_timestamp = CURRENT_TIMESTAMP())",
      "CREATE EXTERNAL TABLE d.ext WITH CONNECTION `p.eu.conn` OPTIONS(format = 'PARQUET', uris = "
      "['gs://b/*'])",
      "CREATE OR REPLACE VIEW d.v (a OPTIONS(description = 'x'), b) OPTIONS(description = 'v') AS "
      "SELECT 1, 2",
      "CREATE MATERIALIZED VIEW IF NOT EXISTS d.mv PARTITION BY d CLUSTER BY k "
      "OPTIONS(enable_refresh = TRUE) AS SELECT d, k, COUNT(*) AS c FROM d.t GROUP BY d, k",
      "CREATE SCHEMA IF NOT EXISTS p.d DEFAULT COLLATE 'und:ci' OPTIONS(location = 'EU')",
      "CREATE TEMP FUNCTION f(x INT64, y ANY TYPE) RETURNS INT64 AS (x + 1)",
      "CREATE OR REPLACE FUNCTION d.js(s STRING) RETURNS STRING LANGUAGE js "
      "OPTIONS(library = ['gs://b/lib.js']) AS r\"\"\"return s.trim();\"\"\"",
      "CREATE AGGREGATE FUNCTION d.agg(x FLOAT64) RETURNS FLOAT64 AS (SUM(x) / COUNT(x))",
      "CREATE TABLE FUNCTION d.tf(n INT64) RETURNS TABLE<a INT64, b STRING> AS SELECT a, b FROM "
      "d.t WHERE a = n",
      "CREATE OR REPLACE PROCEDURE d.p(IN x INT64, OUT y STRING) OPTIONS(strict_mode = FALSE) "
      "BEGIN DECLARE z INT64 DEFAULT x; SET y = 'done'; END",
      "CREATE MODEL d.m OPTIONS(model_type = 'linear_reg', input_label_cols = ['y']) AS SELECT * "
      "FROM d.train",
      "DROP TABLE IF EXISTS d.t",
      "DROP EXTERNAL TABLE d.e",
      "DROP MATERIALIZED VIEW d.mv",
      "DROP SCHEMA IF EXISTS p.d CASCADE",
      "DROP TABLE FUNCTION d.tf",
      "DROP ROW ACCESS POLICY rap ON d.t",
      "DROP ALL ROW ACCESS POLICIES ON d.t",
      "DROP SEARCH INDEX IF EXISTS idx ON d.t",
      "TRUNCATE TABLE d.t",
      "ALTER TABLE d.t ADD COLUMN IF NOT EXISTS c STRING OPTIONS(description = 'c'), DROP COLUMN "
      "IF EXISTS e",
      "ALTER TABLE d.t SET OPTIONS(description = 'x')",
      "ALTER TABLE d.t RENAME TO t2",
      "ALTER TABLE IF EXISTS d.t RENAME COLUMN a TO b",
      "ALTER TABLE d.t ALTER COLUMN a SET DATA TYPE NUMERIC, ALTER COLUMN b DROP NOT NULL, "
      "ALTER COLUMN c SET DEFAULT 0, ALTER COLUMN d DROP DEFAULT, ALTER COLUMN e SET "
      "OPTIONS(description = 'e')",
      "ALTER TABLE d.t ADD PRIMARY KEY (a) NOT ENFORCED",
      "ALTER MATERIALIZED VIEW d.mv SET OPTIONS(enable_refresh = FALSE)",
      "ALTER SCHEMA d SET DEFAULT COLLATE 'und:ci'",
      "EXPORT DATA OPTIONS(uri = 'gs://b/*.csv', format = 'CSV', overwrite = TRUE) AS SELECT * "
      "FROM d.t",
      "EXPORT DATA WITH CONNECTION `p.us.c` OPTIONS(uri = 'x') AS SELECT 1",
      "LOAD DATA INTO d.t FROM FILES(format = 'CSV', uris = ['gs://b/*.csv'])",
      "LOAD DATA OVERWRITE p.d.t (a INT64, b STRING) PARTITION BY DATE(ts) CLUSTER BY a "
      "OPTIONS(description = 'x') FROM FILES(format = 'PARQUET', uris = ['gs://b/*']) "
      "WITH PARTITION COLUMNS (dt DATE) WITH CONNECTION `p.us.c`",
      "LOAD DATA INTO TEMP TABLE tmp FROM FILES(format = 'AVRO', uris = ['gs://b/x.avro'])",
      "LOAD DATA INTO d.t OVERWRITE PARTITIONS (_PARTITIONTIME = '2024-01-01') "
      "FROM FILES(format = 'CSV', uris = ['gs://b/a.csv']) WITH PARTITION COLUMNS",
      // scripts
      "CALL p.d.proc(1, 'a')",
      "DECLARE x, y INT64 DEFAULT 0",
      "DECLARE s STRING",
      "DECLARE d DEFAULT (SELECT MAX(d) FROM t)",
      "SET x = 5",
      "SET (a, b) = (SELECT AS STRUCT 1, 2)",
      "SET @@dataset_id = 'd'",
      "BEGIN TRANSACTION",
      "BEGIN",
      "COMMIT TRANSACTION",
      "ROLLBACK",
      "BEGIN SELECT 1; EXCEPTION WHEN ERROR THEN SELECT @@error.message; END",
      "IF a THEN SELECT 1; ELSEIF b THEN SELECT 2; ELSE SELECT 3; END IF",
      "WHILE i < 10 DO SET i = i + 1; END WHILE",
      "outer_loop: LOOP LEAVE outer_loop; END LOOP outer_loop",
      "REPEAT SET i = i - 1; UNTIL i <= 0 END REPEAT",
      "FOR r IN (SELECT x FROM t) DO SELECT r.x; END FOR",
      "CASE WHEN a THEN SELECT 1; ELSE SELECT 2; END CASE",
      "ASSERT (SELECT COUNT(*) FROM t) > 0 AS 'no rows'",
      "EXECUTE IMMEDIATE 'SELECT @a' INTO x USING 1 AS a",
      "RAISE USING MESSAGE = 'boom'",
      "BREAK",
      "CONTINUE",
      "RETURN",
      // fragments of blocks cut at ";" by a statement splitter
      "IF x THEN INSERT INTO d.t SELECT 1",
      "ELSEIF y THEN DELETE FROM d.t WHERE TRUE",
      "ELSE SELECT 2",
      "END IF",
      "END WHILE",
      "END",
      "EXCEPTION WHEN ERROR THEN SELECT 1",
      "UNTIL i = 0 END REPEAT",
      "WHEN b THEN SELECT 3",
      "BEGIN INSERT INTO d.t VALUES (1)",
      "CREATE PROCEDURE d.p() BEGIN SELECT 1",
      // several statements and stray separators
      "SELECT 1; ; SELECT 2;",
      "-- only a comment\nSELECT 1 # trailing",
  };
  for (const char* text : accepted) {
    // parse_script returns the statements with an error text, and ok() tells whether parsing
    // succeeded.
    ScriptParse r = parse_script(text);
    EXPECT_TRUE(r.ok()) << text << "\n  " << r.error;
  }
}

// A failure gives one message with a line and column and leaves the statement list empty.
TEST(SqlParser, RejectsWithPositionedMessages) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Columns point at the offending token, or one past the last byte at end of input: "SELECT a
  // FROM t WHERE" has 21 bytes, so column 22. In "INSERT INTO VALUES (1)", VALUES is taken as the
  // table and "(1)" as a column list, so the number 1 at column 21 is reported. In "SELECT a b c
  // FROM t", b is read as an alias and c at column 12 is unexpected.
  const Case cases[] = {
      {"SELECT a FROM t WHERE",
       "syntax error at line 1, column 22: expected an expression, found end of input"},
      {"SELECT a b c FROM t",
       "syntax error at line 1, column 12: expected ';' or end of input, found identifier c"},
      {"SELECT * FROM",
       "syntax error at line 1, column 14: expected a table, found end of input"},
      {"SELECT (1", "syntax error at line 1, column 10: expected ')', found end of input"},
      {"SELECT CAST(a AS) FROM t", "syntax error at line 1, column 17: expected a type, found ')'"},
      {"INSERT INTO VALUES (1)",
       "syntax error at line 1, column 21: expected a column name, found number 1"},
      {"UPDATE t WHERE x", "syntax error at line 1, column 10: expected keyword SET, found "
          "keyword WHERE"},
      {"MERGE t USING s ON x", "syntax error at line 1, column 21: expected keyword WHEN, found "
          "end of input"},
      {"CREATE THING x", "syntax error at line 1, column 8: expected TABLE, VIEW, FUNCTION, "
                         "PROCEDURE, SCHEMA or MODEL, found identifier THING"},
      {"FROBNICATE t", "syntax error at line 1, column 1: expected a statement, found identifier "
          "FROBNICATE"},
      {"SELECT 1 FROM t LEFT t2", "syntax error at line 1, column 22: expected keyword JOIN, "
          "found identifier t2"},
      {"SELECT\n  a +\n  FROM t",
       "syntax error at line 3, column 3: expected an expression, found keyword FROM"},
  };
  for (const Case& c : cases) {
    ScriptParse r = parse_script(c.text);
    EXPECT_EQ(r.error, c.error) << c.text;
    // No partial results are kept after a failure.
    EXPECT_TRUE(r.statements.empty());
  }
}

// Exceeding any limit is reported as an ordinary error text with the limit in it, not as a crash
// or an exception.
TEST(SqlParser, GuardLimitsAreOrdinaryFailures) {
  // 600 nested parentheses exceed the default depth of 512, and each NOT in the next case counts
  // as one more level.
  std::string deep = std::string(600, '(') + "1" + std::string(600, ')');
  EXPECT_EQ(parse_script("SELECT " + deep).error, "SQL nesting exceeds the parser's depth limit "
      "of 512");
  std::string nots = "SELECT ";
  for (int i = 0; i < 600; ++i) nots += "NOT ";
  EXPECT_EQ(parse_script(nots + "TRUE").error, "SQL nesting exceeds the parser's depth limit of "
      "512");
  std::string pipes;
  // Each of the 600 rounds opens a parenthesised pipe query inside the last, nesting them 600
  // deep.
  for (int i = 0; i < 600; ++i) pipes += "(FROM t |> UNION ALL ";
  EXPECT_EQ(analyze_query(pipes + "(SELECT 1)" + std::string(600, ')')).error,
            "SQL nesting exceeds the parser's depth limit of 512");
  // Only 300 subqueries are nested, yet the limit of 512 is exceeded, so each subquery level uses
  // more than one unit of depth.
  std::string subqueries = "SELECT * FROM ";
  for (int i = 0; i < 300; ++i) subqueries += "(SELECT * FROM ";
  subqueries += "t" + std::string(300, ')');
  EXPECT_EQ(analyze_query(subqueries).error, "SQL nesting exceeds the parser's depth limit of 512");
  // 100 parentheses stay well within the default limit.
  EXPECT_TRUE(parse_script("SELECT " + std::string(100, '(') + "1" + std::string(100, ')')).ok());

  Limits small;
  // "SELECT a, b, c, d FROM t" has ten tokens (SELECT, four names, three commas, FROM and t),
  // above the limit of 8.
  small.max_tokens = 8;
  EXPECT_EQ(parse_script("SELECT a, b, c, d FROM t", small).error,
            "SQL exceeds the parser's limit of 8 tokens");
  small = Limits{};
  // Sixteen names joined by fifteen plus signs, with the statement around them, come to more than
  // 40 syntax nodes.
  small.max_nodes = 40;
  EXPECT_EQ(parse_script("SELECT a + b + c + d + e + f + g + h + i + j + k + l + m + n + o + p", small).error,
            "SQL exceeds the parser's limit of 40 syntax nodes");
  small = Limits{};
  // The query has 15 bytes, over the limit of 10, and analyze_query reports it with the same kind
  // of text as parse_script.
  small.max_input_bytes = 10;
  EXPECT_EQ(analyze_query("SELECT 1 FROM t", small).error,
            "SQL exceeds the parser's input limit of 10 bytes");
  // The analysis keeps budgets of its own, scaled by the node limit: a chain
  // of WITH tables that each copy the last one's columns, and every column
  // looked up in every table of a wide FROM list.
  small = Limits{};
  // WITH table c_i has i + 1 columns: one of its own plus a copy of the last table's. The 300
  // tables hold 1 + 2 + … + 300 = 45,150 columns, over the size budget derived from 65,536 nodes.
  small.max_nodes = 65536;
  std::string chain = "WITH c0 AS (SELECT 1 AS x0)";
  for (int i = 1; i < 300; ++i)
    chain += ", c" + std::to_string(i) + " AS (SELECT *, 1 AS x" + std::to_string(i) + " FROM c" +
             std::to_string(i - 1) + ")";
  EXPECT_EQ(analyze_query(chain + " SELECT * FROM c299", small).error,
            "SQL query analysis exceeds its size limit");
  // 800 selected columns, each looked up in 800 FROM tables, make 640,000 lookups, over the work
  // budget.
  std::string wide = "SELECT c0", tables = " FROM t0";
  for (int i = 1; i < 800; ++i) {
    wide += ", c" + std::to_string(i);
    tables += ", t" + std::to_string(i);
  }
  EXPECT_EQ(analyze_query(wide + tables, small).error, "SQL query analysis exceeds its work limit");
  // With default Limits the same chain passes, so the budgets follow max_nodes rather than a fixed
  // count.
  EXPECT_TRUE(analyze_query(chain + " SELECT * FROM c299").ok());

  small = Limits{};
  // Two parentheses already go over a depth of 3, and the message names the configured limit
  // rather than 512.
  small.max_depth = 3;
  EXPECT_EQ(parse_script("SELECT ((1))", small).error, "SQL nesting exceeds the parser's depth "
      "limit of 3");

  // The analyser's own depth bound grows with a large parser limit instead
  // of wrapping around to a tiny one.
  small = Limits{};
  // 2^30 + 1 = 1,073,741,825, and 30 nested subqueries must pass under it.
  small.max_depth = (1u << 30) + 1;
  std::string nested = "SELECT * FROM ";
  for (int i = 0; i < 30; ++i) nested += "(SELECT * FROM ";
  nested += "t" + std::string(30, ')');
  QueryAnalysis wide_limit = analyze_query(nested, small);
  EXPECT_TRUE(wide_limit.ok()) << wide_limit.error;
}

TEST(SqlParser, LongFlatChainsNeedNoDepth) {
  // Chains that the grammar loops over, not nesting, whatever their length.
  std::string sum = "SELECT 0";
  std::string unions = "SELECT 1 AS a FROM t0";
  std::string joins = "SELECT k FROM t0";
  std::string pipeline = "FROM t0";
  // i runs from 1 to 4999, so with t0 each chain names 5000 tables, and the pipeline gets 4999
  // JOIN stages and 4999 WHERE stages.
  for (int i = 1; i < 5000; ++i) {
    sum += " + c" + std::to_string(i);
    unions += " UNION ALL SELECT 1 FROM t" + std::to_string(i);
    joins += " JOIN t" + std::to_string(i) + " USING (k)";
    pipeline += " |> JOIN t" + std::to_string(i) + " USING (k) |> WHERE k > 0";
  }
  // The pipeline is analysed as one query, its tables coming from the FROM and every JOIN stage.
  QueryAnalysis p = analyze_query(pipeline + " |> SELECT k");
  ASSERT_TRUE(p.ok()) << p.error;
  EXPECT_EQ(p.tables.size(), 5000u);
  // A sum of 5000 terms parses although the default depth limit is 512.
  EXPECT_TRUE(parse_script(sum + " FROM t").ok());
  // 5000 UNION ALL branches are read as a flat list, each contributing its table.
  QueryAnalysis u = analyze_query(unions);
  ASSERT_TRUE(u.ok()) << u.error;
  EXPECT_EQ(u.tables.size(), 5000u);
  QueryAnalysis j = analyze_query(joins);
  ASSERT_TRUE(j.ok()) << j.error;
  // The single output column is k, and each of the 5000 joined tables is one of its sources.
  ASSERT_EQ(j.columns.size(), 1u);
  EXPECT_EQ(j.columns[0].sources.size(), 5000u);  // k comes from every side of the USING joins
}

TEST(SqlParser, EveryPrefixOfAScriptParsesOrFailsCleanly) {
  // Cut at every byte, a script that touches most of the grammar must give a
  // parse or a message, never a fault (the sanitizer build watches).
  const std::string text =
      "DECLARE d DATE DEFAULT CURRENT_DATE();\n"
      "BEGIN\n"
      "  WITH RECURSIVE r AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM r WHERE n < 3),\n"
      "       s AS (SELECT * EXCEPT (x) REPLACE (UPPER(y) AS y) FROM `p.d.t` FOR SYSTEM_TIME AS "
      "OF ts)\n"
      "  SELECT AS STRUCT a.k, ARRAY_AGG(DISTINCT b.v IGNORE NULLS ORDER BY b.v LIMIT 3) AS vs,\n"
      "    CASE WHEN a.k IN UNNEST(@ks) THEN 'in' ELSE r'\\d+' END AS c, arr[SAFE_OFFSET(0)].f,\n"
      "    SUM(x) OVER (PARTITION BY k ORDER BY t ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) AS w,\n"
      "    CAST(j AS ARRAY<STRUCT<a INT64, b STRING(10)>>), DATE_TRUNC(d, WEEK(MONDAY)),\n"
      "    INTERVAL '1-2' YEAR TO MONTH, EXTRACT(DAY FROM ts AT TIME ZONE 'UTC') -- done\n"
      "  FROM s AS a JOIN my-project.d.b AS b USING (k), a.items AS i WITH OFFSET AS o\n"
      "  LEFT JOIN (SELECT * FROM p.d.u) PIVOT (SUM(v) FOR q IN ('x', 'y' AS yy)) AS pv ON TRUE\n"
      "  WHERE NOT EXISTS (SELECT 1 FROM r) AND y LIKE ANY ('a%', \"b%\") AND z BETWEEN 1 AND 2\n"
      "  GROUP BY ROLLUP (a.k, 2) HAVING COUNT(*) > 1 QUALIFY ROW_NUMBER() OVER w2 = 1\n"
      "  WINDOW w2 AS (ORDER BY a.k DESC NULLS LAST) ORDER BY 1 LIMIT 10 OFFSET 2;\n"
      "  MERGE p.d.t T USING (SELECT * FROM p.d.s) S ON T.k = S.k\n"
      "    WHEN MATCHED AND S.x THEN UPDATE SET v = S.v WHEN NOT MATCHED BY SOURCE THEN DELETE\n"
      "    WHEN NOT MATCHED THEN INSERT (k, v) VALUES (S.k, S.v);\n"
      "  IF d > '2024-01-01' THEN CALL p.d.proc(d); ELSEIF FALSE THEN SELECT 1; END IF;\n"
      "  CREATE TEMP TABLE x (a INT64 NOT NULL OPTIONS(description = 'a')) AS SELECT 1;\n"
      "  LOAD DATA INTO p.d.l FROM FILES(format = 'CSV', uris = ['gs://b/*']);\n"
      "  FROM p.d.t AS x |> JOIN p.d.u USING (k) |> EXTEND x.1a + CURRENT_DATE AS b\n"
      "    |> AGGREGATE SUM(b) AS s GROUP BY k |> FULL UNION ALL BY NAME (SELECT 1 AS k);\n"
      "  CREATE TEMP FUNCTION f(v INT64) AS ((SELECT MAX(v) FROM p.d.w)) OPTIONS(x = 1);\n"
      "EXCEPTION WHEN ERROR THEN\n"
      "  INSERT INTO p.d.errors VALUES (@@error.message, \"\"\"tri\"ple\"\"\", b'\\x00');\n"
      "END; /* tail */ # end";
  // The whole script must parse first, so that the prefix loop starts from a text that is known to
  // be valid.
  ASSERT_TRUE(parse_script(text).ok()) << parse_script(text).error;
  // Prefixes from length 0 up to one byte short of the whole, most of them ending mid-token or
  // mid-clause.
  for (size_t n = 0; n < text.size(); ++n) {
    std::string_view prefix(text.data(), n);
    ScriptParse r = parse_script(prefix);
    // Each prefix either parses or carries a non-empty message; a failure with an empty message
    // counts as an error.
    EXPECT_TRUE(r.ok() || !r.error.empty());
    // The analysis result is ignored; only that it returns for every prefix matters here.
    analyze_query(prefix);
  }
}

// The parts of one statement that the table checks compare: its kind, the target's parts as
// written, and the tables it names.
struct Described {
  StatementKind kind;
  std::vector<std::string> target;
  std::vector<std::string> tables;
};

// Parses the text and describes only its first statement. An empty statement list gives a
// value-initialised Described after the parse failure has been recorded.
Described describe_one(std::string_view text) {
  ScriptParse r = parse_script(text);
  EXPECT_TRUE(r.ok()) << text << ": " << r.error;
  if (r.statements.empty()) return {};
  const StatementInfo& s = r.statements[0];
  // A statement without a target gives an empty part list.
  return {s.kind, s.target ? s.target->parts : std::vector<std::string>{}, s.tables};
}

// For statements that write, the target comes first in tables, followed by the tables read. CALL
// and DECLARE keep their subqueries' tables but have no target.
TEST(SqlParser, StatementKindsTargetsAndTables) {
  struct Case {
    std::string_view text;
    StatementKind kind;
    std::vector<std::string> target;
    std::vector<std::string> tables;
  };
  // The UPDATE case lists d.y of its FROM before d.x of the SET subquery. A backtick target stays
  // one part, "p.d.v". LOAD DATA counts its target as a table. CREATE MODEL is Other with no
  // target, though its query's table is listed. In the table-function case, neither the TABLE
  // parameter src nor the model d.m is listed.
  const Case cases[] = {
      {"SELECT * FROM d.a JOIN d.b ON TRUE WHERE x IN (SELECT y FROM d.c)", StatementKind::Query, {},
       {"d.a", "d.b", "d.c"}},
      {"INSERT INTO p.d.t (a) SELECT a FROM p.d.s", StatementKind::Insert, {"p", "d", "t"},
       {"p.d.t", "p.d.s"}},
      {"INSERT d.t VALUES ((SELECT MAX(x) FROM d.u))", StatementKind::Insert, {"d", "t"}, {"d.t", "d.u"}},
      {"UPDATE d.t SET a = (SELECT 1 FROM d.x) FROM d.y WHERE t.k = y.k", StatementKind::Update,
       {"d", "t"}, {"d.t", "d.y", "d.x"}},
      {"DELETE FROM d.t WHERE k IN (SELECT k FROM d.gone)", StatementKind::Delete, {"d", "t"},
       {"d.t", "d.gone"}},
      {"MERGE d.t USING d.s ON t.k = s.k WHEN MATCHED THEN UPDATE SET v = (SELECT 1 FROM d.x)",
       StatementKind::Merge, {"d", "t"}, {"d.t", "d.s", "d.x"}},
      {"CREATE OR REPLACE TABLE d.t PARTITION BY d AS SELECT * FROM d.s", StatementKind::CreateTable,
       {"d", "t"}, {"d.t", "d.s"}},
      {"CREATE TABLE d.copy CLONE d.orig", StatementKind::CreateTable, {"d", "copy"}, {"d.copy", "d.orig"}},
      {"CREATE MATERIALIZED VIEW d.mv AS SELECT * FROM d.s", StatementKind::CreateView, {"d", "mv"},
       {"d.mv", "d.s"}},
      {"CREATE VIEW `p.d.v` AS SELECT 1", StatementKind::CreateView, {"p.d.v"}, {"p.d.v"}},
      {"CALL d.proc((SELECT 1 FROM d.t))", StatementKind::Call, {}, {"d.t"}},
      {"DECLARE n INT64 DEFAULT (SELECT COUNT(*) FROM d.t)", StatementKind::Other, {}, {"d.t"}},
      {"EXPORT DATA OPTIONS(uri = 'gs://x') AS SELECT * FROM d.t", StatementKind::Other, {}, {"d.t"}},
      {"LOAD DATA OVERWRITE INTO p.d.t FROM FILES(uris = ['gs://x'])", StatementKind::LoadData,
       {"p", "d", "t"}, {"p.d.t"}},
      {"FROM d.a |> JOIN d.b USING (k) |> WHERE k IN (SELECT k FROM d.c) |> UNION ALL (FROM d.e)",
       StatementKind::Query, {}, {"d.a", "d.b", "d.c", "d.e"}},
      {"CREATE MODEL d.m OPTIONS(model_type = 'kmeans') AS SELECT * FROM d.train", StatementKind::Other,
       {}, {"d.train"}},
      // Dropping, truncating and altering read nothing.
      {"DROP TABLE d.t", StatementKind::Other, {}, {}},
      {"TRUNCATE TABLE d.t", StatementKind::Other, {}, {}},
      {"ALTER TABLE d.t ADD COLUMN c INT64", StatementKind::Other, {}, {}},
      // A SQL function's body reads its tables; parameters that stand where
      // tables do are not tables.
      {"CREATE TEMP FUNCTION f() AS ((SELECT 1 FROM d.t))", StatementKind::Other, {}, {"d.t"}},
      {"CREATE OR REPLACE TEMPORARY FUNCTION f(x INT64) RETURNS INT64 AS "
       "(x + (SELECT MAX(v) FROM d.u WHERE k = x))",
       StatementKind::Other, {}, {"d.u"}},
      {"CREATE OR REPLACE TABLE FUNCTION d.tf(src TABLE<k INT64>, n INT64) RETURNS TABLE<k INT64> "
       "AS SELECT s.k FROM src AS s JOIN d.dim USING (k) WHERE n > 0 UNION ALL "
       "SELECT k FROM ML.PREDICT(MODEL d.m, TABLE src)",
       StatementKind::Other, {}, {"d.dim"}},
      {"CREATE TABLE FUNCTION d.tf2() AS (SELECT * FROM d.a)", StatementKind::Other, {}, {"d.a"}},
      {"CREATE TEMP FUNCTION js(s STRING) RETURNS STRING LANGUAGE js AS r\"\"\"return s;\"\"\" "
       "OPTIONS (library = ['gs://b/lib.js'])",
       StatementKind::Other, {}, {}},
      // Table-valued functions are not tables; their TABLE arguments are.
      {"SELECT * FROM ML.PREDICT(MODEL d.m, TABLE d.input)", StatementKind::Query, {}, {"d.input"}},
      // Each table once, in order of first appearance.
      {"SELECT * FROM d.a, d.b, d.a AS again", StatementKind::Query, {}, {"d.a", "d.b"}},
  };
  for (const Case& c : cases) {
    Described d = describe_one(c.text);
    EXPECT_EQ(d.kind, c.kind) << c.text;
    EXPECT_EQ(d.target, c.target) << c.text;
    EXPECT_EQ(d.tables, c.tables) << c.text;
  }

  // Table parameters shadow tables in their own function's body only; a
  // scalar parameter cannot stand for a table.
  ScriptParse r = parse_script("CREATE TABLE FUNCTION g(t ANY TABLE, u INT64) AS "
                               "SELECT * FROM t, u; SELECT * FROM t");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.statements.size(), 2u);
  EXPECT_EQ(r.statements[0].tables, std::vector<std::string>{"u"});
  EXPECT_EQ(r.statements[1].tables, std::vector<std::string>{"t"});
}

// The target's parts keep the grouping the quoting gives. The referenced table is all parts joined
// with dots, backticks removed and escapes decoded. Since source and target are the same table,
// tables holds it once.
TEST(SqlParser, QuotingFormsOfTableNames) {
  struct Case {
    std::string_view from;
    std::vector<std::string> parts;  // of the INSERT target
    std::string joined;              // the referenced table
  };
  // A "$" suffix stays part of the name here, unlike in make_table_ref, and a part starting with
  // digits, as in 2024_sales, is one part.
  const Case cases[] = {
      {"p.d.t", {"p", "d", "t"}, "p.d.t"},
      {"`p.d.t`", {"p.d.t"}, "p.d.t"},
      {"`p`.`d`.`t`", {"p", "d", "t"}, "p.d.t"},
      {"`p`.d.`t`", {"p", "d", "t"}, "p.d.t"},
      {"`p.d`.t", {"p.d", "t"}, "p.d.t"},
      {"my-project.d.t", {"my-project", "d", "t"}, "my-project.d.t"},
      {"my-project-123.d.t", {"my-project-123", "d", "t"}, "my-project-123.d.t"},
      {"`my-project`.d.t", {"my-project", "d", "t"}, "my-project.d.t"},
      {"p.d.2024_sales", {"p", "d", "2024_sales"}, "p.d.2024_sales"},
      {"`p.d.t$20240101`", {"p.d.t$20240101"}, "p.d.t$20240101"},
      {"d.t", {"d", "t"}, "d.t"},
      {"t", {"t"}, "t"},
      {"`we\\`ird`", {"we`ird"}, "we`ird"},
  };
  for (const Case& c : cases) {
    // Target and source name the same table in each case.
    std::string text = "INSERT INTO " + std::string(c.from) + " SELECT * FROM " + std::string(c.from);
    Described d = describe_one(text);
    EXPECT_EQ(d.target, c.parts) << text;
    EXPECT_EQ(d.tables, std::vector<std::string>{c.joined}) << text;
  }
}

// tables lists only names that no WITH definition in scope covers.
TEST(SqlParser, WithNamesShadowTablesOnlyInTheirScope) {
  struct Case {
    std::string_view text;
    std::vector<std::string> tables;
  };
  const Case cases[] = {
      {"WITH a AS (SELECT * FROM d.src) SELECT * FROM a", {"d.src"}},
      // Later names see earlier ones; an earlier one cannot see a later one.
      {"WITH a AS (SELECT * FROM b), b AS (SELECT 1) SELECT * FROM a, b", {"b"}},
      {"WITH a AS (SELECT 1), b AS (SELECT * FROM a) SELECT * FROM b", {}},
      // RECURSIVE makes every name of the clause visible to every definition.
      {"WITH RECURSIVE a AS (SELECT * FROM b), b AS (SELECT 1) SELECT * FROM a", {}},
      {"WITH RECURSIVE r AS (SELECT 1 AS n UNION ALL SELECT n FROM r) SELECT * FROM r", {}},
      // A WITH inside a subquery covers that subquery only.
      {"SELECT * FROM (WITH a AS (SELECT 1) SELECT * FROM a) JOIN a USING (x)", {"a"}},
      {"SELECT (WITH c AS (SELECT 1 AS x) SELECT x FROM c), (SELECT x FROM c)", {"c"}},
      // Names match without letter case; a qualified or dotted name is a table.
      {"WITH Orders AS (SELECT 1) SELECT * FROM orders", {}},
      {"WITH a AS (SELECT 1) SELECT * FROM d.a, `x.a`", {"d.a", "x.a"}},
      // A TABLE argument may name a WITH table.
      {"WITH a AS (SELECT 1) SELECT * FROM ML.PREDICT(MODEL d.m, TABLE a)", {}},
      // Array paths of a FROM clause are not tables.
      {"SELECT * FROM d.t AS x, x.items, UNNEST(x.tags)", {"d.t"}},
      {"SELECT (SELECT COUNT(*) FROM o.lines) FROM d.orders AS o", {"d.orders"}},
      {"INSERT INTO d.t WITH s AS (SELECT * FROM d.src) SELECT * FROM s", {"d.t", "d.src"}},
  };
  // Only the tables of the first statement are compared; the target, where present, is included in
  // them.
  for (const Case& c : cases) EXPECT_EQ(describe_one(c.text).tables, c.tables) << c.text;
}

TEST(SqlParser, BlocksListTheirStatementsAfterThemselves) {
  std::string_view text =
      "IF (SELECT COUNT(*) FROM d.flag) > 0 THEN\n"
      "  INSERT INTO d.log SELECT * FROM d.src;\n"
      "ELSE\n"
      "  BEGIN DELETE FROM d.log WHERE TRUE; END;\n"
      "END IF;\n"
      "CALL d.done()";
  ScriptParse r = parse_script(text);
  ASSERT_TRUE(r.ok()) << r.error;
  // A block comes before the statements inside it, in order: the IF, its INSERT, the BEGIN block,
  // the DELETE within it, then the CALL, five in all.
  ASSERT_EQ(r.statements.size(), 5u);
  EXPECT_EQ(r.statements[0].kind, StatementKind::Other);
  // The IF keeps only its condition's table, not those of its branches.
  EXPECT_EQ(r.statements[0].tables, std::vector<std::string>{"d.flag"});
  EXPECT_EQ(r.statements[1].kind, StatementKind::Insert);
  EXPECT_EQ(r.statements[1].tables, (std::vector<std::string>{"d.log", "d.src"}));
  EXPECT_EQ(r.statements[2].kind, StatementKind::Other);  // BEGIN .. END
  // The block names no table itself; the DELETE inside it is a separate entry.
  EXPECT_TRUE(r.statements[2].tables.empty());
  EXPECT_EQ(r.statements[3].kind, StatementKind::Delete);
  EXPECT_EQ(r.statements[4].kind, StatementKind::Call);
  const StatementInfo& insert = r.statements[1];
  // begin and end are byte offsets into text covering the statement without its leading blanks and
  // its ";".
  EXPECT_EQ(text.substr(insert.begin, insert.end - insert.begin), "INSERT INTO d.log SELECT * "
      "FROM d.src");

  // A procedure's body runs when it is called, not when it is created.
  r = parse_script("CREATE PROCEDURE d.p() BEGIN INSERT INTO d.t SELECT 1; END");
  ASSERT_TRUE(r.ok()) << r.error;
  // Only the CREATE PROCEDURE is listed, as Other; the INSERT in its body is not a statement of
  // the script.
  ASSERT_EQ(r.statements.size(), 1u);
  EXPECT_EQ(r.statements[0].kind, StatementKind::Other);
}

}  // namespace
}  // namespace zemlor::sql
