// The lineage side of SQL: table identities, script splitting and
// unwrapping, per-statement writes/reads/calls, query lineage, the parser
// thread and the textual fallback.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/sql_lineage/internal/table_ref.h"
#include "core/sql_lineage/parser_answers.h"
#include "core/sql_lineage/parser_thread.h"
#include "core/sql_lineage/script_split.h"
#include "core/sql_lineage/textual_scan.h"

namespace zemlor::sql_lineage {
namespace {

using Names = std::vector<std::string>;

}  // namespace

// Google Test finds a PrintTo overload by argument-dependent lookup. Declaring it in TableRef's
// own namespace, outside the anonymous one, makes failed comparisons print a ref as
// project/dataset/table instead of raw bytes.
void PrintTo(const TableRef& r, std::ostream* os) {
  *os << r.project << "/" << r.dataset << "/" << r.table;
}

namespace {

// The cases fix what each builder normalises. The project is lower-cased, and the dataset and
// table keep their case. A "$" suffix is cut from table names but kept on routine names.
TEST(SqlLineageTableRef, MakeAndParse) {
  // "P" becomes "p" while "Ds" and "Tbl" keep their capitals, and everything from the "$" on is
  // dropped from the table.
  EXPECT_EQ(make_table_ref("P", "Ds", "Tbl$20240101"), (TableRef{"p", "Ds", "Tbl"}));
  EXPECT_EQ(make_table_ref("\xC3\x84p", "d", "t"), (TableRef{"\xC3\xA4p", "d", "t"}));  // full lower-casing
  EXPECT_EQ(make_table_ref("p", "d", "$20240101"), std::nullopt);  // nothing before the decorator
  // Each rejected spelling is tried in every position of a table ref and as a routine name: an
  // empty part, or one holding a slash, a hash or a backtick. A check on one part alone would
  // therefore fail here.
  for (auto bad : {"", "a/b", "a#b", "a`b"}) {
    EXPECT_EQ(make_table_ref(bad, "d", "t"), std::nullopt) << bad;
    EXPECT_EQ(make_table_ref("p", bad, "t"), std::nullopt) << bad;
    EXPECT_EQ(make_table_ref("p", "d", bad), std::nullopt) << bad;
    EXPECT_EQ(parse_routine_ref("p", "d", bad), std::nullopt) << bad;
  }
  // A routine ref comes back as a single URI string with the project lower-cased, and "fn$x" keeps
  // its "$x", unlike a table name.
  EXPECT_EQ(parse_routine_ref("My-P", "d", "fn$x"), "bq-routine://my-p/d/fn$x");

  // An empty optional stands for a missing default project and a missing default dataset.
  std::optional<std::string_view> none;
  // Backticks around the whole path and backticks around each part give the same ref.
  EXPECT_EQ(parse_table_ref("`p.d.t`", none, none), (TableRef{"p", "d", "t"}));
  EXPECT_EQ(parse_table_ref("`p`.`d`.`t`", none, none), (TableRef{"p", "d", "t"}));
  // Missing parts are filled only from defaults that are given. A two-part name needs the default
  // project and a one-part name needs both, so "t" with only "q" fails.
  EXPECT_EQ(parse_table_ref("d.t", none, none), std::nullopt);
  EXPECT_EQ(parse_table_ref("d.t", "q", none), (TableRef{"q", "d", "t"}));
  EXPECT_EQ(parse_table_ref("t", "q", none), std::nullopt);
  // The default project is lower-cased as well, "Q" giving "q".
  EXPECT_EQ(parse_table_ref("t", "Q", "ds"), (TableRef{"q", "ds", "t"}));
  // More than three parts fail even when both defaults are present, and so does an empty middle
  // part in the next case.
  EXPECT_EQ(parse_table_ref("a.b.c.d", "q", "ds"), std::nullopt);
  EXPECT_EQ(parse_table_ref("p..t", none, none), std::nullopt);
  // A decorator is stripped in the parsed path too, not only in make_table_ref.
  EXPECT_EQ(parse_table_ref("p.d.t$2024", none, none), (TableRef{"p", "d", "t"}));

  // resolve_table_name fills a bare name from the context's project and dataset; with a null
  // context the same bare name resolves to nothing.
  NamingContext context{"ctx", "ds"};
  EXPECT_EQ(resolve_table_name("t", &context), (TableRef{"ctx", "ds", "t"}));
  EXPECT_EQ(resolve_table_name("t", nullptr), std::nullopt);
  // The __unresolved__ marker in the project or dataset makes the whole name unresolvable, while a
  // table part spelled that way is kept as an ordinary ref.
  EXPECT_EQ(resolve_table_name("`__unresolved__.__unresolved__.x`", nullptr), std::nullopt);
  EXPECT_EQ(resolve_table_name("p.d.__unresolved__", nullptr), (TableRef{"p", "d", "__unresolved__"}));
}

TEST(SqlLineageScript, SplitsOutsideQuotesAndComments) {
  struct Case {
    std::string_view script;
    std::vector<std::string_view> statements;
  };
  const Case cases[] = {
      {"SELECT 1; ; SELECT 2;", {"SELECT 1", "SELECT 2"}},
      {"SELECT ';'", {"SELECT ';'"}},
      {"SELECT 1 -- a; b", {"SELECT 1 -- a; b"}},
      {"SELECT 1 -- a; b\n; SELECT 2", {"SELECT 1 -- a; b", "SELECT 2"}},
      {"SELECT 1 # a; b\nFROM t; SELECT 2", {"SELECT 1 # a; b\nFROM t", "SELECT 2"}},
      {"SELECT /* ; */ 1; SELECT /*/ ; */ 2", {"SELECT /* ; */ 1", "SELECT /*/ ; */ 2"}},
      {"SELECT `a;b` FROM t; SELECT \"c;d\"", {"SELECT `a;b` FROM t", "SELECT \"c;d\""}},
      {"SELECT \"x\"\"y;\"; SELECT 2", {"SELECT \"x\"\"y;\"", "SELECT 2"}},
      // Backslash escapes and tripled quotes keep a ";" inside the string.
      {"SELECT 'it\\'s; fine'; SELECT 2", {"SELECT 'it\\'s; fine'", "SELECT 2"}},
      {"SELECT r'\\'; x'; SELECT 2", {"SELECT r'\\'; x'", "SELECT 2"}},
      {"SELECT '''a;'b'''; SELECT \"\"\"c\";\"\"\"", {"SELECT '''a;'b'''", "SELECT \"\"\"c\";\"\"\""}},
      {"SELECT 'open; SELECT 2", {"SELECT 'open; SELECT 2"}},
      {" \n\t ;; \xC2\xA0", {}},
      {"\xE3\x80\x80SELECT 1\xE2\x80\x83;", {"SELECT 1"}},
  };
  for (const Case& c : cases) {
    // The views point into c.script, so each case's literal must outlive them. The last two cases
    // show the multibyte sequences around a statement trimmed like ASCII blanks, and a script of
    // only blanks and separators yields nothing.
    std::vector<std::string_view> got = split_sql_statements(c.script);
    EXPECT_EQ(got, c.statements) << c.script;
  }
}

// unwrap_begin_end_block removes a leading BEGIN and a final END, which may be followed only by
// blanks and one ";". The inner text is returned as is, its own ";" included. Any text it does not
// recognise as such a block comes back unchanged.
TEST(SqlLineageScript, UnwrapsOneBeginEndBlock) {
  struct Case {
    std::string_view script;
    std::string_view unwrapped;
  };
  // "BEGIN SELECT 1; END ;" gives "SELECT 1; ": the blank after BEGIN goes, the blank before END
  // stays, and a space between END and ";" is allowed. BEGIN TRANSACTION has no final END and
  // stays whole.
  const Case cases[] = {
      {"BEGIN INSERT INTO p.d.t SELECT * FROM p.d.s; END;", "INSERT INTO p.d.t SELECT * FROM "
          "p.d.s; "},
      {"begin\n  select 1;\nEnd", "select 1;\n"},
      {"BEGIN SELECT 1; END ;", "SELECT 1; "},
      // Text other than ";" after the last END keeps the block.
      {"BEGIN SELECT 1; END; SELECT 2", "BEGIN SELECT 1; END; SELECT 2"},
      // Whole words only: "weekend" holds no END, "BEGINNING" no BEGIN.
      {"BEGIN SELECT x FROM t WHERE weekend", "BEGIN SELECT x FROM t WHERE weekend"},
      {"BEGIN SELECT t_end FROM t; END", "SELECT t_end FROM t; "},
      {"BEGINNING SELECT 1 END", "BEGINNING SELECT 1 END"},
      {"BEGIN TRANSACTION; INSERT INTO d.t VALUES (1); COMMIT TRANSACTION;",
       "BEGIN TRANSACTION; INSERT INTO d.t VALUES (1); COMMIT TRANSACTION;"},
      {"BEGIN", "BEGIN"},
      {"SELECT 1", "SELECT 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(unwrap_begin_end_block(c.script), c.unwrapped) << c.script;

  // prepare_sql_script unwraps first and then splits. The blanks around the block and its trailing
  // ";\n" vanish, and the one inner statement comes back without its ";".
  EXPECT_EQ(prepare_sql_script("  BEGIN\n INSERT INTO p.d.t SELECT * FROM p.d.s;\nEND;\n"),
            std::vector<std::string_view>{"INSERT INTO p.d.t SELECT * FROM p.d.s"});
  // When the block is kept, splitting cuts it at its inner ";" into fragments such as "BEGIN
  // SELECT 1" and a lone "END", which the parser then has to accept.
  EXPECT_EQ(prepare_sql_script("BEGIN SELECT 1; END; SELECT 2"),
            (std::vector<std::string_view>{"BEGIN SELECT 1", "END", "SELECT 2"}));
  // A script of blanks only yields an empty list rather than one empty statement.
  EXPECT_TRUE(prepare_sql_script("  ").empty());
}

// Plain copies of the three name lists of one parsed entry, so a case can compare whole vectors
// directly.
struct Refs {
  Names writes, reads, calls;
};

// Parses one statement text and keeps only the writes, reads and calls of each entry it yields. A
// parse failure is recorded as a test failure and gives an empty vector, which the callers' size
// assertions then stop on.
std::vector<Refs> refs_of(std::string_view statement) {
  ParserOutcome<std::vector<SqlStatementRefs>> outcome = parse_statement_refs(statement);
  EXPECT_TRUE(outcome.ok()) << statement << ": " << outcome.failure;
  std::vector<Refs> out;
  // outcome.value is dereferenced only after ok(), since a failed outcome carries a failure text
  // and no value.
  if (outcome.ok())
    for (const SqlStatementRefs& r : *outcome.value) out.push_back({r.writes, r.reads, r.calls});
  return out;
}

// Names come out as written in the SQL, backticks removed, without filling in a project or
// dataset. A table that is both written and read, as in the third case, appears only as a write.
// WITH names are never listed as reads.
TEST(SqlLineageStatements, WritesReadsAndCallsPerKind) {
  struct Case {
    std::string_view statement;
    Names writes, reads, calls;
  };
  // Creating a function or table function writes nothing, though its body's tables count as reads
  // and a TABLE parameter does not. A CALL lists its routine as a call and its argument subqueries
  // as reads. Dropping and truncating give no names at all. Loads write their table and read none.
  const Case cases[] = {
      {"INSERT INTO `p.d.t` SELECT * FROM `p.d.s`", {"p.d.t"}, {"p.d.s"}, {}},
      {"INSERT INTO `p`.`d`.`t` (a) VALUES (1)", {"p.d.t"}, {}, {}},
      {"INSERT INTO p.d.t SELECT * FROM p.d.t JOIN `p.d.t` USING (k)", {"p.d.t"}, {}, {}},
      {"INSERT d.t WITH s AS (SELECT * FROM d.raw) SELECT * FROM s", {"d.t"}, {"d.raw"}, {}},
      {"UPDATE d.t SET a = s.a FROM d.s WHERE t.k = s.k", {"d.t"}, {"d.s"}, {}},
      {"DELETE FROM d.t WHERE k IN (SELECT k FROM d.gone)", {"d.t"}, {"d.gone"}, {}},
      {"MERGE d.t AS T USING (SELECT * FROM d.s JOIN d.u USING (k)) AS S ON T.k = S.k "
       "WHEN MATCHED THEN UPDATE SET v = S.v WHEN NOT MATCHED THEN INSERT ROW",
       {"d.t"}, {"d.s", "d.u"}, {}},
      {"CREATE OR REPLACE TABLE my-project.d.t AS SELECT * FROM my-project.d.s", {"my-project.d.t"},
       {"my-project.d.s"}, {}},
      {"CREATE TABLE d.t2 LIKE d.t1", {"d.t2"}, {"d.t1"}, {}},
      {"CREATE MATERIALIZED VIEW d.mv AS SELECT k, COUNT(*) AS n FROM d.s GROUP BY k", {"d.mv"},
       {"d.s"}, {}},
      {"CREATE VIEW d.v AS SELECT * FROM d.a UNION ALL SELECT * FROM d.b", {"d.v"}, {"d.a", "d.b"}, {}},
      {"SELECT * FROM d.a JOIN d.b ON a.k = b.k", {}, {"d.a", "d.b"}, {}},
      {"CALL p.d.proc(1)", {}, {}, {"p.d.proc"}},
      {"call `p.d.proc`('x')", {}, {}, {"p.d.proc"}},
      {"CALL\tp.d.tabbed()", {}, {}, {"p.d.tabbed"}},
      {"CALL\r\np.d.crlf()", {}, {}, {"p.d.crlf"}},
      {"CALL proc()", {}, {}, {"proc"}},
      {"CALL p.d.proc((SELECT MAX(x) FROM d.t))", {}, {"d.t"}, {"p.d.proc"}},
      {"DECLARE n INT64 DEFAULT (SELECT COUNT(*) FROM d.t)", {}, {"d.t"}, {}},
      {"CREATE TEMP FUNCTION f(x INT64) AS ((SELECT MAX(v) FROM d.u WHERE k = x))", {}, {"d.u"}, {}},
      {"CREATE TABLE FUNCTION d.tf(t TABLE<k INT64>) AS SELECT * FROM t JOIN d.dim USING (k)", {},
       {"d.dim"}, {}},
      // A load writes its table from files, and reads no table.
      {"LOAD DATA INTO `p.d.t` FROM FILES(format = 'CSV', uris = ['gs://b/*.csv'])", {"p.d.t"}, {},
       {}},
      {"LOAD DATA OVERWRITE d.t (a INT64) FROM FILES(uris = ['gs://b/x']) WITH CONNECTION p.us.c",
       {"d.t"}, {}, {}},
      {"INSERT INTO p.d.o FROM p.d.t |> JOIN p.d.u USING (k) |> AGGREGATE COUNT(*) AS n GROUP BY k",
       {"p.d.o"}, {"p.d.t", "p.d.u"}, {}},
      {"DROP TABLE d.t", {}, {}, {}},
      {"TRUNCATE TABLE d.t", {}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<Refs> got = refs_of(c.statement);
    // Every case is a single statement and must yield exactly one entry; ASSERT stops the case
    // before got[0] is read on an empty result.
    ASSERT_EQ(got.size(), 1u) << c.statement;
    EXPECT_EQ(got[0].writes, c.writes) << c.statement;
    EXPECT_EQ(got[0].reads, c.reads) << c.statement;
    EXPECT_EQ(got[0].calls, c.calls) << c.statement;
  }
}

TEST(SqlLineageStatements, FragmentsOfBlocksParse) {
  // What the splitter hands over from IF .. END IF: the IF with its first
  // statement, then the closing words alone.
  std::vector<Refs> got = refs_of("IF (SELECT COUNT(*) FROM d.flags) > 0 THEN CALL p.d.run(1)");
  // The IF fragment yields two entries. The IF's own entry holds the condition's read of d.flags
  // and no call. The CALL after THEN is a second entry holding only the call.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].reads, Names{"d.flags"});
  EXPECT_TRUE(got[0].calls.empty());
  EXPECT_EQ(got[1].calls, Names{"p.d.run"});
  // A closing keyword pair alone still parses, as one entry with no names.
  got = refs_of("END IF");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].reads.empty() && got[0].writes.empty() && got[0].calls.empty());
  // ELSE likewise gives an entry for itself and one for the statement after it, and that second
  // entry carries both the write and the read.
  got = refs_of("ELSE INSERT INTO d.t SELECT * FROM d.s");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].writes, Names{"d.t"});
  EXPECT_EQ(got[1].reads, Names{"d.s"});

