// What the lineage asks of the SQL parser, and the answers it keeps: per
// script statement the tables it writes and reads and the routine it calls,
// per defining query its source tables and the sources of its columns. The
// functions here run the parser where they are called; parser_thread.h runs
// them on a thread of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sql/sql.h"

namespace zemlor::sql_lineage {

// What one parsed statement touches. Names are as written in the SQL, parts
// joined with "." and quotes removed.
struct SqlStatementRefs {
  std::vector<std::string> reads;
  std::vector<std::string> writes;
  std::vector<std::string> calls;
};

struct OutputColumnLineage {
  std::string name;
  std::vector<std::pair<std::string, std::string>> sources;  // (table, column)
};

// The column analysis of one query.
struct SqlQueryLineage {
  std::vector<std::string> tables;
  std::vector<OutputColumnLineage> columns;
  // An output column was a star projection left unexpanded, or stars hid
  // some of an output column's sources.
  bool star = false;
};

// Why there is no answer for a text.
enum class ParserFault : uint8_t {
  Rejected,    // the parser or the analysis refused the text, with its message
  TooLong,     // longer than the parser is given
  NotStarted,  // no parser thread could be started
  Crashed,     // the parser ended abnormally
  OverBudget,  // the export's parser work budget is spent
  Stopped,     // the export was asked to stop
};

struct ParserFailure {
  ParserFault fault = ParserFault::Rejected;
  std::string text;

  friend bool operator==(const ParserFailure& failure, std::string_view text) {
    return failure.text == text;
  }
};

// The parser's answer: the record, or why there is none.
template <typename T>
struct ParserOutcome {
  std::optional<T> value;
  std::string failure;  // set when value is absent
  ParserFault fault = ParserFault::Rejected;  // when value is absent
  size_t work = 0;  // the parser's steps (sql::ScriptParse::work)

  bool ok() const { return value.has_value(); }
};

// The parser's table reference as a name: its parts joined with ".".
std::string qualified_table_name(const sql::TableName& name);

// One entry per statement the parser finds in the text: writes are the
// targets of inserts, updates, deletes, merges, loads and created tables and
// views;
// reads are the referenced tables other than the written ones; a statement
// that starts with CALL calls the name that follows it.
ParserOutcome<std::vector<SqlStatementRefs>> parse_statement_refs(std::string_view statement);

// Source tables, named output columns with their sourced columns, and the
// star flag, of one query.
ParserOutcome<SqlQueryLineage> run_query_analysis(std::string_view query);

}  // namespace zemlor::sql_lineage
