// The SQL side of the lineage export: scripts split into statements, each
// statement's writes, reads and calls, each defining query's source tables and
// column sources, all parsed on a dedicated thread; and the textual scan that
// stands in when parsing fails.
//
// The lineage builder calls, per script statement,
//   parse_statement_refs_in_thread  -> writes, reads, calls, or a failure text
// and per defining query
//   run_query_analysis_in_thread    -> tables, columns with sources, a star
//                                      flag, or a failure text
// and scans the text with scan_table_refs_textually on a failure.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sql/sql.h"

namespace zemlor::sql_lineage {

// Longer texts are not parsed (no thread, no copy).
inline constexpr size_t kMaxSqlBytes = 1048576;
inline constexpr size_t kParserThreadStackSize = 64u << 20;
// The thread's name. The system keeps at most 15 bytes of a thread name, so
// the running thread shows the first 15 ("sql-lineage-par").
inline constexpr std::string_view kParserThreadName = "sql-lineage-parser";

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

// A parser thread's answer: the record, or why there is none.
template <typename T>
struct ParserOutcome {
  std::optional<T> value;
  std::string failure;  // set when value is absent

  bool ok() const { return value.has_value(); }
};

// --- scripts ---

// A script written as one BEGIN .. END block becomes the text between the
// words; "begin" and "end" match in any letter case and only as whole words,
// and only text that is empty or ";" may follow the END. Any other script is
// returned as it is.
std::string_view unwrap_begin_end_block(std::string_view trimmed_script);

// Statements separated by ";" outside quotes and comments, each trimmed,
// empty ones dropped. Quotes are ' " ` and their tripled forms, with
// backslash escapes; comments are --, # and /* */. Comments stay in the
// statement texts.
std::vector<std::string_view> split_sql_statements(std::string_view script);

// Trimmed, unwrapped and split: the statements a script analysis walks.
std::vector<std::string_view> prepare_sql_script(std::string_view script);

// --- parsing (any thread) ---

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

// --- the parser thread ---

// Stack memory for parser threads, mapped once and lent to one thread after
// another: every text still gets a new thread, created and joined at once,
// but a caller that analyses many texts (one export) spares each thread the
// mapping and first-touch faults of a fresh 64 MiB stack. A guard page below
// the stack stops an overflow. The owner must outlive every thread it lends
// the memory to, which run_on_parser_thread guarantees by joining. The stack
// is lent to one thread at a time: a text handed over while another of the
// owner's threads parses on it gets a stack of its own instead.
class ParserThreadStack {
 public:
  explicit ParserThreadStack(size_t size = kParserThreadStackSize);
  ~ParserThreadStack();
  ParserThreadStack(const ParserThreadStack&) = delete;
  ParserThreadStack& operator=(const ParserThreadStack&) = delete;

  // The system's error code when the memory could not be mapped; threads
  // lent this stack then fail to start with it.
  int error() const { return error_; }
  void* base() const { return base_; }
  size_t size() const { return size_; }

 private:
  friend class ParserStackLoan;
  std::atomic<bool> lent_{false};
  void* mapping_ = nullptr;
  size_t mapped_ = 0;
  void* base_ = nullptr;
  size_t size_ = 0;
  int error_ = 0;
};

// Runs `body` with the thread's own copy of `text` on a new thread, on the
// given stack or else on a 64 MiB stack of its own, and waits for it. Returns
// the failure text when the text is longer than kMaxSqlBytes (no thread is
// started), when the thread cannot be started, or when the body ends with an
// exception; an allocation failure inside the body is raised again on the
// calling thread.
std::optional<std::string> run_on_parser_thread(std::string_view text,
                                                std::function<void(std::string_view)> body,
                                                ParserThreadStack* stack = nullptr);

ParserOutcome<std::vector<SqlStatementRefs>> parse_statement_refs_in_thread(
    std::string_view statement, ParserThreadStack* stack = nullptr);
ParserOutcome<SqlQueryLineage> run_query_analysis_in_thread(std::string_view query,
                                                            ParserThreadStack* stack = nullptr);

// --- the textual fallback ---

// Sorted distinct texts that look like three-part table names: backtick
// contents with exactly two dots and no space, and, outside quotes and
// comments, words of ASCII letters, digits, "_", "-" and "." with exactly two
// dots, neither first nor last.
std::vector<std::string> scan_table_refs_textually(std::string_view sql);

}  // namespace zemlor::sql_lineage