  // A script of which one statement parses and one does not: the second is
  // left to the textual scan.
  std::vector<std::string_view> statements =
      prepare_sql_script("INSERT INTO p.d.t SELECT * FROM p.d.s; SELECT FROM p.d.u WHERE");
  // The splitter yields two texts: the first parses, while the second, a SELECT with no select
  // list, does not.
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_TRUE(parse_statement_refs(statements[0]).ok());
  EXPECT_FALSE(parse_statement_refs(statements[1]).ok());
  // The textual scan needs no parse, so it still recovers the three-part name from the failed
  // text.
  EXPECT_EQ(scan_table_refs_textually(statements[1]), Names{"p.d.u"});

  ParserOutcome<std::vector<SqlStatementRefs>> bad = parse_statement_refs("SELECT FROM WHERE");
  EXPECT_FALSE(bad.ok());
  // Columns count bytes from 1: "SELECT " takes columns 1 to 7, so FROM starts at column 8.
  EXPECT_EQ(bad.failure, "syntax error at line 1, column 8: expected an expression, found keyword "
      "FROM");
}

// run_query_analysis returns the tables a query reads, its named output columns each with the
// table columns they come from, and a flag set when a star hides columns.
TEST(SqlLineageQuery, ColumnsWithSourcesAndTheStarFlag) {
  ParserOutcome<SqlQueryLineage> q =
      run_query_analysis("SELECT NAME AS Name, a + 1, COUNT(*) AS n, s.* FROM p.d.s JOIN p.d.u AS "
          "s USING (k)");
  ASSERT_TRUE(q.ok()) << q.failure;
  // Tables come in the order the FROM clause names them.
  EXPECT_EQ(q.value->tables, (Names{"p.d.s", "p.d.u"}));
  ASSERT_EQ(q.value->columns.size(), 2u);  // the unnamed a + 1 is left out
  // The alias keeps its case. Two tables with unknown columns could each supply an unqualified
  // NAME, so it is tied to neither and its sources are empty.
  EXPECT_EQ(q.value->columns[0].name, "Name");
  EXPECT_EQ(q.value->columns[0].sources, (std::vector<std::pair<std::string, std::string>>{}));
  EXPECT_EQ(q.value->columns[1].name, "n");
  // s.* in the select list sets the flag.
  EXPECT_TRUE(q.value->star);

  q = run_query_analysis("SELECT NAME AS Name FROM p.d.s");
  ASSERT_TRUE(q.ok());
  ASSERT_EQ(q.value->columns.size(), 1u);
  // With one table, the unqualified column is tied to it. The source keeps the spelling NAME while
  // the output column takes the alias Name.
  EXPECT_EQ(q.value->columns[0].sources,
            (std::vector<std::pair<std::string, std::string>>{{"p.d.s", "NAME"}}));
  EXPECT_FALSE(q.value->star);

  q = run_query_analysis("SELECT * FROM p.d.s");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q.value->tables, Names{"p.d.s"});
  // A bare star names no output columns, but it still reads its table and sets the flag.
  EXPECT_TRUE(q.value->columns.empty());
  EXPECT_TRUE(q.value->star);

