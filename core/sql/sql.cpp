// The public face of the SQL library: lex, parse, analyse, and turn the
// syntax tree's answers into owned records.
#include "core/sql/sql.h"

#include <cstdint>
#include <limits>

#include "core/sql/internal/analyze.h"
#include "core/sql/internal/lexer.h"
#include "core/sql/internal/parser.h"
#include "core/sql/internal/syntax_tree.h"

namespace zemlor::sql {
namespace {

// Source offsets are 32-bit; larger texts are refused before lexing.
bool check_input(std::string_view text, const Limits& limits, std::string& error) {
  // The limit is the smaller of the configured maximum and UINT32_MAX - 1, so every offset,
  // including the End token's offset of text.size(), fits in 32 bits.
  size_t limit = std::min<size_t>(limits.max_input_bytes, std::numeric_limits<uint32_t>::max() - 1);
  if (text.size() <= limit) return true;
  error = "SQL exceeds the parser's input limit of " + std::to_string(limit) + " bytes";
  return false;
}

// Only these kinds report a written target. Any other statement leaves info.target empty, even if
// it has a target.
bool writes_target(StatementKind kind) {
  switch (kind) {
    case StatementKind::Insert:
    case StatementKind::Update:
    case StatementKind::Delete:
    case StatementKind::Merge:
    case StatementKind::CreateTable:
    case StatementKind::CreateView:
    case StatementKind::LoadData:
      return true;
    default:
      return false;
  }
}

// Pre-order: a block, then its statements. The nesting is the parser's,
// which its depth limit bounds.
bool describe_statements(const List<Statement*>& statements, Analyzer& analyzer,
                         std::vector<StatementInfo>& out, size_t& work) {
  for (const Statement* s : statements) {
    StatementInfo info;
    info.kind = s->kind;
    info.begin = s->range.begin;
    info.end = s->range.end;
    if (writes_target(s->kind) && s->target && s->target->path) {
      TableName name;
      for (const Identifier& part : s->target->path->parts) name.parts.emplace_back(part.name);
      info.target = std::move(name);
    }
    // The analyzer's work is added even when describing fails, so the reported cost includes the
    // failed statement. The first failure stops the walk, and that statement's record is dropped.
    const bool described = analyzer.statement_tables(*s, info.tables);
    work += analyzer.work();
    if (!described) return false;
    out.push_back(std::move(info));
    // The statements in a block's body are recorded right after the block itself.
    if (!describe_statements(s->body, analyzer, out, work)) return false;
  }
  return true;
}

}  // namespace

ScriptParse parse_script(std::string_view text, const Limits& limits) {
  ScriptParse out;
  if (!check_input(text, limits, out.error)) return out;
  std::vector<Token> tokens;
  const bool lexed = tokenize(text, limits.max_tokens, tokens, out.error);
  // work is set before the lex result is checked, so the token count is reported even when lexing
  // fails.
  out.work = tokens.size();
  if (!lexed) return out;
  Arena arena;
  // The arena and the tree built in it live only in this call. That is why names are copied into
  // owned strings in describe_statements.
  Parser parser(text, std::move(tokens), arena, limits);
  Script* script = parser.parse_script();
  out.work += arena.nodes();
  if (parser.failed()) {
    out.error = parser.error();
    return out;
  }
  Analyzer analyzer(limits);
  if (!describe_statements(script->statements, analyzer, out.statements, out.work)) {
    // On an analysis failure no partial list is returned. The error replaces it, and work keeps
    // its total.
    out.statements.clear();
    out.error = analyzer.error();
  }
  return out;
}

QueryAnalysis analyze_query(std::string_view text, const Limits& limits) {
  QueryAnalysis out;
  if (!check_input(text, limits, out.error)) return out;
  std::vector<Token> tokens;
  const bool lexed = tokenize(text, limits.max_tokens, tokens, out.error);
  out.work = tokens.size();
  if (!lexed) return out;
  Arena arena;
  Parser parser(text, std::move(tokens), arena, limits);
  Query* query = parser.parse_single_query();
  out.work += arena.nodes();
  if (parser.failed()) {
    out.error = parser.error();
    return out;
  }
  Analyzer analyzer(limits);
  // Resetting out after a failure would clear work, so the parse cost is saved here. In both
  // outcomes work becomes the parse cost plus the analyzer's work.
  const size_t parsed = out.work;
  if (!analyzer.analyze(*query, out)) {
    out = QueryAnalysis{};
    out.error = analyzer.error();
  }
  out.work = parsed + analyzer.work();
  return out;
}

}  // namespace zemlor::sql
