// Token access, failures and names; the grammar itself is in
// parse_statement.cpp, parse_query.cpp and parse_expr.cpp.
#include "core/sql/internal/parser.h"

#include "core/sql/internal/lexer.h"

namespace zemlor::sql {

// Each guard raises the parser's depth by one. Once the depth passes max_depth, a failure is
// recorded, but only if none is recorded yet, so the earliest error survives. For example, with
// max_depth 2 the third guard alive at once records the failure.
DepthGuard::DepthGuard(Parser& p) : parser_(p) {
  if (++parser_.depth_ > parser_.limits_.max_depth && !parser_.failed())
    parser_.fail("SQL nesting exceeds the parser's depth limit of " +
                 std::to_string(parser_.limits_.max_depth));
}

Parser::Parser(std::string_view text, std::vector<Token> tokens, Arena& arena, const Limits& limits)
    : text_(text), tokens_(std::move(tokens)), arena_(arena), limits_(limits) {
  // This makes sure the token list always ends with an End token. fail() depends on that when it
  // moves pos_ to the last token. The added End token is empty and sits at the end of the text.
  if (tokens_.empty() || !tokens_.back().is(TokenKind::End)) {
    uint32_t end = static_cast<uint32_t>(text.size());
    tokens_.push_back(Token{TokenKind::End, Keyword::None, end, end});
  }
}

// --- tokens ---

bool Parser::at_word(std::string_view lower, size_t ahead) const {
  const Token& t = tok(ahead);
  // Only unquoted identifiers can match, so a quoted name spelled like a contextual word is never
  // read as that word.
  return t.is(TokenKind::Identifier) && word_equals(text_of(t), lower);
}

bool Parser::at_identifier(size_t ahead) const {
  const Token& t = tok(ahead);
  return t.is(TokenKind::Identifier) || t.is(TokenKind::QuotedIdentifier);
}

// The token is consumed only when it matches, and the result tells the caller whether that
// happened, so optional syntax can be tried without undoing anything.
bool Parser::accept(TokenKind k) {
  if (!at(k)) return false;
  advance();
  return true;
}

bool Parser::accept(Keyword k) {
  if (!at(k)) return false;
  advance();
  return true;
}

bool Parser::accept_word(std::string_view lower) {
  if (!at_word(lower)) return false;
  advance();
  return true;
}

namespace {

std::string_view token_kind_spelling(TokenKind k) {
  switch (k) {
    case TokenKind::End: return "end of input";
    case TokenKind::Identifier:
    case TokenKind::QuotedIdentifier: return "an identifier";
    case TokenKind::Keyword: return "a keyword";
    case TokenKind::String: return "a string literal";
    case TokenKind::Bytes: return "a bytes literal";
    case TokenKind::Integer: return "an integer";
    case TokenKind::Float: return "a number";
    case TokenKind::Parameter: return "a query parameter";
    case TokenKind::SystemVariable: return "a system variable";
    case TokenKind::LParen: return "'('";
    case TokenKind::RParen: return "')'";
    case TokenKind::LBracket: return "'['";
    case TokenKind::RBracket: return "']'";
    case TokenKind::Comma: return "','";
    case TokenKind::Dot: return "'.'";
    case TokenKind::Semicolon: return "';'";
    case TokenKind::Colon: return "':'";
    case TokenKind::Plus: return "'+'";
    case TokenKind::Minus: return "'-'";
    case TokenKind::Star: return "'*'";
    case TokenKind::Slash: return "'/'";
    case TokenKind::Concat: return "'||'";
    case TokenKind::Equal: return "'='";
    case TokenKind::NotEqual: return "'!='";
    case TokenKind::Less: return "'<'";
    case TokenKind::LessEqual: return "'<='";
    case TokenKind::Greater: return "'>'";
    case TokenKind::GreaterEqual: return "'>='";
    case TokenKind::ShiftLeft: return "'<<'";
    case TokenKind::ShiftRight: return "'>>'";
    case TokenKind::Ampersand: return "'&'";
    case TokenKind::Pipe: return "'|'";
    case TokenKind::PipeOperator: return "'|>'";
    case TokenKind::Caret: return "'^'";
    case TokenKind::Tilde: return "'~'";
    case TokenKind::Arrow: return "'=>'";
  }
  // This is reached only for a value outside the listed enumerators, since every case above
  // returns.
  return "a token";
}

}  // namespace

void Parser::expect(TokenKind k) {
  // On a mismatch nothing is consumed. The message names the expected token kind and what was
  // found instead.
  if (!accept(k)) fail_expected(token_kind_spelling(k));
}

void Parser::expect(Keyword k) {
  if (accept(k)) return;
  std::string what = "keyword ";
  what += keyword_spelling(k);
  fail_expected(what);
}

void Parser::expect_word(std::string_view lower) {
  if (accept_word(lower)) return;
  std::string what = "keyword ";
  // ASCII lowercase letters are shifted to uppercase for the message, so "qualify" is reported as
  // "keyword QUALIFY".
  for (char c : lower) what += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  fail_expected(what);
}

bool Parser::adjacent(size_t ahead) const {
  // This is true when the token starts exactly where the one before it ends, with no space or
  // comment between them. The first token has no predecessor here, and End never counts even when
  // it touches the last token.
  return ahead > 0 && tok(ahead).begin == tok(ahead - 1).end && !tok(ahead).is(TokenKind::End);
}

// --- failures ---

std::string Parser::describe(const Token& t) const {
  // Token text longer than 40 bytes is cut and followed by "...", so a huge identifier or number
  // cannot swell the message.
  constexpr size_t kShown = 40;
  switch (t.kind) {
    case TokenKind::End:
      return "end of input";
    case TokenKind::Keyword:
      return "keyword " + std::string(keyword_spelling(t.keyword));
    case TokenKind::Identifier:
    case TokenKind::QuotedIdentifier:
    case TokenKind::Integer:
    case TokenKind::Float:
    case TokenKind::Parameter:
    case TokenKind::SystemVariable: {
      std::string_view text = text_of(t);
      // Integers and floats are labelled "number", parameters and system variables "parameter",
      // and anything else "identifier". Quoted identifiers are shown with their quotes, since this
      // is the raw source text.
      std::string out = t.kind == TokenKind::Integer || t.kind == TokenKind::Float ? "number "
                        : t.kind == TokenKind::Parameter || t.kind == TokenKind::SystemVariable
                            ? "parameter "
                            : "identifier ";
      out += text.substr(0, kShown);
      if (text.size() > kShown) out += "...";
      return out;
    }
    default:
      return std::string(token_kind_spelling(t.kind));
  }
}

// Only the first message is kept. Jumping to the End token makes every later at() or accept() see
// end of input, so the grammar's loops stop and unwind without more checks.
void Parser::fail(const std::string& message) {
  if (error_.empty()) error_ = message;
  pos_ = tokens_.size() - 1;
}

void Parser::fail_expected(std::string_view what) {
  // After a failure the position is already End, so a second report would wrongly say "found end
  // of input". It is skipped.
  if (failed()) return;
  const Token& t = tok();
  std::string message = "syntax error at " + describe_position(text_, t.begin) + ": expected ";
  message += what;
  message += ", found ";
  message += describe(t);
  fail(message);
}

void Parser::check_nodes() {
  // The arena's node count is checked against max_nodes, and only the first failure is recorded.
  if (arena_.nodes() > limits_.max_nodes && !failed())
    fail("SQL exceeds the parser's limit of " + std::to_string(limits_.max_nodes) +
         " syntax nodes");
}

// --- names ---

Identifier Parser::take_identifier() {
  const Token& t = tok();
  Identifier id;
  id.range = t.range();
  if (t.is(TokenKind::QuotedIdentifier)) {
    std::string_view raw = text_of(t);
    id.quoted = true;
    // A name with no backslash is a view of the source without its surrounding quote characters. A
    // name with escapes is decoded and copied into the arena, so the stored view points at arena
    // text.
    if (raw.find('\\') == std::string_view::npos)
      id.name = raw.substr(1, raw.size() - 2);
    else
      id.name = arena_.copy_text(decode_quoted_identifier(raw));
  } else {
    id.name = text_of(t);
  }
  advance();
  return id;
}

Identifier Parser::expect_identifier(std::string_view what) {
  if (at_identifier()) return take_identifier();
  fail_expected(what);
  // After failing, an empty Identifier is returned so callers can carry on until the failure
  // unwinds them.
  return {};
}

Identifier Parser::parse_optional_alias(bool in_from_clause) {
  // After AS a name is required. A quoted identifier is always taken as an alias, a keyword never
  // is, and an unquoted word is an alias unless it opens PIVOT or UNPIVOT.
  if (accept(Keyword::As)) return expect_identifier("an alias");
  if (at(TokenKind::QuotedIdentifier)) return take_identifier();
  if (!at(TokenKind::Identifier)) return {};
  if (in_from_clause) {
    // PIVOT and UNPIVOT are not reserved; they start a clause, not an alias,
    // when their operator list follows.
    bool pivot = at_word("pivot") && tok(1).is(TokenKind::LParen);
    // UNPIVOT starts a clause when it is followed by '(', by the unreserved word INCLUDE, or by
    // the EXCLUDE keyword.
    bool unpivot = at_word("unpivot") && (tok(1).is(TokenKind::LParen) || at_word("include", 1) ||
                                          tok(1).is(Keyword::Exclude));
    if (pivot || unpivot) return {};
  }
  return take_identifier();
}

// One part of a dotted name. Unquoted project names may hold dashes
// (my-project-123.dataset.table), and parts after a dot may start with digits
// (dataset.2024_sales, t.1a) or be reserved words (t.from, s.end): such a part
// is a run of adjacent tokens, taken as the source text it spans.
Identifier Parser::parse_path_part(bool first, std::string_view what) {
  auto glue = [&](const Token& t) {
    return t.is(TokenKind::Identifier) || t.is(TokenKind::Keyword) || t.is(TokenKind::Integer) ||
           t.is(TokenKind::Float);
  };
  const Token& head = tok();
  // Only the first part must begin with a plain identifier. Later parts may begin with a keyword
  // or a number. A quoted start, or any other token, falls through to expect_identifier.
  bool starts_run = first ? head.is(TokenKind::Identifier) : glue(head);
  if (!starts_run) return expect_identifier(what);
  size_t n = 1;
  while (true) {
    // Trace of "my-project-123.dataset": my, then an adjacent '-' and project gives n=3, then '-'
    // and 123 gives n=5, then the Dot stops the run. The part is "my-project-123".
    if (adjacent(n) && glue(tok(n))) {
      ++n;
    } else if (first && adjacent(n) && tok(n).is(TokenKind::Minus) && adjacent(n + 1) &&
               glue(tok(n + 1))) {
      n += 2;
    } else {
      break;
    }
  }
  // A lone plain identifier gives the same result through take_identifier. A run of several tokens
  // becomes an unquoted slice of the source covering every token in it.
  if (n == 1 && head.is(TokenKind::Identifier)) return take_identifier();
  Identifier id;
  id.range = {head.begin, tok(n - 1).end};
  id.name = text_.substr(head.begin, tok(n - 1).end - head.begin);
  for (size_t i = 0; i < n; ++i) advance();
  return id;
}

bool Parser::at_name_after_dot() const {
  if (!at(TokenKind::Dot)) return false;
  const Token& next = tok(1);
  // A quoted identifier also counts here, because parse_path_part accepts it through
  // expect_identifier.
  return next.is(TokenKind::Identifier) || next.is(TokenKind::QuotedIdentifier) ||
         next.is(TokenKind::Keyword) || next.is(TokenKind::Integer) || next.is(TokenKind::Float);
}

// Table mode lets the first part be a dashed run. The other mode needs a plain or quoted
// identifier first.
PathName* Parser::parse_path(PathMode mode) {
  std::vector<Identifier> parts;
  uint32_t begin = tok().begin;
  if (mode == PathMode::Table)
    parts.push_back(parse_path_part(true, "a table name"));
  else
    parts.push_back(expect_identifier());
  // The loop stops on failure, because fail() has moved the position to End.
  while (!failed() && at_name_after_dot()) {
    advance();
    parts.push_back(parse_path_part(false, "a name"));
  }
  PathName* path = make<PathName>();
  path->parts = list(parts);
  path->range = range_from(begin);
  return path;
}

List<Identifier> Parser::parse_identifier_list_kept() {
  std::vector<Identifier> ids;
  expect(TokenKind::LParen);
  // An empty "()" is accepted. A trailing comma fails, because a name is then required.
  if (!at(TokenKind::RParen)) {
    do {
      ids.push_back(expect_identifier("a column name"));
    } while (accept(TokenKind::Comma));
  }
  expect(TokenKind::RParen);
  return list(ids);
}

// The names are parsed for syntax only, and the list is thrown away.
void Parser::parse_identifier_list() { parse_identifier_list_kept(); }

// --- entry points ---

Script* Parser::parse_script() {
  std::vector<Statement*> statements;
  while (!failed()) {
    // Empty statements are skipped, so ";;SELECT 1;;" gives a single statement.
    while (accept(TokenKind::Semicolon)) {
    }
    if (at_end()) break;
    statements.push_back(parse_statement());
    // The last statement needs no semicolon, but statements before it must be separated by one.
    // The script is returned even after a failure, so callers check failed().
    if (at_end()) break;
    if (!accept(TokenKind::Semicolon)) fail_expected("';' or end of input");
  }
  Script* script = make<Script>();
  script->statements = list(statements);
  return script;
}

Query* Parser::parse_single_query() {
  // This is checked before parse_query so that text which is not a query is reported as "expected
  // a query". A fresh Query is returned so the result is never null.
  if (!at_query_start() && !at(TokenKind::LParen)) {
    fail_expected("a query");
    return make<Query>();
  }
  Query* q = parse_query();
  // One trailing semicolon is allowed. Anything after it is an error.
  accept(TokenKind::Semicolon);
  if (!at_end()) fail_expected("end of input after the query");
  return q;
}

}  // namespace zemlor::sql