  // A column that stars hide is kept with what is known, and flags the query.
  q = run_query_analysis("WITH o AS (SELECT * FROM p.d.orders), c AS (SELECT * FROM p.d.customers) "
                         "SELECT order_id, c.name FROM o JOIN c USING (k)");
  ASSERT_TRUE(q.ok()) << q.failure;
  ASSERT_EQ(q.value->columns.size(), 2u);
  EXPECT_EQ(q.value->columns[0].name, "order_id");
  // order_id is unqualified and both WITH tables expose only a star, so no source is found for it.
  EXPECT_TRUE(q.value->columns[0].sources.empty());
  // c.name follows the alias c through its WITH definition back to p.d.customers.
  EXPECT_EQ(q.value->columns[1].sources,
            (std::vector<std::pair<std::string, std::string>>{{"p.d.customers", "name"}}));
  // The flag is set by the stars inside the WITH tables, though the outer select list has none.
  EXPECT_TRUE(q.value->star);

  q = run_query_analysis("SELECT * FROM");
  EXPECT_FALSE(q.ok());
  // "SELECT * FROM" has 13 bytes, so end of input is reported at column 14.
  EXPECT_EQ(q.failure, "syntax error at line 1, column 14: expected a table, found end of input");
}

TEST(SqlLineageThread, RunsOnANamedThreadWithALargeStack) {
  std::string seen_name, seen_text;
  // The callback receives the text on a separate thread, and the call returns nullopt when the
  // callback finishes normally.
  std::optional<ParserFailure> failure = run_on_parser_thread("SELECT 1", [&](std::string_view text) {
    char name[32] = {};
    // A Linux thread name holds at most 15 bytes plus the terminator. "sql-lineage-par" is exactly
    // 15 bytes, so the 32-byte buffer reads it whole.
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen_name = name;
    seen_text = std::string(text);
  });
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(seen_name, "sql-lineage-par");
  EXPECT_EQ(seen_text, "SELECT 1");

  // 24 MiB of frames: more than a default thread stack holds.
  struct Deep {
    // Each level keeps a 4096-byte volatile array alive across the recursive call, because
    // frame[0] is read after the call returns. 6000 levels need about 6000 × 4096 = 24,576,000
    // bytes of stack.
    static size_t down(size_t n) {
      volatile char frame[4096];
      frame[0] = static_cast<char>(n);
      return n == 0 ? frame[0] : down(n - 1) + (frame[0] & 1);
    }
  };
  EXPECT_EQ(run_on_parser_thread("x", [](std::string_view) { Deep::down(6000); }), std::nullopt);

  // One stack lent to thread after thread, each created and joined in turn.
  ParserThreadStack stack;
  ASSERT_EQ(stack.error(), 0);
  for (int i = 0; i < 3; ++i) {
    std::string name;
    EXPECT_EQ(run_on_parser_thread("x",
                                   [&](std::string_view) {
                                     Deep::down(6000);
                                     char buf[32] = {};
                                     pthread_getname_np(pthread_self(), buf, sizeof buf);
                                     name = buf;
                                   },
                                   &stack),
              std::nullopt);
    EXPECT_EQ(name, "sql-lineage-par");
  }
  // The query and statement entry points take the same optional stack as run_on_parser_thread.
  ParserOutcome<SqlQueryLineage> q = run_query_analysis_in_thread("SELECT a FROM p.d.t", &stack);
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q.value->tables, Names{"p.d.t"});
  EXPECT_TRUE(parse_statement_refs_in_thread("CALL p.d.x()", &stack).ok());
}

