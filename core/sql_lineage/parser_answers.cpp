/*
 * Turns the SQL parser's raw results into the records the lineage keeps. parse_statement_refs runs
 * sql::parse_script and, for each statement, records the table it writes, the routine named after
 * a leading CALL, and the other tables it names as reads. run_query_analysis runs
 * sql::analyze_query and keeps the source tables plus each named output column with its
 * table-qualified sources. Both copy the parser's work count into the outcome even when the parse
 * fails, so a caller can charge that work either way.
 */
#include "core/sql_lineage/parser_answers.h"

#include <algorithm>

#include "core/text/text.h"
#include "core/unicode/unicode.h"

namespace zemlor::sql_lineage {
namespace {

// The name after CALL, cut before the first space, tab, carriage return,
// newline, "(" or ";", with backticks removed.
std::optional<std::string> called_name(std::string_view statement) {
  // The keyword is matched without regard to case, and at least one character must follow it.
  std::string_view s = text::trim_start(statement);
  if (s.size() < 5 || !unicode::lower_equals(s.substr(0, 4), "call")) return std::nullopt;
  std::string_view rest = text::trim_start(s.substr(4));
  // With no cut character, npos keeps the whole rest: for "CALL `p.d.r`(1);" the rest is cut at
  // "(" to "`p.d.r`", which becomes "p.d.r".
  rest = rest.substr(0, rest.find_first_of(" (;\n\t\r"));
  std::string name;
  for (char c : rest)
    if (c != '`') name += c;
  // A bare "CALL" followed only by "(" or ";" leaves nothing to name, so no call is recorded.
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::string qualified_table_name(const sql::TableName& name) {
  std::string out;
  for (size_t i = 0; i < name.parts.size(); ++i) {
    if (i) out += '.';
    out += name.parts[i];
  }
  return out;
}

ParserOutcome<std::vector<SqlStatementRefs>> parse_statement_refs(std::string_view statement) {
  ParserOutcome<std::vector<SqlStatementRefs>> outcome;
  sql::ScriptParse parsed = sql::parse_script(statement);
  // Copied before the ok check so a rejected text still reports the steps it cost.
  outcome.work = parsed.work;
  if (!parsed.ok()) {
    outcome.failure = std::move(parsed.error);
    return outcome;
  }
  std::vector<SqlStatementRefs> all;
  for (const sql::StatementInfo& info : parsed.statements) {
    SqlStatementRefs refs;
    if (info.target)  // present exactly for the statements that write it
      refs.writes.push_back(qualified_table_name(*info.target));
    // begin and end are offsets into the whole script, so each statement is checked for CALL on
    // its own slice.
    if (std::optional<std::string> call =
            called_name(statement.substr(info.begin, info.end - info.begin)))
      refs.calls.push_back(std::move(*call));
    // A table the statement also writes is not a read: "INSERT INTO t SELECT * FROM t" gives
    // writes [t] and no reads; repeats in info.tables are kept.
    for (const std::string& table : info.tables)
      if (std::find(refs.writes.begin(), refs.writes.end(), table) == refs.writes.end())
        refs.reads.push_back(table);
    all.push_back(std::move(refs));
  }
  outcome.value = std::move(all);
  return outcome;
}

ParserOutcome<SqlQueryLineage> run_query_analysis(std::string_view query) {
  ParserOutcome<SqlQueryLineage> outcome;
  sql::QueryAnalysis analysis = sql::analyze_query(query);
  outcome.work = analysis.work;
  if (!analysis.ok()) {
    outcome.failure = std::move(analysis.error);
    return outcome;
  }
  SqlQueryLineage lineage;
  lineage.tables = std::move(analysis.tables);
  for (sql::OutputColumn& column : analysis.columns) {
    // Columns whose sources stars hide are kept with the sources found; the
    // flag makes their loss visible.
    if (column.star || column.star_limited) lineage.star = true;
    // A star column still raises the flag above, but its unexpanded projection has no single name
    // or sources to record.
    if (column.star) continue;
    if (!column.name) continue;
    OutputColumnLineage out;
    out.name = std::move(*column.name);
    // Sources the analysis could not tie to a table are dropped, leaving the column with only its
    // known sources.
    for (sql::ColumnSource& source : column.sources)
      if (!source.table.empty())
        out.sources.emplace_back(std::move(source.table), std::move(source.column));
    lineage.columns.push_back(std::move(out));
  }
  outcome.value = std::move(lineage);
  return outcome;
}

}  // namespace zemlor::sql_lineage
