// The SQL library: scripts and queries in the warehouse dialect that users
// write in views, jobs, scheduled queries, routines and dbt models.
//
// Two questions are answered, each from the source text alone (no schema):
//   parse_script:  per statement, its kind, the table it targets and the
//                  tables it references;
//   analyze_query: for one query, its source tables and its output columns
//                  with the table columns each is computed from.
// Faults are values: a result carries either its record or a message. The
// parser's guard limits (input size, tokens, syntax nodes, nesting depth) make
// ordinary failures; parsing never recurses deeper than `max_depth` levels of
// the input's nesting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlor::sql {

struct Limits {
  size_t max_input_bytes = 8u << 20;
  size_t max_tokens = 2u << 20;
  size_t max_nodes = 2u << 20;
  uint32_t max_depth = 512;
};

enum class StatementKind : uint8_t {
  Query,
  Insert,
  Update,
  Delete,
  Merge,
  CreateTable,  // also CREATE TABLE .. LIKE/COPY/CLONE, snapshot and external tables
  CreateView,   // also materialized views
  LoadData,     // LOAD DATA INTO and LOAD DATA OVERWRITE
  Call,
  Other,        // every other statement, script control flow included
};

// A table name as written: identifier values without quotes, one per part. A
// quoted identifier is one part even when it holds dots (`p.d.t`).
struct TableName {
  std::vector<std::string> parts;
};

// The names of tables below are the parts of the name joined with ".", so
// p.d.t, `p.d.t` and `p`.`d`.`t` all read "p.d.t".
struct StatementInfo {
  StatementKind kind = StatementKind::Other;
  // The table an Insert, Update, Delete, Merge, CreateTable, CreateView or
  // LoadData statement writes; absent for every other kind.
  std::optional<TableName> target;
  // Every table the statement itself references, the target included, in the
  // order of first appearance; names that a WITH clause in scope defines, and
  // array paths of a FROM clause, are left out. Statements nested in a block
  // are separate entries and not counted here; the body of a SQL function
  // definition is the definition's own (its table parameters are no tables).
  std::vector<std::string> tables;
  // The statement's byte range in the text.
  size_t begin = 0;
  size_t end = 0;
};

struct ScriptParse {
  // Statements in source order; a block's statements follow the block.
  std::vector<StatementInfo> statements;
  std::string error;  // empty on success
  // The work the parse took, on success and failure alike: tokens lexed,
  // syntax nodes made and units of name resolution. A caller that parses
  // many texts bounds their total by it.
  size_t work = 0;

  bool ok() const { return error.empty(); }
};

// Parses a script of statements separated by ";". Blocks and control flow
// (BEGIN .. END, IF, WHILE, LOOP, REPEAT, FOR, CASE) may be cut off at any
// ";", as a statement splitter hands them over: an open block ends with the
// text, and a lone END IF, ELSE .., ELSEIF .. THEN .., EXCEPTION WHEN ERROR
// THEN .., UNTIL .. END REPEAT or WHEN .. THEN .. is a statement of its own.
ScriptParse parse_script(std::string_view text, const Limits& limits = {});

struct ColumnSource {
  std::string table;   // joined table name, as in StatementInfo::tables
  std::string column;  // the column name as written at the source
};

struct OutputColumn {
  // The output name: the alias, or the last part of a column path; absent
  // for other expressions without an alias.
  std::optional<std::string> name;
  // An unexpanded star projection (* or t.* over a table whose columns are
  // unknown without a schema); it has neither name nor sources.
  bool star = false;
  // Some of the column's sources are unknown because of unexpanded stars:
  // it may come from more than one of them (a join of SELECT * tables),
  // from a star over a table function's result, whose columns are unknown,
  // or, through a set operation, from a branch whose listed columns stand
  // against a star and hold none of its name. `sources` holds the ones that
  // are known.
  bool star_limited = false;
  std::vector<ColumnSource> sources;
};

struct QueryAnalysis {
  std::vector<std::string> tables;  // every table the query references, first appearance order
  std::vector<OutputColumn> columns;
  std::string error;  // empty on success
  size_t work = 0;    // as ScriptParse::work

  bool ok() const { return error.empty(); }
};

// Analyses one query (an optional final ";" is allowed). Sources are traced
// through table aliases and tables named in full (`p.d.t`.c), subqueries,
// WITH clauses, set operations (whose branches match by position, or by name
// with BY NAME and CORRESPONDING; past an unexpanded star, a column comes
// from the column of its name in every branch) and the steps of pipe syntax;
// an unqualified column resolves to the only relation in scope that may hold
// it (several unexpanded stars that may hold it mark it star_limited); stars
// over derived tables of known columns are expanded. UNNEST results and correlated array paths are not tables: their
// columns trace back to the array expression.
QueryAnalysis analyze_query(std::string_view text, const Limits& limits = {});

}  // namespace zemlor::sql