// Callers on several threads may share one stack: each text still runs on a
// stack no other running parser thread uses, so no frame is overwritten.
TEST(SqlLineageThread, OneStackSharedByConcurrentCallers) {
  // Four callers run 20 texts each, 80 in all, through one shared stack.
  ParserThreadStack stack;
  ASSERT_EQ(stack.error(), 0);
  std::atomic<int> damaged{0};
  std::atomic<int> failed{0};
  // Each body fills a 64 KiB frame with its caller's mark, then yields and sleeps so other parser
  // threads run meanwhile, then rereads the frame. Any foreign byte counts as damage.
  auto caller = [&](char mark) {
    for (int i = 0; i < 20; ++i) {
      std::optional<ParserFailure> failure = run_on_parser_thread(
          "x",
          [&](std::string_view) {
            // volatile keeps the compiler from dropping the writes or folding the reread into the
            // known mark.
            volatile char frame[64 * 1024];
            for (size_t b = 0; b < sizeof frame; ++b) frame[b] = mark;
            std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (size_t b = 0; b < sizeof frame; ++b)
              if (frame[b] != mark) {
                ++damaged;
                return;
              }
          },
          &stack);
      // A run that cannot start its thread returns a failure text, counted here; none may fail
      // even while the stack is contended.
      if (failure) ++failed;
    }
  };
  std::vector<std::thread> callers;
  for (char mark : {'a', 'b', 'c', 'd'}) callers.emplace_back(caller, mark);
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(damaged.load(), 0);
  EXPECT_EQ(failed.load(), 0);
}

