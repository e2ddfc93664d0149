/*
 * Memoises and budgets the parser calls of one lineage build. answer() first honours a stop
 * request, then returns a cached answer from SqlParsing, then refuses once the parser work bound
 * is spent, and otherwise parses on the builder's shared parser stack. It charges the work and
 * caches the outcomes the parser would repeat. SqlParsing keeps statement and query answers keyed
 * by exact text under a byte ceiling estimated by bytes_of, plus the first read failure seen for
 * each file path.
 */
#include "core/sql_lineage/internal/parser_work.h"

#include <string>
#include <utility>

#include "core/sql_lineage/internal/builder.h"

namespace zemlor::sql_lineage {
namespace {

// An estimate, not an exact measure: the string object's size plus its characters, ignoring spare
// capacity and heap overhead.
size_t bytes_of(const std::vector<std::string>& texts) {
  size_t bytes = 0;
  for (const std::string& text : texts) bytes += sizeof text + text.size();
  return bytes;
}

size_t bytes_of(const std::vector<SqlStatementRefs>& all) {
  size_t bytes = 0;
  for (const SqlStatementRefs& refs : all)
    bytes += sizeof refs + bytes_of(refs.reads) + bytes_of(refs.writes) + bytes_of(refs.calls);
  return bytes;
}

size_t bytes_of(const SqlQueryLineage& lineage) {
  size_t bytes = bytes_of(lineage.tables);
  for (const OutputColumnLineage& column : lineage.columns) {
    bytes += sizeof column + column.name.size();
    for (const auto& [table, name] : column.sources)
      bytes += sizeof table + table.size() + sizeof name + name.size();
  }
  return bytes;
}

template <typename T>
size_t bytes_of(const ParserOutcome<T>& outcome) {
  return sizeof outcome + outcome.failure.size() + (outcome.value ? bytes_of(*outcome.value) : 0);
}

template <typename T>
std::shared_ptr<const ParserOutcome<T>> refusal(ParserFault fault, std::string text) {
  auto outcome = std::make_shared<ParserOutcome<T>>();
  outcome->failure = std::move(text);
  outcome->fault = fault;
  return outcome;
}

// Whether the parser itself gave the answer, which it would give again.
template <typename T>
bool from_the_parser(const ParserOutcome<T>& outcome) {
  // A rejection is fixed by the text alone; thread failures, stops and budget refusals depend on
  // the moment, so they are not cached and a later request can try again.
  return outcome.ok() || outcome.fault == ParserFault::Rejected;
}

template <typename T, typename Find, typename Parse>
std::shared_ptr<const ParserOutcome<T>> answer(LineageBuilder& builder, std::string_view text,
                                               Find find, Parse parse) {
  const base::StopCheck& should_stop = builder.context().should_stop;
  if (should_stop && should_stop())
    return refusal<T>(ParserFault::Stopped, "SQL analysis stopped before the parser answered");
  SqlParsing& parsing = builder.parsing();
  // The cache is consulted before the budget check, so a remembered answer is still served after
  // the work bound is reached.
  if (std::shared_ptr<const ParserOutcome<T>> known = find(parsing, text)) return known;
  diag::Bound& work = builder.bounds().parser_work;
  if (work.reached())
    return refusal<T>(ParserFault::OverBudget, "SQL parser work bound reached; text not parsed");
  auto outcome =
      std::make_shared<const ParserOutcome<T>>(parse(text, &parsing.stack(), should_stop));
  // A parse cut short by a stop is not charged; any other outcome costs the parser's steps plus a
  // fixed kParserTextSteps per text.
  if (outcome->fault != ParserFault::Stopped || outcome->ok())
    work.spend(outcome->work + kParserTextSteps, builder.diagnostics());
  if (from_the_parser(*outcome)) parsing.remember(text, outcome);
  return outcome;
}

}  // namespace

StatementAnswer SqlParsing::statement_answer(std::string_view text) const {
  auto it = statements_.find(text);
  return it == statements_.end() ? nullptr : it->second;
}

QueryAnswer SqlParsing::query_answer(std::string_view text) const {
  auto it = queries_.find(text);
  return it == queries_.end() ? nullptr : it->second;
}

bool SqlParsing::admit(std::string_view text, size_t answer_bytes) {
  const size_t bytes = text.size() + answer_bytes;
  // Written as a subtraction so the sum cannot overflow; it relies on remembered_bytes_ never
  // passing the ceiling. With a ceiling of 100, 90 remembered and 20 asked, 20 > 10 refuses.
  if (bytes > kMaxRememberedAnswerBytes - remembered_bytes_) return false;
  remembered_bytes_ += bytes;
  return true;
}

void SqlParsing::remember(std::string_view text, const StatementAnswer& answer) {
  // The first answer for a text wins, and a refused admission silently leaves the answer uncached.
  if (!statements_.contains(text) && admit(text, bytes_of(*answer)))
    statements_.emplace(std::string(text), answer);
}

void SqlParsing::remember(std::string_view text, const QueryAnswer& answer) {
  if (!queries_.contains(text) && admit(text, bytes_of(*answer)))
    queries_.emplace(std::string(text), answer);
}

const std::string* SqlParsing::read_failure(std::string_view path) const {
  auto it = read_failures_.find(path);
  return it == read_failures_.end() ? nullptr : &it->second;
}

void SqlParsing::remember_read_failure(std::string_view path, const std::string& why) {
  // try_emplace keeps the first reason recorded for a path.
  read_failures_.try_emplace(std::string(path), why);
}

StatementAnswer statement_refs(LineageBuilder& builder, std::string_view statement) {
  return answer<std::vector<SqlStatementRefs>>(
      builder, statement,
      [](const SqlParsing& parsing, std::string_view text) { return parsing.statement_answer(text); },
      &parse_statement_refs_in_thread);
}

QueryAnswer query_lineage(LineageBuilder& builder, std::string_view query) {
  return answer<SqlQueryLineage>(
      builder, query,
      [](const SqlParsing& parsing, std::string_view text) { return parsing.query_answer(text); },
      &run_query_analysis_in_thread);
}

}  // namespace zemlor::sql_lineage
