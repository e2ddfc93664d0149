// The parser work of one lineage export: the stack its parser threads
// borrow, the answers already given (a text that recurs, as a file that many
// views read or a component body that every instance analyses again, is
// parsed once), the export's bound on parser work and its stop check.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sql_lineage/parser_answers.h"
#include "core/sql_lineage/parser_thread.h"
#include "core/text/text.h"

namespace zemlor::sql_lineage {

class LineageBuilder;

// Bytes of texts and answers kept for texts that recur; answers past it are
// not kept, only given.
inline constexpr size_t kMaxRememberedAnswerBytes = size_t{64} << 20;

using StatementAnswer = std::shared_ptr<const ParserOutcome<std::vector<SqlStatementRefs>>>;
using QueryAnswer = std::shared_ptr<const ParserOutcome<SqlQueryLineage>>;

class SqlParsing {
 public:
  SqlParsing() = default;
  SqlParsing(const SqlParsing&) = delete;
  SqlParsing& operator=(const SqlParsing&) = delete;

  // Lent to one parser thread after another.
  ParserThreadStack& stack() { return stack_; }

  // The answer given before for this text, or null.
  StatementAnswer statement_answer(std::string_view text) const;
  QueryAnswer query_answer(std::string_view text) const;
  // Keeps an answer that the parser itself gave (the text parsed or was
  // refused), while the kept bytes stay within their bound.
  void remember(std::string_view text, const StatementAnswer& answer);
  void remember(std::string_view text, const QueryAnswer& answer);

  // Why a file that fn::readFile names could not be read, by the path as
  // the template writes it. Finding out may take reading it whole (a file
  // that is not UTF-8), and many resources may name one long file: it is
  // tried once.
  const std::string* read_failure(std::string_view path) const;
  void remember_read_failure(std::string_view path, const std::string& why);

 private:
  bool admit(std::string_view text, size_t answer_bytes);

  ParserThreadStack stack_;
  text::TextTable<StatementAnswer> statements_;
  text::TextTable<QueryAnswer> queries_;
  size_t remembered_bytes_ = 0;
  text::TextTable<std::string> read_failures_;
};

// The parser's answer for one statement of a script, or for one defining
// query, as the builder's export may have it: nothing is parsed once the
// export's stop check has said yes (fault Stopped) or its parser work is
// spent (fault OverBudget; the bound's warning says so once); a text
// answered before gets the same answer again without parsing.
StatementAnswer statement_refs(LineageBuilder& builder, std::string_view statement);
QueryAnswer query_lineage(LineageBuilder& builder, std::string_view query);

}  // namespace zemlor::sql_lineage