// The affinity mask is read in the caller before and after the run, and inside the callback.
TEST(SqlLineageThread, ParserRunsOnTheCallersProcessorAndLeavesTheCallersMask) {
  cpu_set_t before, after, inside;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
  // Cleared first, so if the read in the callback fails, its count stays 0 and the single-CPU
  // check fails.
  CPU_ZERO(&inside);
  EXPECT_EQ(run_on_parser_thread("x",
                                 [&](std::string_view) {
                                   pthread_getaffinity_np(pthread_self(), sizeof inside, &inside);
                                 }),
            std::nullopt);
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof after, &after), 0);
  // The caller's own mask must come back unchanged.
  EXPECT_TRUE(CPU_EQUAL(&before, &after));
  // The parser thread is pinned to exactly one CPU.
  EXPECT_EQ(CPU_COUNT(&inside), 1);
  cpu_set_t common;
  CPU_AND(&common, &inside, &before);
  // That CPU lies in the caller's mask: the intersection of the two masks still holds one CPU.
  EXPECT_EQ(CPU_COUNT(&common), 1);
}

// Any exception from the callback becomes the same fixed failure text, whether or not it derives
// from std::exception. The one exception is std::bad_alloc, which reaches the caller.
TEST(SqlLineageThread, FailuresBecomeTexts) {
  bool ran = false;
  auto body = [&](std::string_view) { ran = true; };
  EXPECT_EQ(run_on_parser_thread("x", [](std::string_view) { throw std::runtime_error("boom"); }),
            "SQL parser thread terminated unexpectedly");
  EXPECT_EQ(run_on_parser_thread("x", [](std::string_view) { throw 42; }),
            "SQL parser thread terminated unexpectedly");
  // A requested stack of 2^62 bytes cannot be mapped. The run reports a spawn failure carrying the
  // system's error text and never calls the body.
  ParserThreadStack unmappable(size_t{1} << 62);
  EXPECT_EQ(run_on_parser_thread("x", body, &unmappable),
            "failed to spawn SQL parser thread: Cannot allocate memory");
  EXPECT_FALSE(ran);
  // Running out of memory is not the parser's fault: it reaches the caller.
  EXPECT_THROW(run_on_parser_thread("x", [](std::string_view) { throw std::bad_alloc(); }),
               std::bad_alloc);
}

