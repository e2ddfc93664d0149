// Statements: DML, DDL, script statements and control flow.
//
// Scripts reach the parser one statement at a time, cut at every ";", so a
// block may end with the text (IF c THEN INSERT ..) and its closing words may
// stand alone (END IF). Both forms parse; a block's statements are kept in the
// block's body so that they are reported as statements of their own.
#include "core/sql/internal/parser.h"

namespace zemlor::sql {

namespace {

// The words a `label:` may stand before. FOR is a keyword and is tested separately by the caller.
bool is_label_target(std::string_view w) {
  for (std::string_view k : {"begin", "loop", "while", "repeat"})
    if (word_equals(w, k)) return true;
  return false;
}

}  // namespace

// Words that end a statement list inside a block, left unconsumed for the block's parser.
// EXCEPTION counts only when WHEN follows it.
bool Parser::at_block_terminator() const {
  return at(Keyword::End) || at(Keyword::Else) || at(Keyword::When) || at_word("elseif") ||
         at_word("until") || (at_word("exception") && tok(1).is(Keyword::When));
}

// Skips runs of ";" and stops at the end of the text, at a block terminator, on failure, or after
// a statement not followed by ";". In a fragment such as `IF c THEN INSERT ..`, the list ends at
// the end of the text.
std::vector<Statement*> Parser::parse_statement_list() {
  std::vector<Statement*> body;
  while (!failed()) {
    while (accept(TokenKind::Semicolon)) {
    }
    if (at_end() || at_block_terminator()) break;
    body.push_back(parse_statement());
    // A statement without a following ";" ends the list; what comes next is left for the caller.
    if (!accept(TokenKind::Semicolon)) break;
  }
  return body;
}

// Always returns a Statement, even on failure. Its range is first empty at `begin` and then
// widened. A query start or "(" leads to a query; a reserved word to parse_keyword_statement; an
// identifier to parse_word_statement.
Statement* Parser::parse_statement() {
  DepthGuard guard(*this);
  Statement* s = make<Statement>();
  uint32_t begin = tok().begin;
  s->range = {begin, begin};
  // Once failed, nothing is consumed, so loops that call this method end.
  if (failed()) return s;
  // A label before a loop or block: outer: LOOP .. END LOOP outer
  if (at(TokenKind::Identifier) && tok(1).is(TokenKind::Colon) &&
      (is_label_target(text_of(tok(2))) || tok(2).is(Keyword::For))) {
    // The label and its ":" are skipped and not stored; `outer: LOOP` leaves LOOP as the current
    // token.
    advance();
    advance();
  }
  // "(" starts a query statement, as in `(SELECT 1) UNION ALL (SELECT 2)`.
  if (at_query_start() || at(TokenKind::LParen)) {
    parse_query_statement(s);
  } else if (at(TokenKind::Keyword)) {
    parse_keyword_statement(s);
  } else if (at(TokenKind::Identifier)) {
    parse_word_statement(s);
  } else {
    fail_expected("a statement");
  }
  s->range = range_from(begin);
  return s;
}

// Statements that start with a reserved word.
void Parser::parse_keyword_statement(Statement* s) {
  // ELSE and WHEN start the IF and CASE parsers in fragment mode, for pieces such as `ELSE INSERT
  // ..` that the splitter cut off. Keywords not listed fail.
  switch (tok().keyword) {
    case Keyword::Create: parse_create(s); return;
    case Keyword::Merge: parse_merge(s); return;
    case Keyword::If: parse_if(s, false); return;
    case Keyword::Else: parse_if(s, true); return;
    case Keyword::Set: parse_set(s); return;
    case Keyword::Case: parse_case_statement(s, false); return;
    case Keyword::When: parse_case_statement(s, true); return;
    case Keyword::For: parse_for(s); return;
    case Keyword::End: parse_end_fragment(s); return;
    default: fail_expected("a statement");
  }
}

// Statements that start with a word the dialect does not reserve.
void Parser::parse_word_statement(Statement* s) {
  // Each word is paired with a member-function handler. The scan is linear and the first match
  // wins. Several words share a handler: ROLLBACK with COMMIT, UNTIL with REPEAT, and all the loop
  // exits.
  struct Entry {
    std::string_view word;
    void (Parser::*parse)(Statement*);
  };
  static constexpr Entry kEntries[] = {
      {"insert", &Parser::parse_insert},     {"update", &Parser::parse_update},
      {"delete", &Parser::parse_delete},     {"call", &Parser::parse_call},
      {"declare", &Parser::parse_declare},   {"begin", &Parser::parse_begin},
      {"commit", &Parser::parse_commit},     {"rollback", &Parser::parse_commit},
      {"drop", &Parser::parse_drop},         {"truncate", &Parser::parse_truncate},
      {"alter", &Parser::parse_alter},       {"export", &Parser::parse_export},
      {"assert", &Parser::parse_assert},     {"execute", &Parser::parse_execute},
      {"while", &Parser::parse_while},       {"loop", &Parser::parse_loop},
      {"repeat", &Parser::parse_repeat},     {"until", &Parser::parse_repeat},
      {"elseif", &Parser::parse_elseif},     {"exception", &Parser::parse_exception_fragment},
      {"break", &Parser::parse_loop_exit},   {"leave", &Parser::parse_loop_exit},
      {"continue", &Parser::parse_loop_exit}, {"iterate", &Parser::parse_loop_exit},
      {"return", &Parser::parse_loop_exit},  {"raise", &Parser::parse_raise},
      {"load", &Parser::parse_load},
  };
  std::string_view w = text_of(tok());
  for (const Entry& e : kEntries) {
    if (word_equals(w, e.word)) {
      (this->*e.parse)(s);
      return;
    }
  }
  fail_expected("a statement");
}

// FOR x IN (query) DO .. END FOR
void Parser::parse_for(Statement* s) {
  // The loop variable is parsed and dropped, and the source must be a parenthesised query. END FOR
  // may be missing at the end of the text.
  advance();
  expect_identifier("a loop variable");
  expect(Keyword::In);
  expect(TokenKind::LParen);
  s->query = parse_query();
  expect(TokenKind::RParen);
  expect_word("do");
  s->body = list(parse_statement_list());
  parse_block_end("for");
}

// The closing words of a block that the statement splitter cut off.
void Parser::parse_end_fragment(Statement*) {
  // Accepts `END`, `END IF`, `END LOOP outer` and similar forms, at most one block word and one
  // label. Nothing is recorded on the statement.
  advance();  // END
  if (at(Keyword::If) || at(Keyword::Case) || at(Keyword::For) || at_word("while") ||
      at_word("loop") || at_word("repeat"))
    advance();
  if (at(TokenKind::Identifier)) advance();  // a label
}

void Parser::parse_commit(Statement*) {
  // Also reached for ROLLBACK.
  advance();  // COMMIT or ROLLBACK
  accept_word("transaction");
}

void Parser::parse_truncate(Statement*) {
  advance();
  expect_word("table");
  // The table path is parsed and not recorded.
  parse_path(PathMode::Table);
}

void Parser::parse_assert(Statement* s) {
  advance();
  s->exprs = list(std::vector<Expr*>{parse_expr()});
  // The message after AS must be a string literal, and it is dropped.
  if (accept(Keyword::As)) expect(TokenKind::String);
}

// EXECUTE IMMEDIATE sql [INTO vars] [USING values]: the SQL text is data, not
// syntax.
void Parser::parse_execute(Statement* s) {
  advance();
  expect_word("immediate");
  // exprs[0] is the SQL text, and the USING values follow in order. `EXECUTE IMMEDIATE s INTO a
  // USING 1 AS p, 2` gives exprs [s, 1, 2]; INTO variables and parameter names are not kept.
  std::vector<Expr*> exprs{parse_expr()};
  if (accept(Keyword::Into)) {
    do {
      expect_identifier("a variable");
    } while (accept(TokenKind::Comma));
  }
  if (accept(Keyword::Using)) {
    do {
      exprs.push_back(parse_expr());
      if (accept(Keyword::As)) expect_identifier("a parameter name");
    } while (accept(TokenKind::Comma));
  }
  s->exprs = list(exprs);
}

void Parser::parse_while(Statement* s) {
  advance();
  // The WHILE condition is the statement's only expression.
  s->exprs = list(std::vector<Expr*>{parse_expr()});
  expect_word("do");
  s->body = list(parse_statement_list());
  parse_block_end("while");
}

void Parser::parse_loop(Statement* s) {
  advance();
  s->body = list(parse_statement_list());
  parse_block_end("loop");
}

// REPEAT .. UNTIL cond END REPEAT, or its tail UNTIL cond END REPEAT alone.
void Parser::parse_repeat(Statement* s) {
  // A fragment starting at UNTIL skips the body. A REPEAT body that reaches the end of the text
  // without UNTIL is accepted.
  if (accept_word("repeat")) s->body = list(parse_statement_list());
  if (accept_word("until")) {
    s->exprs = list(std::vector<Expr*>{parse_expr()});
    parse_block_end("repeat");
  } else if (!at_end()) {
    fail_expected("keyword UNTIL");
  }
}

// In IF fragment mode, parse_if_rest consumes the ELSEIF itself and its condition.
void Parser::parse_elseif(Statement* s) { parse_if(s, true); }

void Parser::parse_exception_fragment(Statement* s) {
  // Dispatch matched the word alone, so WHEN is checked here before anything is consumed.
  if (!tok(1).is(Keyword::When)) {
    fail_expected("a statement");
    return;
  }
  std::vector<Statement*> body;
  parse_exception_rest(body);
  s->body = list(body);
  // The handler's statements go into the body, and a closing END may carry a label.
  if (accept(Keyword::End) && at(TokenKind::Identifier)) advance();  // a label
}

// BREAK, LEAVE, CONTINUE, ITERATE [label]; RETURN
void Parser::parse_loop_exit(Statement*) {
  // RETURN takes no label; BREAK, LEAVE, CONTINUE and ITERATE may take one.
  bool labelled = !at_word("return");
  advance();
  if (labelled && at(TokenKind::Identifier)) advance();
}

void Parser::parse_raise(Statement* s) {
  advance();
  // RAISE alone is accepted; `USING MESSAGE = expr` puts the message in exprs.
  if (accept(Keyword::Using)) {
    expect_word("message");
    expect(TokenKind::Equal);
    s->exprs = list(std::vector<Expr*>{parse_expr()});
  }
}

// END {word}, or the end of the text when the splitter cut the block off.
void Parser::parse_block_end(std::string_view word) {
  // The end of the text is accepted in place of END, for blocks the splitter cut off. IF, CASE and
  // FOR are keywords and the other block words are plain words; an empty word accepts END alone.
  if (at_end()) return;
  expect(Keyword::End);
  if (word == "if") {
    expect(Keyword::If);
  } else if (word == "case") {
    expect(Keyword::Case);
  } else if (word == "for") {
    expect(Keyword::For);
  } else if (!word.empty()) {
    expect_word(word);
  }
  if (at(TokenKind::Identifier)) advance();  // a label
}

void Parser::parse_query_statement(Statement* s) {
  s->kind = StatementKind::Query;
  s->query = parse_query();
}

// Builds a Table-kind item from a path. UPDATE, DELETE and MERGE allow an alias; INSERT, CREATE
// and LOAD targets do not.
TableExpr* Parser::parse_target(bool allow_alias) {
  TableExpr* t = make<TableExpr>();
  t->kind = TableExprKind::Table;
  uint32_t begin = tok().begin;
  t->path = parse_path(PathMode::Table);
  if (allow_alias) t->alias = parse_optional_alias(false);
  t->range = range_from(begin);
  return t;
}

void Parser::parse_insert(Statement* s) {
  s->kind = StatementKind::Insert;
  advance();
  accept(Keyword::Into);
  s->target = parse_target(false);
  // A "(" followed by SELECT, WITH, FROM or another "(" starts the source query, as in `INSERT t
  // (SELECT 1)`. Otherwise it is a column list, as in `INSERT t (a, b) SELECT ..`, which is parsed
  // and dropped.
  if (at(TokenKind::LParen) && !tok(1).is(Keyword::Select) && !tok(1).is(Keyword::With) &&
      !tok(1).is(Keyword::From) && !tok(1).is(TokenKind::LParen))
    parse_identifier_list();
  // VALUES rows are flattened into exprs with no row boundaries: `VALUES (1, 2), (3, 4)` gives [1,
  // 2, 3, 4]. Without VALUES, a query is required.
  if (accept_word("values")) {
    std::vector<Expr*> values;
    do {
      DepthGuard guard(*this);
      expect(TokenKind::LParen);
      do {
        values.push_back(parse_expr());
      } while (accept(TokenKind::Comma));
      expect(TokenKind::RParen);
    } while (accept(TokenKind::Comma));
    s->exprs = list(values);
  } else {
    s->query = parse_query();
  }
}

// Assignment targets, whether a path or a system variable, are parsed and dropped; only the
// right-hand values go to exprs.
void Parser::parse_assignments(std::vector<Expr*>& exprs) {
  do {
    if (at(TokenKind::SystemVariable))
      advance();
    else
      parse_path(PathMode::Expression);
    expect(TokenKind::Equal);
    exprs.push_back(parse_expr());
  } while (accept(TokenKind::Comma));
}

void Parser::parse_update(Statement* s) {
  s->kind = StatementKind::Update;
  advance();
  s->target = parse_target(true);
  expect(Keyword::Set);
  std::vector<Expr*> exprs;
  parse_assignments(exprs);
  if (accept(Keyword::From)) s->from = parse_from_list();
  // The WHERE condition follows the SET values: `UPDATE t SET a = 1, b = 2 WHERE c` gives exprs
  // [1, 2, c].
  if (accept(Keyword::Where)) exprs.push_back(parse_expr());
  s->exprs = list(exprs);
}

void Parser::parse_delete(Statement* s) {
  s->kind = StatementKind::Delete;
  advance();
  // FROM is optional: `DELETE t WHERE ..`.
  accept(Keyword::From);
  s->target = parse_target(true);
  if (accept(Keyword::Where)) s->exprs = list(std::vector<Expr*>{parse_expr()});
}

// The source is a single FROM item, kept as a one-element `from` list. exprs holds the ON
// condition first, then, for each WHEN clause, its AND condition and its action's values in order.
void Parser::parse_merge(Statement* s) {
  s->kind = StatementKind::Merge;
  advance();
  accept(Keyword::Into);
  s->target = parse_target(true);
  expect(Keyword::Using);
  s->from = list(std::vector<TableExpr*>{parse_from_primary()});
  expect(Keyword::On);
  std::vector<Expr*> exprs{parse_expr()};
  // The error is reported, and the loop below then simply does not run.
  if (!at(Keyword::When)) fail_expected("keyword WHEN");
  while (accept(Keyword::When)) {
    accept(Keyword::Not);
    expect_word("matched");
    if (accept(Keyword::By)) {
      // TARGET is tried first; otherwise SOURCE is required.
      if (!accept_word("target")) expect_word("source");
    }
    if (accept(Keyword::And)) exprs.push_back(parse_expr());
    expect(Keyword::Then);
    parse_merge_action(exprs);
  }
  s->exprs = list(exprs);
}

// UPDATE SET .., DELETE, INSERT [(columns)] VALUES (..) or INSERT ROW
void Parser::parse_merge_action(std::vector<Expr*>& exprs) {
  // DELETE and INSERT ROW add nothing to exprs; UPDATE adds its assigned values and INSERT VALUES
  // its value list.
  if (accept_word("delete")) return;
  if (accept_word("update")) {
    expect(Keyword::Set);
    parse_assignments(exprs);
    return;
  }
  if (!accept_word("insert")) {
    fail_expected("UPDATE, DELETE or INSERT");
    return;
  }
  if (at(TokenKind::LParen)) parse_identifier_list();
  if (accept_word("row")) return;
  expect_word("values");
  expect(TokenKind::LParen);
  do {
    exprs.push_back(parse_expr());
  } while (accept(TokenKind::Comma));
  expect(TokenKind::RParen);
}

// --- CREATE ---

void Parser::parse_if_not_exists() {
  // Once IF is seen, NOT EXISTS is required.
  if (accept(Keyword::If)) {
    expect(Keyword::Not);
    expect(Keyword::Exists);
  }
}

void Parser::parse_if_exists() {
  if (accept(Keyword::If)) expect(Keyword::Exists);
}

void Parser::parse_options() {
  // OPTIONS (name = value, ...), and FILES (..) of the same form: names may
  // be reserved words.
  advance();
  DepthGuard guard(*this);
  expect(TokenKind::LParen);
  if (!at(TokenKind::RParen)) {
    do {
      if (at(TokenKind::Identifier) || at(TokenKind::Keyword) || at(TokenKind::QuotedIdentifier))
        advance();
      else
        fail_expected("an option name");
      expect(TokenKind::Equal);
      parse_expr();
    } while (accept(TokenKind::Comma));
  }
  expect(TokenKind::RParen);
}

void Parser::parse_create(Statement* s) {
  advance();  // CREATE
  // OR must be followed by REPLACE; TEMP or TEMPORARY may come next.
  if (accept(Keyword::Or)) expect_word("replace");
  if (!accept_word("temp")) accept_word("temporary");
  // TABLE FUNCTION is tested before plain TABLE; otherwise accept_word("table") would consume
  // TABLE and leave FUNCTION to be read as the table name.
  if (at_word("table") && at_word("function", 1)) {
    advance();
    advance();
    parse_create_function(s, true);
  } else if (accept_word("external") || accept_word("snapshot")) {
    expect_word("table");
    parse_create_table(s);
  } else if (accept_word("table")) {
    parse_create_table(s);
  } else if (accept_word("materialized")) {
    expect_word("view");
    parse_create_view(s);
  } else if (accept_word("view")) {
    parse_create_view(s);
  } else if (accept_word("aggregate")) {
    expect_word("function");
    parse_create_function(s, false);
  } else if (accept_word("function")) {
    parse_create_function(s, false);
  } else if (accept_word("procedure")) {
    parse_create_procedure();
  } else if (accept_word("schema")) {
    parse_create_schema();
  } else if (accept_word("model")) {
    parse_create_model(s);
  } else {
    fail_expected("TABLE, VIEW, FUNCTION, PROCEDURE, SCHEMA or MODEL");
  }
}

void Parser::parse_create_schema() {
  parse_if_not_exists();
  parse_path(PathMode::Table);
  // DEFAULT COLLATE and OPTIONS may repeat in any order.
  while (!failed()) {
    if (at(Keyword::Default) && tok(1).is(Keyword::Collate)) {
      advance();
      advance();
      expect(TokenKind::String);
    } else if (at_word("options")) {
      parse_options();
    } else {
      break;
    }
  }
}

// exprs collects column DEFAULT values, the SYSTEM_TIME of a copied source, and the PARTITION BY
// and CLUSTER BY expressions; `sources` collects LIKE, COPY and CLONE tables. Clauses may come in
// any order, and AS with a query ends the loop.
void Parser::parse_create_table(Statement* s) {
  s->kind = StatementKind::CreateTable;
  parse_if_not_exists();
  s->target = parse_target(false);
  std::vector<Expr*> exprs;
  std::vector<PathName*> sources;
  if (at(TokenKind::LParen)) parse_column_definitions(exprs);
  while (!failed()) {
    if (at(Keyword::Like) || at_word("copy") || at_word("clone")) {
      advance();
      sources.push_back(parse_path(PathMode::Table));
      if (at(Keyword::For) && at_word("system_time", 1)) exprs.push_back(parse_system_time());
    } else if (at(Keyword::Default) && tok(1).is(Keyword::Collate)) {
      advance();
      advance();
      expect(TokenKind::String);
    } else if (accept_partitioning(exprs) || accept_with_connection() ||
               accept_with_partition_columns()) {
    } else if (at_word("options")) {
      parse_options();
    } else if (accept(Keyword::As)) {
      s->query = parse_query();
      break;
    } else {
      break;
    }
  }
  s->exprs = list(exprs);
  s->sources = list(sources);
}

// Returns false when no PRIMARY KEY or FOREIGN KEY follows, possibly after a CONSTRAINT name was
// consumed. Key columns and references are dropped.
bool Parser::parse_table_constraint() {
  if (accept_word("constraint")) expect_identifier("a constraint name");
  if (at_word("primary") && at_word("key", 1)) {
    advance();
    advance();
    parse_identifier_list();
  } else if (at_word("foreign") && at_word("key", 1)) {
    advance();
    advance();
    parse_identifier_list();
    expect_word("references");
    parse_path(PathMode::Table);
    parse_identifier_list();
  } else {
    return false;
  }
  if (accept(Keyword::Not)) expect_word("enforced");
  return true;
}

// Each entry is either a column (name, type, attributes) or a table constraint, and DEFAULT values
// are appended to `defaults`. A trailing comma, as in `(a INT64,)`, is accepted.
void Parser::parse_column_definitions(std::vector<Expr*>& defaults) {
  DepthGuard guard(*this);
  expect(TokenKind::LParen);
  do {
    if (at(TokenKind::RParen)) break;  // a trailing comma
    bool constraint = at_word("constraint") || (at_word("primary") && at_word("key", 1)) ||
                      (at_word("foreign") && at_word("key", 1));
    if (constraint) {
      parse_table_constraint();
      // `continue` in a do-while still evaluates the condition, so a comma after a constraint
      // moves on to the next entry.
      continue;
    }
    expect_identifier("a column name");
    parse_type();
    parse_column_attributes(&defaults);
  } while (accept(TokenKind::Comma));
  expect(TokenKind::RParen);
}

// NOT NULL, DEFAULT expr, OPTIONS(..), COLLATE 'x', PRIMARY KEY NOT ENFORCED,
// REFERENCES t(c) NOT ENFORCED, after a column's or a struct field's type.
void Parser::parse_column_attributes(std::vector<Expr*>* defaults) {
  // Attributes may come in any order until none matches. With a null `defaults`, DEFAULT is not
  // matched: the loop ends and leaves it for the caller.
  while (!failed()) {
    if (at(Keyword::Not) && tok(1).is(Keyword::Null)) {
      advance();
      advance();
    } else if (at(Keyword::Default) && defaults != nullptr) {
      advance();
      defaults->push_back(parse_expr());
    } else if (at_word("options") && tok(1).is(TokenKind::LParen)) {
      parse_options();
    } else if (accept(Keyword::Collate)) {
      expect(TokenKind::String);
    } else if (at_word("primary") && at_word("key", 1)) {
      advance();
      advance();
      if (accept(Keyword::Not)) expect_word("enforced");
    } else if (accept_word("references")) {
      parse_path(PathMode::Table);
      parse_identifier_list();
      if (accept(Keyword::Not)) expect_word("enforced");
    } else {
      break;
    }
  }
}

// An optional column list with per-column OPTIONS comes first, then OPTIONS, PARTITION BY and
// CLUSTER BY in any order, and then a mandatory AS query; exprs holds the partitioning
// expressions.
void Parser::parse_create_view(Statement* s) {
  s->kind = StatementKind::CreateView;
  parse_if_not_exists();
  s->target = parse_target(false);
  if (at(TokenKind::LParen)) {
    DepthGuard guard(*this);
    advance();
    do {
      expect_identifier("a column name");
      if (at_word("options")) parse_options();
    } while (accept(TokenKind::Comma));
    expect(TokenKind::RParen);
  }
  std::vector<Expr*> exprs;
  while (!failed()) {
    if (at_word("options")) {
      parse_options();
    } else if (!accept_partitioning(exprs)) {
      break;
    }
  }
  expect(Keyword::As);
  s->query = parse_query();
  s->exprs = list(exprs);
}

// The tables that a SQL function's body reads are reported with its
// definition, the one place where they are written down. Table parameters
// (TABLE<..>, ANY TABLE) are kept: the body names them where tables stand.
void Parser::parse_create_function(Statement* s, bool table_function) {
  // A parameter is `name ANY TYPE`, `name ANY TABLE`, `name TABLE<..>` or `name type`, optionally
  // followed by NOT AGGREGATE. Only table-typed names go to table_parameters.
  parse_if_not_exists();
  parse_path(PathMode::Table);
  expect(TokenKind::LParen);
  std::vector<Identifier> tables;
  if (!at(TokenKind::RParen)) {
    do {
      Identifier name = expect_identifier("a parameter name");
      if (accept(Keyword::Any)) {
        if (accept_word("table"))
          tables.push_back(name);
        else
          expect_word("type");
      } else if (at_word("table") && tok(1).is(TokenKind::Less)) {
        advance();
        parse_type_parameters(true);  // TABLE<..> lists fields like STRUCT<..>
        tables.push_back(name);
      } else {
        parse_type();
      }
      if (accept(Keyword::Not)) expect_word("aggregate");
    } while (accept(TokenKind::Comma));
  }
  expect(TokenKind::RParen);
  s->table_parameters = list(tables);
  // RETURNS, LANGUAGE, [NOT] DETERMINISTIC, REMOTE WITH CONNECTION and OPTIONS may come in any
  // order.
  while (!failed()) {
    if (accept_word("returns")) {
      if (at_word("table") && tok(1).is(TokenKind::Less)) {
        advance();
        parse_type_parameters(true);
      } else {
        parse_type();
      }
    } else if (accept_word("language")) {
      expect_identifier("a language");
    } else if (at_word("deterministic") || (at(Keyword::Not) && at_word("deterministic", 1))) {
      accept(Keyword::Not);
      advance();
    } else if (accept_word("remote")) {
      expect(Keyword::With);
      expect_word("connection");
      parse_path(PathMode::Table);
    } else if (at_word("options")) {
      parse_options();
    } else {
      break;
    }
  }
  if (!accept(Keyword::As)) return;  // remote functions have no body
  // Only a table function's body may be a query. A scalar body starting with "(" goes to
  // parse_expr.
  if (table_function && (at_query_start() || at(TokenKind::LParen))) {
    s->query = parse_query();
    return;
  }
  // A string body is consumed and not stored; any other body is a SQL expression kept in exprs.
  if (!accept(TokenKind::String)) s->exprs = list(std::vector<Expr*>{parse_expr()});
  // A JavaScript function's OPTIONS may follow its code.
  if (at_word("options")) parse_options();
}

void Parser::parse_create_procedure() {
  parse_if_not_exists();
  parse_path(PathMode::Table);
  expect(TokenKind::LParen);
  if (!at(TokenKind::RParen)) {
    do {
      // IN is a keyword, while OUT and INOUT are plain words; all three are optional.
      if (!accept(Keyword::In)) {
        if (!accept_word("out")) accept_word("inout");
      }
      expect_identifier("a parameter name");
      if (accept(Keyword::Any)) {
        expect_word("type");
      } else {
        parse_type();
      }
    } while (accept(TokenKind::Comma));
  }
  expect(TokenKind::RParen);
  while (!failed()) {
    if (at_word("options")) {
      parse_options();
    } else if (!accept_with_connection()) {
      break;
    }
  }
  // A procedure in another language has a string body after `LANGUAGE x [OPTIONS] AS`.
  if (accept_word("language")) {
    expect_identifier("a language");
    if (at_word("options")) parse_options();
    expect(Keyword::As);
    expect(TokenKind::String);
    return;
  }
  // Defining a procedure runs nothing: its body is parsed but not reported.
  Statement ignored;
  // parse_begin requires BEGIN here. The Statement is local, so its body is dropped when this
  // method returns.
  parse_begin(&ignored);
}

void Parser::parse_create_model(Statement* s) {
  parse_if_not_exists();
  parse_path(PathMode::Table);
  while (!failed()) {
    // TRANSFORM lists select items; INPUT and OUTPUT list column names with types.
    if ((at_word("transform") || at_word("input") || at_word("output")) &&
        tok(1).is(TokenKind::LParen)) {
      bool transform = at_word("transform");
      advance();
      DepthGuard guard(*this);
      expect(TokenKind::LParen);
      do {
        if (transform) {
          parse_select_item();
        } else {
          expect_identifier("a column name");
          parse_type();
        }
      } while (accept(TokenKind::Comma));
      expect(TokenKind::RParen);
    } else if (accept_word("remote")) {
      expect(Keyword::With);
      expect_word("connection");
      if (!accept(Keyword::Default)) parse_path(PathMode::Table);
    } else if (at_word("options")) {
      parse_options();
    } else {
      break;
    }
  }
  if (!accept(Keyword::As)) return;
  // "(" followed by an identifier and AS marks the named-query form. A parenthesised query starts
  // with SELECT instead, so it falls through to parse_query.
  if (at(TokenKind::LParen) && at_identifier(1) && tok(2).is(Keyword::As)) {
    // AS (training_data AS (query), custom_holiday AS (query))
    advance();
    do {
      expect_identifier("a data name");
      expect(Keyword::As);
      expect(TokenKind::LParen);
      s->query = parse_query();
      expect(TokenKind::RParen);
    } while (accept(TokenKind::Comma));
    expect(TokenKind::RParen);
    return;
  }
  s->query = parse_query();
}

// --- DROP, ALTER ---

void Parser::parse_drop(Statement* s) {
  advance();  // DROP
  // DROP ALL ROW ACCESS POLICIES ON t.
  if (accept(Keyword::All)) {
    expect_word("row");
    expect_word("access");
    expect_word("policies");
    expect(Keyword::On);
    parse_path(PathMode::Table);
    return;
  }
  bool on_table = false;
  // ROW ACCESS POLICY and SEARCH or VECTOR INDEX name an object that lives on a table, which
  // follows ON.
  if (accept_word("row")) {
    expect_word("access");
    expect_word("policy");
    on_table = true;
  } else if (accept_word("search") || accept_word("vector")) {
    expect_word("index");
    on_table = true;
  } else {
    // At most one of EXTERNAL, MATERIALIZED and SNAPSHOT; AGGREGATE is tried only when none of
    // them matched.
    if (!accept_word("external") && !accept_word("materialized") && !accept_word("snapshot"))
      accept_word("aggregate");
    if (accept_word("table")) {
      // DROP TABLE FUNCTION.
      accept_word("function");
    } else if (!accept_word("view") && !accept_word("schema") && !accept_word("function") &&
               !accept_word("procedure") && !accept_word("model")) {
      fail_expected("TABLE, VIEW, SCHEMA, FUNCTION, PROCEDURE or MODEL");
    }
  }
  parse_if_exists();
  parse_path(PathMode::Table);
  if (on_table) {
    expect(Keyword::On);
    parse_path(PathMode::Table);
  }
  // Nothing is recorded on the statement for any DROP.
  if (!accept_word("cascade")) accept_word("restrict");
}

void Parser::parse_alter(Statement* s) {
  advance();  // ALTER
  if (accept_word("materialized")) {
    expect_word("view");
  } else if (!accept_word("table") && !accept_word("view") && !accept_word("schema")) {
    fail_expected("TABLE, VIEW or SCHEMA");
  }
  parse_if_exists();
  parse_path(PathMode::Table);
  // Actions are separated by commas, and none of them is recorded.
  do {
    parse_alter_action();
  } while (accept(TokenKind::Comma));
}

void Parser::parse_alter_action() {
  if (accept(Keyword::Set)) {
    if (at_word("options")) {
      parse_options();
    } else if (accept(Keyword::Default)) {
      expect(Keyword::Collate);
      expect(TokenKind::String);
    } else {
      fail_expected("OPTIONS or DEFAULT COLLATE");
    }
  } else if (accept_word("add")) {
    if (accept_word("column")) {
      parse_if_not_exists();
      expect_identifier("a column name");
      parse_type();
      // Column DEFAULT values are collected and then dropped.
      std::vector<Expr*> ignored;
      parse_column_attributes(&ignored);
    } else if (!parse_table_constraint()) {
      fail_expected("COLUMN, PRIMARY KEY, FOREIGN KEY or CONSTRAINT");
    }
  } else if (accept_word("drop")) {
    // DROP CONSTRAINT also reads its name through expect_identifier with the "a column name"
    // message.
    if (accept_word("column") || accept_word("constraint")) {
      parse_if_exists();
      expect_identifier("a column name");
    } else if (accept_word("primary")) {
      expect_word("key");
      parse_if_exists();
    } else {
      fail_expected("COLUMN, CONSTRAINT or PRIMARY KEY");
    }
  } else if (accept_word("rename")) {
    if (accept(Keyword::To)) {
      parse_path(PathMode::Table);
    } else {
      expect_word("column");
      parse_if_exists();
      expect_identifier("a column name");
      expect(Keyword::To);
      expect_identifier("a column name");
    }
  } else if (accept_word("alter")) {
    parse_alter_column();
  } else {
    fail_expected("an ALTER action");
  }
}

// ALTER COLUMN c SET OPTIONS(..) | SET DATA TYPE t | SET DEFAULT e |
// DROP DEFAULT | DROP NOT NULL
void Parser::parse_alter_column() {
  expect_word("column");
  parse_if_exists();
  expect_identifier("a column name");
  if (accept(Keyword::Set)) {
    if (at_word("options")) {
      parse_options();
    } else if (accept_word("data")) {
      expect_word("type");
      parse_type();
    } else if (accept(Keyword::Default)) {
      // The new default is parsed and dropped.
      parse_expr();
    } else {
      fail_expected("OPTIONS, DATA TYPE or DEFAULT");
    }
  } else if (accept_word("drop")) {
    if (accept(Keyword::Not)) {
      expect(Keyword::Null);
    } else {
      expect(Keyword::Default);
    }
  } else {
    fail_expected("SET or DROP");
  }
}

// --- script statements ---

void Parser::parse_if(Statement* s, bool from_else) {
  // In fragment mode (ELSE or ELSEIF first), no IF is consumed. Conditions go to exprs and all
  // branch bodies to a single body list: `IF a THEN x; ELSEIF b THEN y; ELSE z; END IF` gives
  // exprs [a, b] and body [x, y, z].
  std::vector<Expr*> conds;
  std::vector<Statement*> body;
  if (!from_else) {
    advance();  // IF
    conds.push_back(parse_expr());
    expect(Keyword::Then);
    body = parse_statement_list();
  }
  parse_if_rest(conds, body);
  s->exprs = list(conds);
  s->body = list(body);
}

void Parser::parse_if_rest(std::vector<Expr*>& conds, std::vector<Statement*>& body) {
  // Each ELSEIF adds a condition, and both ELSEIF and ELSE append their statements. The loop ends
  // at any other token before END IF.
  while (!failed()) {
    if (accept_word("elseif")) {
      conds.push_back(parse_expr());
      expect(Keyword::Then);
    } else if (!accept(Keyword::Else)) {
      break;
    }
    std::vector<Statement*> more = parse_statement_list();
    body.insert(body.end(), more.begin(), more.end());
  }
  parse_block_end("if");
}

void Parser::parse_case_statement(Statement* s, bool from_when) {
  // exprs holds the operand, if present, followed by each WHEN value. All branch bodies are joined
  // into one list, and fragment mode starts at WHEN.
  std::vector<Expr*> exprs;
  std::vector<Statement*> body;
  if (!from_when) {
    advance();  // CASE
    // CASE followed directly by WHEN is the searched form, with no operand.
    if (!at(Keyword::When)) exprs.push_back(parse_expr());
  }
  while (accept(Keyword::When)) {
    exprs.push_back(parse_expr());
    expect(Keyword::Then);
    std::vector<Statement*> more = parse_statement_list();
    body.insert(body.end(), more.begin(), more.end());
  }
  if (accept(Keyword::Else)) {
    std::vector<Statement*> more = parse_statement_list();
    body.insert(body.end(), more.begin(), more.end());
  }
  parse_block_end("case");
  s->exprs = list(exprs);
  s->body = list(body);
}

void Parser::parse_begin(Statement* s) {
  expect_word("begin");
  // BEGIN TRANSACTION, and a BEGIN followed by ";" or the end of the text, return at once with an
  // empty body.
  if (accept_word("transaction") || at(TokenKind::Semicolon) || at_end()) return;
  std::vector<Statement*> body = parse_statement_list();
  // Exception handler statements are appended to the same body as the block's statements.
  if (at_word("exception")) parse_exception_rest(body);
  // END may be missing when the splitter cut the block off.
  if (!at_end()) {
    expect(Keyword::End);
    if (at(TokenKind::Identifier)) advance();  // a label
  }
  s->body = list(body);
}

void Parser::parse_exception_rest(std::vector<Statement*>& body) {
  expect_word("exception");
  expect(Keyword::When);
  expect_word("error");
  expect(Keyword::Then);
  // Only the `WHEN ERROR THEN` handler form is accepted.
  std::vector<Statement*> more = parse_statement_list();
  body.insert(body.end(), more.begin(), more.end());
}

void Parser::parse_declare(Statement* s) {
  advance();
  do {
    // One or more names, parsed and dropped.
    expect_identifier("a variable name");
  } while (accept(TokenKind::Comma));
  // The type may be left out when DEFAULT is given: `DECLARE x DEFAULT 1`.
  if (!at(Keyword::Default)) parse_type();
  if (accept(Keyword::Default)) s->exprs = list(std::vector<Expr*>{parse_expr()});
}

void Parser::parse_set(Statement* s) {
  advance();  // SET
  // Accepts `SET (a, b) = expr`, a system variable, or a path. Targets are dropped, and only the
  // value goes to exprs.
  if (at(TokenKind::LParen)) {
    parse_identifier_list();
  } else if (!accept(TokenKind::SystemVariable)) {
    parse_path(PathMode::Expression);
  }
  expect(TokenKind::Equal);
  s->exprs = list(std::vector<Expr*>{parse_expr()});
}

void Parser::parse_call(Statement* s) {
  s->kind = StatementKind::Call;
  advance();
  s->routine = parse_path(PathMode::Table);
  expect(TokenKind::LParen);
  std::vector<Expr*> args;
  // An empty argument list, `CALL p()`, is allowed.
  if (!at(TokenKind::RParen)) {
    do {
      args.push_back(parse_expr());
    } while (accept(TokenKind::Comma));
  }
  expect(TokenKind::RParen);
  s->exprs = list(args);
}

void Parser::parse_export(Statement* s) {
  advance();  // EXPORT
  expect_word("data");
  // EXPORT DATA [WITH CONNECTION c] [OPTIONS (..)] AS query.
  accept_with_connection();
  if (at_word("options")) parse_options();
  expect(Keyword::As);
  s->query = parse_query();
}

// LOAD DATA {INTO | OVERWRITE [INTO]} [TEMP TABLE] t [(columns)]
//   [[OVERWRITE] PARTITIONS (c = v)] [PARTITION BY ..] [CLUSTER BY ..]
//   [OPTIONS (..)] FROM FILES (..) [WITH PARTITION COLUMNS [(columns)]]
//   [WITH CONNECTION c]
// The table is written from files: the statement reads no table.
void Parser::parse_load(Statement* s) {
  s->kind = StatementKind::LoadData;
  advance();  // LOAD
  expect_word("data");
  // OVERWRITE makes INTO optional; without it, INTO is required.
  if (!accept_word("overwrite")) {
    expect(Keyword::Into);
  } else {
    accept(Keyword::Into);
  }
  if (accept_word("temp") || accept_word("temporary")) expect_word("table");
  s->target = parse_target(false);
  std::vector<Expr*> exprs;
  // Column DEFAULT values end up in exprs.
  if (at(TokenKind::LParen)) parse_column_definitions(exprs);
  while (!failed()) {
    // OVERWRITE is consumed only when PARTITIONS follows it; the PARTITIONS expression goes to
    // exprs.
    if (at_word("partitions") || (at_word("overwrite") && at_word("partitions", 1))) {
      accept_word("overwrite");
      advance();  // PARTITIONS
      DepthGuard guard(*this);
      expect(TokenKind::LParen);
      exprs.push_back(parse_expr());
      expect(TokenKind::RParen);
    } else if (at_word("options")) {
      parse_options();
    } else if (!accept_partitioning(exprs)) {
      break;
    }
  }
  expect(Keyword::From);
  if (!at_word("files")) fail_expected("keyword FILES");
  // FILES (..) has the OPTIONS form, and parse_options steps over the FILES word itself.
  parse_options();
  // WITH PARTITION COLUMNS and WITH CONNECTION may come in either order, any number of times.
  while (accept_with_partition_columns() || accept_with_connection()) {
  }
  s->exprs = list(exprs);
}

// PARTITION BY expr, or CLUSTER BY expr, ..
bool Parser::accept_partitioning(std::vector<Expr*>& exprs) {
  // PARTITION BY takes one expression and CLUSTER BY a comma-separated list. When neither is
  // present, nothing is consumed and the result is false.
  if (accept(Keyword::Partition)) {
    expect(Keyword::By);
    exprs.push_back(parse_expr());
    return true;
  }
  if (!accept_word("cluster")) return false;
  expect(Keyword::By);
  do {
    exprs.push_back(parse_expr());
  } while (accept(TokenKind::Comma));
  return true;
}

// WITH CONNECTION {name | DEFAULT}
bool Parser::accept_with_connection() {
  // Both tokens are checked first, so WITH OFFSET or WITH PARTITION is left untouched.
  if (!at(Keyword::With) || !at_word("connection", 1)) return false;
  advance();
  advance();
  if (!accept(Keyword::Default)) parse_path(PathMode::Table);
  return true;
}

// WITH PARTITION COLUMNS [(columns)]
bool Parser::accept_with_partition_columns() {
  if (!at(Keyword::With) || !tok(1).is(Keyword::Partition)) return false;
  advance();
  advance();
  expect_word("columns");
  if (at(TokenKind::LParen)) {
    std::vector<Expr*> ignored;
    // The optional column list is parsed with types, and its DEFAULT values are dropped.
    parse_column_definitions(ignored);
  }
  return true;
}

}  // namespace zemlor::sql
