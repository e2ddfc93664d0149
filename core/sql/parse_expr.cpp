// Expressions, by the dialect's precedence from loosest to tightest:
//   OR; AND; NOT; comparisons, [NOT] IN/LIKE/BETWEEN, IS; |; ^; &; << >>;
//   + -; * / ||; unary + - ~; field access and subscripts.
// Binary levels loop; only parentheses, prefix operators and nested
// constructs recurse, each through a DepthGuard.
#include "core/sql/internal/parser.h"

namespace zemlor::sql {

// Called only once the construct's operands have been parsed, so range_from(begin) is taken with
// the parser already past them. Callers pass the begin of the construct's first token.
Expr* Parser::node(ExprKind kind, uint32_t begin, std::vector<Expr*> args) {
  Expr* e = make<Expr>();
  e->kind = kind;
  e->args = list(args);
  e->range = range_from(begin);
  return e;
}

Expr* Parser::binary(TokenKind op, Keyword kw, Expr* left, Expr* right) {
  // The node starts where its left operand starts, so in a + b + c both Binary nodes begin at a.
  Expr* e = node(ExprKind::Binary, left->range.begin, {left, right});
  e->op = op;
  e->op_keyword = kw;
  return e;
}

Expr* Parser::error_expr() {
  Expr* e = make<Expr>();
  e->kind = ExprKind::Error;
  e->range = {tok().begin, tok().begin};
  return e;
}

Expr* Parser::parse_expr() {
  DepthGuard guard(*this);
  // Once a failure has been recorded, a nested expression returns an Error node at once instead of
  // reading more tokens.
  if (failed()) return error_expr();
  return parse_or();
}

Expr* Parser::parse_or() {
  // OR and AND loop rather than recurse, folding to the left: a OR b OR c becomes (a OR b) OR c.
  Expr* left = parse_and();
  while (accept(Keyword::Or)) left = binary(TokenKind::Keyword, Keyword::Or, left, parse_and());
  return left;
}

Expr* Parser::parse_and() {
  Expr* left = parse_not();
  while (accept(Keyword::And)) left = binary(TokenKind::Keyword, Keyword::And, left, parse_not());
  return left;
}

Expr* Parser::parse_not() {
  // NOT sits above comparisons, so NOT a = b parses as NOT (a = b). Stacked NOTs recurse under the
  // guard.
  if (!at(Keyword::Not)) return parse_comparison();
  DepthGuard guard(*this);
  uint32_t begin = tok().begin;
  advance();
  Expr* operand = parse_not();
  Expr* e = node(ExprKind::Unary, begin, {operand});
  e->op = TokenKind::Keyword;
  e->op_keyword = Keyword::Not;
  return e;
}

// Each pass of the loop wraps the result so far, so comparisons chain leftwards. a = b = c becomes
// (a = b) = c, and a BETWEEN 1 AND 2 IS TRUE wraps the Between in an IsTest.
Expr* Parser::parse_comparison() {
  Expr* left = parse_bit_or();
  while (!failed()) {
    const Token& t = tok();
    // Read before any operator is consumed, so every node built in this pass starts at the left
    // operand.
    uint32_t begin = left->range.begin;
    switch (t.kind) {
      case TokenKind::Equal:
      case TokenKind::NotEqual:
      case TokenKind::Less:
      case TokenKind::LessEqual:
      case TokenKind::GreaterEqual: {
        TokenKind op = t.kind;
        advance();
        left = binary(op, Keyword::None, left, parse_bit_or());
        continue;
      }
      case TokenKind::Greater:
        // Two touching > tokens spell >>, which belongs to the shift level. Breaking here leaves
        // both unconsumed, and since no keyword follows, the loop ends.
        if (adjacent(1) && tok(1).is(TokenKind::Greater)) break;  // a shift, not ours
        advance();
        left = binary(TokenKind::Greater, Keyword::None, left, parse_bit_or());
        continue;
      default:
        break;
    }
    bool negated = false;
    // NOT is consumed only when IN, LIKE or BETWEEN comes next. Otherwise it stays for the caller
    // and the loop ends.
    if (at(Keyword::Not) && (tok(1).is(Keyword::In) || tok(1).is(Keyword::Like) ||
                             tok(1).is(Keyword::Between))) {
      advance();
      negated = true;
    }
    if (accept(Keyword::In)) {
      left = parse_in_rest(left, negated, begin);
    } else if (accept(Keyword::Like)) {
      left = parse_like_rest(left, negated, begin);
    } else if (accept(Keyword::Between)) {
      // Bounds are parsed at the bit-or level so the AND between them is not read as a logical
      // AND. x BETWEEN 1 AND 5 AND y gives Between(x, 1, 5), and parse_and then takes AND y.
      Expr* low = parse_bit_or();
      expect(Keyword::And);
      Expr* high = parse_bit_or();
      left = node(ExprKind::Between, begin, {left, low, high});
      left->negated = negated;
    } else if (!negated && accept(Keyword::Is)) {
      // IsTest keeps only the tested value for NULL, TRUE, FALSE and UNKNOWN, and adds the second
      // operand for DISTINCT FROM. Which constant was written is not stored; negated marks IS NOT.
      bool is_not = accept(Keyword::Not);
      std::vector<Expr*> args{left};
      if (accept(Keyword::Null) || accept(Keyword::True) || accept(Keyword::False) ||
          accept_word("unknown")) {
      } else if (accept(Keyword::Distinct)) {
        expect(Keyword::From);
        args.push_back(parse_bit_or());
      } else {
        fail_expected("NULL, TRUE, FALSE, UNKNOWN or DISTINCT FROM");
      }
      left = node(ExprKind::IsTest, begin, args);
      left->negated = is_not;
    } else {
      break;
    }
  }
  return left;
}

Expr* Parser::parse_in_rest(Expr* left, bool negated, uint32_t begin) {
  Expr* e;
  // IN UNNEST(arr) gives two args: the value and the array expression.
  if (accept(Keyword::Unnest)) {
    expect(TokenKind::LParen);
    Expr* array = parse_expr();
    expect(TokenKind::RParen);
    e = node(ExprKind::In, begin, {left, array});
  } else {
    // x IN (1, 2) gives args {x, 1, 2}. x IN (SELECT ..) gives args {x} with the query attached.
    std::vector<Expr*> items{left};
    Query* q = nullptr;
    expect(TokenKind::LParen);
    if (at_query_start()) {
      q = parse_query();
    } else {
      do {
        items.push_back(parse_expr());
      } while (accept(TokenKind::Comma));
    }
    expect(TokenKind::RParen);
    e = node(ExprKind::In, begin, items);
    e->query = q;
  }
  e->negated = negated;
  return e;
}

Expr* Parser::parse_like_rest(Expr* left, bool negated, uint32_t begin) {
  std::vector<Expr*> items{left};
  Query* q = nullptr;
  // ANY, SOME or ALL is accepted but not stored. Its operands take the same UNNEST, subquery or
  // list forms as IN.
  if (accept(Keyword::Any) || accept(Keyword::Some) || accept(Keyword::All)) {
    if (accept(Keyword::Unnest)) {
      expect(TokenKind::LParen);
      items.push_back(parse_expr());
      expect(TokenKind::RParen);
    } else {
      expect(TokenKind::LParen);
      if (at_query_start()) {
        q = parse_query();
      } else {
        do {
          items.push_back(parse_expr());
        } while (accept(TokenKind::Comma));
      }
      expect(TokenKind::RParen);
    }
  } else {
    // A plain pattern is parsed at the bit-or level, like the operands of comparison operators.
    items.push_back(parse_bit_or());
  }
  Expr* e = node(ExprKind::Like, begin, items);
  e->negated = negated;
  e->query = q;
  return e;
}

// One level of left-associative operators spelled by a single token.
Expr* Parser::parse_left_assoc(TokenKind op, Expr* (Parser::*operand)()) {
  // operand points at the member for the next tighter level, so a | b | c folds to (a | b) | c.
  Expr* left = (this->*operand)();
  while (accept(op)) left = binary(op, Keyword::None, left, (this->*operand)());
  return left;
}

Expr* Parser::parse_bit_or() { return parse_left_assoc(TokenKind::Pipe, &Parser::parse_bit_xor); }
Expr* Parser::parse_bit_xor() { return parse_left_assoc(TokenKind::Caret, &Parser::parse_bit_and); }
Expr* Parser::parse_bit_and() { return parse_left_assoc(TokenKind::Ampersand, &Parser::parse_shift); }

Expr* Parser::parse_shift() {
  Expr* left = parse_additive();
  while (!failed()) {
    if (accept(TokenKind::ShiftLeft)) {
      left = binary(TokenKind::ShiftLeft, Keyword::None, left, parse_additive());
    } else if (at(TokenKind::Greater) && adjacent(1) && tok(1).is(TokenKind::Greater)) {
      advance();
      advance();
      left = binary(TokenKind::ShiftRight, Keyword::None, left, parse_additive());
    } else {
      break;
    }
  }
  return left;
}

Expr* Parser::parse_additive() {
  Expr* left = parse_multiplicative();
  while (at(TokenKind::Plus) || at(TokenKind::Minus)) {
    TokenKind op = tok().kind;
    advance();
    left = binary(op, Keyword::None, left, parse_multiplicative());
  }
  return left;
}

Expr* Parser::parse_multiplicative() {
  Expr* left = parse_unary();
  // || binds exactly as tightly as * and / and folds left with them, so a || b * c groups as (a ||
  // b) * c.
  while (at(TokenKind::Star) || at(TokenKind::Slash) || at(TokenKind::Concat)) {
    TokenKind op = tok().kind;
    advance();
    left = binary(op, Keyword::None, left, parse_unary());
  }
  return left;
}

Expr* Parser::parse_unary() {
  // Prefix operators recurse, so - - x nests two Unary nodes. Anything else is a primary followed
  // by its postfixes, so -a[0] is -(a[0]).
  if (at(TokenKind::Minus) || at(TokenKind::Plus) || at(TokenKind::Tilde)) {
    DepthGuard guard(*this);
    uint32_t begin = tok().begin;
    TokenKind op = tok().kind;
    advance();
    Expr* operand = parse_unary();
    Expr* e = node(ExprKind::Unary, begin, {operand});
    e->op = op;
    return e;
  }
  return parse_postfix(parse_primary());
}

Expr* Parser::parse_postfix(Expr* base) {
  while (!failed()) {
    // Every subscript and field node begins at its base expression, so a.b[0] spans from a.
    uint32_t begin = base->range.begin;
    if (accept(TokenKind::LBracket)) {
      // OFFSET(n), SAFE_OFFSET(n), ORDINAL(n) and SAFE_ORDINAL(n) are unwrapped. The word and its
      // parenthesis are skipped and only n is kept as the index, so these forms and a bare a[n]
      // give the same node shape.
      bool positional = (at_word("offset") || at_word("safe_offset") || at_word("ordinal") ||
                         at_word("safe_ordinal")) &&
                        tok(1).is(TokenKind::LParen);
      Expr* index;
      if (positional) {
        advance();
        advance();
        index = parse_expr();
        expect(TokenKind::RParen);
      } else {
        index = parse_expr();
      }
      expect(TokenKind::RBracket);
      base = node(ExprKind::Subscript, begin, {base, index});
    } else if (at(TokenKind::Dot) && !tok(1).is(TokenKind::Star)) {
      advance();
      Identifier name = parse_path_part(false, "a field name");
      base = node(ExprKind::Field, begin, {base});
      base->name = name;
    } else {
      break;
    }
  }
  return base;
}

namespace {

bool is_typed_literal_word(std::string_view w) {
  for (std::string_view k : {"date", "datetime", "time", "timestamp", "json", "numeric",
                             "bignumeric", "decimal", "bigdecimal"})
    if (word_equals(w, k)) return true;
  return false;
}

// The date and time functions that need no parentheses: CURRENT_DATE is a
// call, never a column (a column of that name must be quoted). Every
// identifier of an expression is asked, so most leave at the length test.
bool is_bare_call_word(std::string_view w) {
  // The shortest accepted words, such as current_date, have 8 + 4 = 12 characters. Anything
  // shorter is rejected before any comparison.
  static constexpr std::string_view kPrefix = "current_";
  static constexpr std::string_view kRests[] = {"date", "datetime", "time", "timestamp"};
  if (w.size() < kPrefix.size() + 4 || !word_equals(w.substr(0, kPrefix.size()), kPrefix))
    return false;
  std::string_view rest = w.substr(kPrefix.size());
  for (std::string_view k : kRests)
    if (word_equals(rest, k)) return true;
  return false;
}

}  // namespace

Expr* Parser::parse_primary() {
  const Token& t = tok();
  uint32_t begin = t.begin;
  switch (t.kind) {
    case TokenKind::Integer:
    case TokenKind::Float:
    case TokenKind::Parameter:
    case TokenKind::SystemVariable: {
      // Query parameters and system variables both become Parameter nodes; the token kind is not
      // kept.
      ExprKind kind = (t.is(TokenKind::Parameter) || t.is(TokenKind::SystemVariable))
                          ? ExprKind::Parameter
                          : ExprKind::Literal;
      advance();
      // Literal and parameter nodes carry no value, only their source range.
      return node(kind, begin);
    }
    case TokenKind::String:
    case TokenKind::Bytes: {
      // Adjacent literals of one kind concatenate: 'abc' 'def'.
      TokenKind kind = t.kind;
      advance();
      while (at(kind)) advance();
      // One Literal node whose range spans every concatenated piece.
      return node(ExprKind::Literal, begin);
    }
    case TokenKind::LParen:
      return parse_paren_expr();
    case TokenKind::LBracket: {
      DepthGuard guard(*this);
      advance();
      std::vector<Expr*> items;
      if (!at(TokenKind::RBracket)) {
        do {
          items.push_back(parse_expr());
        } while (accept(TokenKind::Comma));
      }
      expect(TokenKind::RBracket);
      return node(ExprKind::Array, begin, items);
    }
    case TokenKind::Keyword:
      switch (t.keyword) {
        case Keyword::True:
        case Keyword::False:
        case Keyword::Null:
        case Keyword::Default:
          advance();
          // DEFAULT is taken as a literal alongside TRUE, FALSE and NULL.
          return node(ExprKind::Literal, begin);
        case Keyword::Array:
          return parse_array_expr();
        case Keyword::Struct:
          return parse_struct_expr();
        case Keyword::Case:
          return parse_case();
        case Keyword::Cast:
          return parse_cast();
        case Keyword::Extract:
          return parse_extract();
        case Keyword::Interval:
          return parse_interval();
        case Keyword::Exists:
          return parse_exists();
        case Keyword::Range:
          // RANGE<type> 'text' is a range literal. RANGE without < falls through and is accepted
          // only as a function name, as in RANGE(a, b).
          if (tok(1).is(TokenKind::Less)) {
            advance();
            parse_type_parameters(false);
            if (!at(TokenKind::String)) fail_expected("a range literal");
            advance();
            return node(ExprKind::Literal, begin);
          }
          [[fallthrough]];
        case Keyword::If:
        case Keyword::Left:
        case Keyword::Right:
        case Keyword::Collate:
        case Keyword::Grouping:
        case Keyword::Contains:
          // Reserved words that also name functions.
          if (tok(1).is(TokenKind::LParen)) {
            // These reserved words become a one-part function name built from the token's text and
            // range, then parse as an ordinary call.
            PathName* name = make<PathName>();
            Identifier id;
            id.name = text_of(t);
            id.range = t.range();
            name->parts = list(std::vector<Identifier>{id});
            name->range = t.range();
            advance();
            return parse_call(name, begin);
          }
          // A reserved word not followed by ( ends in the error at the bottom.
          break;
        default:
          break;
      }
      break;
    case TokenKind::Identifier:
      // The type word, its string and any adjacent strings form one Literal, as in NUMERIC '1.5'.
      if (tok(1).is(TokenKind::String) && is_typed_literal_word(text_of(t))) {
        advance();
        advance();
        while (at(TokenKind::String)) advance();
        return node(ExprKind::Literal, begin);
      }
      if (word_equals(text_of(t), "safe_cast") && tok(1).is(TokenKind::LParen)) return parse_cast();
      // A bare CURRENT_DATE is a call with no arguments. CURRENT_DATE() takes the normal call path
      // below, and CURRENT_DATE.x is read as a path.
      if (is_bare_call_word(text_of(t)) && !tok(1).is(TokenKind::LParen) &&
          !tok(1).is(TokenKind::Dot)) {
        // The node is made before the name is parsed, so its range is recomputed once the path has
        // been consumed.
        Expr* call = node(ExprKind::Call, begin);
        call->path = parse_path(PathMode::Expression);
        call->range = range_from(begin);
        return call;
      }
      [[fallthrough]];
    case TokenKind::QuotedIdentifier: {
      // Any other identifier, quoted or not, is a possibly dotted path. It becomes a call when (
      // follows.
      PathName* path = parse_path(PathMode::Expression);
      if (at(TokenKind::LParen)) return parse_call(path, begin);
      Expr* e = node(ExprKind::Path, begin);
      e->path = path;
      return e;
    }
    default:
      break;
  }
  fail_expected("an expression");
  return error_expr();
}

// ( expr ), ( a, b ) as a struct, or ( query ) as a scalar subquery; a
// parenthesised subquery may continue as a set operation:
// ((SELECT 1) UNION ALL (SELECT 2)).
Expr* Parser::parse_paren_expr() {
  DepthGuard guard(*this);
  uint32_t begin = tok().begin;
  expect(TokenKind::LParen);
  if (at_query_start()) {
    Query* q = parse_query();
    expect(TokenKind::RParen);
    Expr* e = node(ExprKind::Subquery, begin);
    e->query = q;
    return e;
  }
  Expr* inner = parse_expr();
  // When the inner expression came back as a subquery and a set operation follows, continue_query
  // extends that subquery's query and the result is wrapped again. This gives one Subquery for
  // ((SELECT 1) UNION ALL (SELECT 2)).
  if (inner->kind == ExprKind::Subquery && inner->query != nullptr && at_query_continuation()) {
    Query* q = continue_query(inner->query);
    expect(TokenKind::RParen);
    Expr* e = node(ExprKind::Subquery, begin);
    e->query = q;
    return e;
  }
  // Two or more comma-separated expressions form an anonymous Struct: (a, b) gives Struct{a, b}.
  if (at(TokenKind::Comma)) {
    std::vector<Expr*> items{inner};
    while (accept(TokenKind::Comma)) items.push_back(parse_expr());
    expect(TokenKind::RParen);
    return node(ExprKind::Struct, begin, items);
  }
  expect(TokenKind::RParen);
  // A single parenthesised expression returns the inner node itself with no wrapper, so its range
  // excludes the parentheses.
  return inner;
}

Expr* Parser::parse_call(PathName* name, uint32_t begin) {
  DepthGuard guard(*this);
  expect(TokenKind::LParen);
  // DISTINCT or ALL is consumed but not stored on the node.
  if (!accept(Keyword::Distinct)) accept(Keyword::All);
  std::vector<Expr*> args;
  std::vector<OrderItem> order;
  if (!at(TokenKind::RParen)) {
    do {
      args.push_back(parse_call_argument());
    } while (accept(TokenKind::Comma));
    // IGNORE NULLS and RESPECT NULLS are accepted and dropped.
    if (accept(Keyword::Ignore) || accept(Keyword::Respect)) expect(Keyword::Nulls);
    // The HAVING MAX/MIN expression and the LIMIT value are appended to args after the ordinary
    // arguments.
    if (accept(Keyword::Having)) {
      if (!accept_word("max")) expect_word("min");
      args.push_back(parse_expr());
    }
    if (accept(Keyword::Order)) {
      expect(Keyword::By);
      order = parse_order_items();
    }
    if (accept(Keyword::Limit)) args.push_back(parse_expr());
  }
  expect(TokenKind::RParen);
  Expr* call = node(ExprKind::Call, begin, args);
  call->path = name;
  call->order_by = list(order);
  // Only args and the name are inspected, so it can run before OVER is read.
  mark_date_part_argument(call);
  if (accept(Keyword::Over)) call->window = parse_window();
  // Recomputed so the range also covers the OVER clause; the range set by node ended at the
  // closing parenthesis.
  call->range = range_from(begin);
  return call;
}

Expr* Parser::parse_call_argument() {
  uint32_t begin = tok().begin;
  if (accept(TokenKind::Star)) return node(ExprKind::Star, begin);
  // TABLE name becomes a TableArg holding the table path. When no identifier follows, table is
  // parsed as an ordinary expression instead.
  if (at_word("table") && at_identifier(1)) {
    advance();
    Expr* e = node(ExprKind::TableArg, begin);
    e->path = parse_path(PathMode::Table);
    e->range = range_from(begin);
    return e;
  }
  // MODEL and CONNECTION names are parsed as table paths and discarded; only a Literal with the
  // argument's range remains.
  if ((at_word("model") || at_word("connection")) && at_identifier(1)) {
    advance();
    parse_path(PathMode::Table);
    return node(ExprKind::Literal, begin);
  }
  // For a named argument, name => value, the name and arrow are skipped and only the value is
  // kept.
  if (at(TokenKind::Identifier) && tok(1).is(TokenKind::Arrow)) {
    advance();
    advance();
  }
  return parse_expr();
}

// The date part arguments of the date and time functions are names, not
// columns: DATE_TRUNC(d, MONTH), DATE_DIFF(a, b, WEEK(MONDAY)).
void Parser::mark_date_part_argument(Expr* call) {
  const List<Identifier>& parts = call->path->parts;
  if (parts.empty()) return;
  // Only the last part of the name is tested, so a qualified function name matches as well.
  std::string_view fn = parts[parts.size() - 1].name;
  size_t index;
  // The size tests require at least one character before the suffix. DATE_TRUNC (10 > 6) marks
  // args[1], DATE_DIFF (9 > 5) marks args[2], and LAST_DAY marks args[1].
  if (fn.size() > 6 && word_equals(fn.substr(fn.size() - 6), "_trunc")) {
    index = 1;
  } else if (fn.size() > 5 && word_equals(fn.substr(fn.size() - 5), "_diff")) {
    index = 2;
  } else if (word_equals(fn, "last_day")) {
    index = 1;
  } else {
    return;
  }
  // A call with too few arguments is left untouched.
  if (index >= call->args.size()) return;
  Expr* arg = call->args[index];
  // Only an unquoted one-part name counts as a date part; a quoted or dotted one stays a column
  // path.
  bool bare_name = arg->kind == ExprKind::Path && arg->path->parts.size() == 1 &&
                   !arg->path->parts[0].quoted;
  // WEEK(MONDAY) qualifies as a one-part call without OVER, while its own argument MONDAY stays a
  // Path.
  bool week_call = arg->kind == ExprKind::Call && arg->path->parts.size() == 1 && !arg->window;
  if (bare_name || week_call) arg->kind = ExprKind::DatePart;
}

Window* Parser::parse_window() {
  Window* window = make<Window>();
  // OVER w names a window without parentheses. Inside parentheses, a leading identifier is the
  // base window that the following clauses refine.
  if (at_identifier()) {
    window->base = take_identifier();
    return window;
  }
  DepthGuard guard(*this);
  expect(TokenKind::LParen);
  if (at_identifier()) window->base = take_identifier();
  if (accept(Keyword::Partition)) {
    expect(Keyword::By);
    std::vector<Expr*> items;
    do {
      items.push_back(parse_expr());
    } while (accept(TokenKind::Comma));
    window->partition_by = list(items);
  }
  if (accept(Keyword::Order)) {
    expect(Keyword::By);
    window->order_by = list(parse_order_items());
  }
  if (at(Keyword::Rows) || at(Keyword::Range)) {
    std::vector<Expr*> bounds;
    parse_frame(bounds);
    window->frame_bounds = list(bounds);
  }
  expect(TokenKind::RParen);
  return window;
}

void Parser::parse_frame(std::vector<Expr*>& bounds) {
  advance();  // ROWS or RANGE
  // Only numeric offsets are stored; UNBOUNDED and CURRENT ROW push nothing. ROWS BETWEEN 2
  // PRECEDING AND CURRENT ROW leaves bounds = {2}, and the direction is not kept.
  auto bound = [&] {
    if (accept(Keyword::Unbounded)) {
      if (!accept(Keyword::Preceding)) expect(Keyword::Following);
    } else if (accept(Keyword::Current)) {
      expect_word("row");
    } else {
      // The offset is parsed at the bit-or level so BETWEEN's AND is not swallowed.
      bounds.push_back(parse_bit_or());
      if (!accept(Keyword::Preceding)) expect(Keyword::Following);
    }
  };
  if (accept(Keyword::Between)) {
    bound();
    expect(Keyword::And);
    bound();
  } else {
    bound();
  }
}

std::vector<OrderItem> Parser::parse_order_items() {
  std::vector<OrderItem> items;
  do {
    OrderItem item;
    item.expr = parse_expr();
    if (accept(Keyword::Collate)) {
      // The collation string is checked but not kept.
      if (!accept(TokenKind::String)) fail_expected("a collation name");
    }
    item.descending = parse_sort_direction();
    items.push_back(item);
  } while (accept(TokenKind::Comma));
  return items;
}

// [ASC | DESC] [NULLS {FIRST | LAST}]; true for DESC.
bool Parser::parse_sort_direction() {
  bool descending = accept(Keyword::Desc);
  if (!descending) accept(Keyword::Asc);
  if (accept(Keyword::Nulls)) {
    // NULLS FIRST or LAST is consumed; only the ASC/DESC choice is returned.
    if (!accept_word("first")) expect_word("last");
  }
  return descending;
}

Expr* Parser::parse_case() {
  DepthGuard guard(*this);
  uint32_t begin = tok().begin;
  advance();
  std::vector<Expr*> args;
  // args holds the optional CASE operand, then alternating WHEN and THEN values, then the ELSE
  // value. CASE x WHEN 1 THEN 'a' ELSE 'b' END gives {x, 1, 'a', 'b'}.
  if (!at(Keyword::When)) args.push_back(parse_expr());
  if (!at(Keyword::When)) fail_expected("keyword WHEN");
  while (accept(Keyword::When)) {
    args.push_back(parse_expr());
    expect(Keyword::Then);
    args.push_back(parse_expr());
  }
  if (accept(Keyword::Else)) args.push_back(parse_expr());
  expect(Keyword::End);
  return node(ExprKind::Case, begin, args);
}

Expr* Parser::parse_cast() {
  DepthGuard guard(*this);
  uint32_t begin = tok().begin;
  // CAST and SAFE_CAST build the same Cast node; which one was written is not stored.
  advance();  // CAST or SAFE_CAST
  expect(TokenKind::LParen);
  std::vector<Expr*> args{parse_expr()};
  expect(Keyword::As);
  // The target type is checked for syntax but not kept. args holds the value, then the FORMAT
  // expression and its optional zone.
  parse_type();
  if (accept_word("format")) {
    args.push_back(parse_expr());
    parse_optional_time_zone(args);
  }
  expect(TokenKind::RParen);
  return node(ExprKind::Cast, begin, args);
}

Expr* Parser::parse_extract() {
  DepthGuard guard(*this);
  uint32_t begin = tok().begin;
  advance();
  expect(TokenKind::LParen);
  // The date part, and an optional weekday as in WEEK(SUNDAY), are checked and dropped. args holds
  // the source and the optional time zone.
  expect_identifier("a date part");
  if (accept(TokenKind::LParen)) {
    expect_identifier("a weekday");
    expect(TokenKind::RParen);
  }
  expect(Keyword::From);
  std::vector<Expr*> args{parse_expr()};
  parse_optional_time_zone(args);
  expect(TokenKind::RParen);
  return node(ExprKind::Extract, begin, args);
}

void Parser::parse_optional_time_zone(std::vector<Expr*>& args) {
  // AT TIME ZONE appends its zone as the last argument.
  if (!accept(Keyword::At)) return;
  expect_word("time");
  expect_word("zone");
  args.push_back(parse_expr());
}

Expr* Parser::parse_interval() {
  DepthGuard guard(*this);
  uint32_t begin = tok().begin;
  advance();
  // The value is parsed at the unary level so it stops before the date part name, as in INTERVAL
  // -3 DAY.
  Expr* value = parse_unary();
  expect_identifier("a date part");
  // A two-part form such as YEAR TO MONTH is accepted, but neither part is stored.
  if (accept(Keyword::To)) expect_identifier("a date part");
  return node(ExprKind::Interval, begin, {value});
}

Expr* Parser::parse_array_expr() {
  DepthGuard guard(*this);
  uint32_t begin = tok().begin;
  advance();
  // ARRAY(query) yields a Subquery node, not an Array.
  if (accept(TokenKind::LParen)) {
    Query* q = parse_query();
    expect(TokenKind::RParen);
    Expr* e = node(ExprKind::Subquery, begin);
    e->query = q;
    return e;
  }
  // The ARRAY<T> element type is checked and dropped; items are the bracket contents, possibly
  // none.
  if (at(TokenKind::Less)) parse_type_parameters(false);
  expect(TokenKind::LBracket);
  std::vector<Expr*> items;
  if (!at(TokenKind::RBracket)) {
    do {
      items.push_back(parse_expr());
    } while (accept(TokenKind::Comma));
  }
  expect(TokenKind::RBracket);
  return node(ExprKind::Array, begin, items);
}

Expr* Parser::parse_struct_expr() {
  DepthGuard guard(*this);
  uint32_t begin = tok().begin;
  advance();
  // Field types and AS names are checked, but only the values are kept as items.
  if (at(TokenKind::Less)) parse_type_parameters(true);
  expect(TokenKind::LParen);
  std::vector<Expr*> items;
  if (!at(TokenKind::RParen)) {
    do {
      items.push_back(parse_expr());
      if (accept(Keyword::As)) expect_identifier("a field name");
    } while (accept(TokenKind::Comma));
  }
  expect(TokenKind::RParen);
  return node(ExprKind::Struct, begin, items);
}

Expr* Parser::parse_exists() {
  DepthGuard guard(*this);
  uint32_t begin = tok().begin;
  advance();
  expect(TokenKind::LParen);
  Query* q = parse_query();
  expect(TokenKind::RParen);
  Expr* e = node(ExprKind::Exists, begin);
  e->query = q;
  return e;
}

// --- types ---

bool Parser::at_type_start(size_t ahead) const {
  // A type starts with a possibly quoted name or with one of the keywords that take type
  // parameters.
  const Token& t = tok(ahead);
  return t.is(TokenKind::Identifier) || t.is(TokenKind::QuotedIdentifier) ||
         t.is(Keyword::Array) || t.is(Keyword::Struct) || t.is(Keyword::Range) ||
         t.is(Keyword::Interval);
}

// < type > for ARRAY and RANGE; < [name] type, ... > for STRUCT and TABLE
// (`fields`). The keyword before it is already consumed.
void Parser::parse_type_parameters(bool fields) {
  DepthGuard guard(*this);
  expect(TokenKind::Less);
  if (fields) {
    if (!at(TokenKind::Greater)) {
      do {
        // This tells a field name from a type. In STRUCT<x INT64>, x is followed by a type start
        // and is skipped as a name. In STRUCT<INT64>, the identifier is followed by >, so it is
        // the type.
        if (at_identifier() && at_type_start(1)) advance();  // the field name
        parse_type();
        parse_column_attributes(nullptr);
      } while (accept(TokenKind::Comma));
    }
  } else {
    parse_type();
  }
  // Nested closers such as ARRAY<ARRAY<INT64>> work because >> arrives as two Greater tokens, the
  // same form parse_shift relies on.
  expect(TokenKind::Greater);
}

void Parser::parse_type() {
  DepthGuard guard(*this);
  // Only syntax is checked; nothing is built or returned for the type.
  if (accept(Keyword::Struct)) {
    parse_type_parameters(true);
    return;
  }
  if (accept(Keyword::Array) || accept(Keyword::Range)) {
    parse_type_parameters(false);
    return;
  }
  if (accept(Keyword::Interval)) return;
  if (!at_identifier()) {
    fail_expected("a type");
    return;
  }
  // A named type may be dotted. Its parenthesised parameters are each parsed as an expression and
  // discarded.
  parse_path(PathMode::Expression);
  if (accept(TokenKind::LParen)) {
    // STRING(10), NUMERIC(10, 2), BIGNUMERIC(76, 38)
    do {
      parse_expr();
    } while (accept(TokenKind::Comma));
    expect(TokenKind::RParen);
  }
}

}  // namespace zemlor::sql