TEST(SqlLineageThread, TheOneMebibyteBoundary) {
  // Builds a statement of exactly size bytes: the 31-byte prefix, size − 32 filler letters and the
  // closing quote, so size must be at least 32. For kMaxSqlBytes that is 31 + 1,048,544 + 1 =
  // 1,048,576.
  auto statement_of = [](size_t size) {
    std::string s = "SELECT * FROM p.d.t WHERE x = '";
    s += std::string(size - s.size() - 1, 'a');
    s += '\'';
    return s;
  };
  // A text of exactly kMaxSqlBytes is still parsed; one byte more is refused.
  std::string exact = statement_of(kMaxSqlBytes);
  ASSERT_EQ(exact.size(), 1048576u);
  ParserOutcome<std::vector<SqlStatementRefs>> parsed = parse_statement_refs_in_thread(exact);
  ASSERT_TRUE(parsed.ok()) << parsed.failure;
  EXPECT_EQ((*parsed.value)[0].reads, Names{"p.d.t"});

  std::string over = statement_of(kMaxSqlBytes + 1);
  parsed = parse_statement_refs_in_thread(over);
  EXPECT_FALSE(parsed.ok());
  // Both thread entry points refuse the oversized text with the same message.
  EXPECT_EQ(parsed.failure, "SQL exceeds 1048576 bytes; skipped by static lineage");
  ParserOutcome<SqlQueryLineage> query = run_query_analysis_in_thread(over);
  EXPECT_EQ(query.failure, "SQL exceeds 1048576 bytes; skipped by static lineage");
  // The textual scan has no such bound, so the oversized text still yields its table.
  EXPECT_EQ(scan_table_refs_textually(over), Names{"p.d.t"});
}

TEST(SqlLineageThread, HostileNestingIsAParseFailure) {
  // 200,000 opening parentheses far exceed the depth limit of 512, and the parse ends in an
  // ordinary failure text instead of exhausting the thread's stack.
  std::string deep = "SELECT " + std::string(200000, '(') + "1" + std::string(200000, ')');
  ParserOutcome<std::vector<SqlStatementRefs>> parsed = parse_statement_refs_in_thread(deep);
  EXPECT_EQ(parsed.failure, "SQL nesting exceeds the parser's depth limit of 512");
  // Square brackets count toward the same depth limit as parentheses.
  std::string arrays = "SELECT " + std::string(300000, '[') + std::string(300000, ']');
  EXPECT_EQ(run_query_analysis_in_thread(arrays).failure,
            "SQL nesting exceeds the parser's depth limit of 512");
  // A normal query afterwards still analyses and ties column a to p.d.t.
  ParserOutcome<SqlQueryLineage> fine = run_query_analysis_in_thread("SELECT a FROM p.d.t");
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(fine.value->columns[0].sources,
            (std::vector<std::pair<std::string, std::string>>{{"p.d.t", "a"}}));
}

// scan_table_refs_textually keeps only names of exactly three dotted parts and skips string
// literals and unquoted names inside comments. It returns each name once, sorted.
TEST(SqlLineageScan, FindsThreePartNames) {
  struct Case {
    std::string_view sql;
    Names names;
  };
  // Two- and four-part names yield nothing, and hyphens and underscores may appear in parts. A
  // backtick name containing a blank is dropped, and a name with a byte above ASCII yields
  // nothing. Names separated only by multibyte sequences are still told apart.
  const Case cases[] = {
      {"SELECT * FROM a.b.c JOIN `x.y.z` ON TRUE -- d.e.f", {"a.b.c", "x.y.z"}},
      {"SELECT 'p.q.r' FROM t", {}},
      {"SELECT * FROM a.b, a.b.c.d", {}},
      {"SELECT * FROM my-proj.ds_1.tbl-x,other.d.t;", {"my-proj.ds_1.tbl-x", "other.d.t"}},
      {"SELECT f(a.b.c) FROM (z.y.x)", {"a.b.c", "z.y.x"}},
      {"SELECT .a.b, a.b., a..b FROM t", {"a..b"}},
      {"SELECT * FROM `x.y z.w`, `q.r.s`", {"q.r.s"}},
      // Backtick names come from the raw text, comments included.
      {"-- `c.d.e` and c.d.f\nSELECT 1", {"c.d.e"}},
      {"# g.h.i\n/* j.k.l */ m.n.o", {"m.n.o"}},
      {"SELECT 'it\\'s' FROM a.b.c", {"a.b.c"}},
      {"SELECT '''x'y''' FROM a.b.c", {"a.b.c"}},
      {"FROM\xC2\xA0" "a.b.c\xE2\x80\x83" "d.e.f", {"a.b.c", "d.e.f"}},
      {"FROM b.b.b, a.a.a, b.b.b", {"a.a.a", "b.b.b"}},
      {"SELECT d\xC3\xA9.x.y", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_table_refs_textually(c.sql), c.names) << c.sql;
}

TEST(SqlLineageScan, LongTextsKeepTheirNamesDistinctAndStopWhenAsked) {
  // Tens of thousands of occurrences of a few names come out as those
  // names, as they would from a short text.
  std::string many;
  // 50,000 rounds add one plain name and one of seven backtick names, t0 to t6, chosen by i % 7.
  for (int i = 0; i < 50'000; ++i) many += "x.y.z `p.d.t" + std::to_string(i % 7) + "` ";
  // Duplicates collapse and the result is sorted, so x.y.z comes after the p.d.t names.
  EXPECT_EQ(scan_table_refs_textually(many),
            (Names{"p.d.t0", "p.d.t1", "p.d.t2", "p.d.t3", "p.d.t4", "p.d.t5", "p.d.t6", "x.y.z"}));
  // The scan asks its stop check as it reads, and ends once it says yes.
  const std::string text = "a.b.c " + std::string(3 << 20, ' ') + " d.e.f";
  int asked = 0;
  // Counts every call and never asks to stop. names() returns views into text, which outlives
  // them.
  const base::StopCheck count = [&] { return ++asked, false; };
  EXPECT_EQ(TextualTableRefs(text, count).names(), (std::vector<std::string_view>{"a.b.c", "d.e.f"}));
  EXPECT_GE(asked, 3);
  const base::StopCheck stop = [] { return true; };
  // A check that says yes at once leaves the result empty, though a.b.c stands at the very start.
  EXPECT_EQ(TextualTableRefs(text, stop).names(), std::vector<std::string_view>{});
}

}  // namespace
}  // namespace zemlor::sql_lineage
