// Queries: WITH, set operations, SELECT and its clauses, FROM items and joins;
// the steps of pipe syntax are in parse_pipe.cpp.
#include "core/sql/internal/parser.h"

namespace zemlor::sql {

// Parses an optional WITH, then a first query term, and folds any set operators onto it. Only then
// does finish_query attach ORDER BY, LIMIT, pipe steps and the WITH clause, so they apply to the
// whole set operation and not to its last operand. The begin offset is read before WITH, so the
// final range covers the WITH keyword too.
Query* Parser::parse_query() {
  // Held for the whole call, so each query that nests through here (a CTE body, a parenthesised
  // term) sits inside one more guard.
  DepthGuard guard(*this);
  uint32_t begin = tok().begin;
  WithClause* with = at(Keyword::With) ? parse_with() : nullptr;
  return finish_query(parse_set_rest(parse_query_term()), with, begin);
}

// A parenthesised query already parsed (as an expression or a FROM item)
// turns out to be the first operand of a set operation, to carry ORDER BY
// or LIMIT of an enclosing query, or to feed pipe steps.
Query* Parser::continue_query(Query* first) {
  // The already-parsed query becomes the left operand of the fold. For example, `(SELECT 1) UNION
  // ALL (SELECT 2) ORDER BY 1` gives a set operation whose ORDER BY sits on the whole, and whose
  // range starts at the first operand.
  Query* body = parse_set_rest(first);
  // No WITH is passed: a WITH written inside the parentheses already belongs to `first`.
  return finish_query(body, nullptr, first->range.begin);
}

// True at every token that continue_query can consume. parse_paren_from uses it to tell a bare
// parenthesised subquery that goes on (UNION, ORDER BY, LIMIT, |>) from one that starts a join.
bool Parser::at_query_continuation() const {
  return at_set_operator() || at(Keyword::Order) || at(Keyword::Limit) ||
         at(TokenKind::PipeOperator);
}

// ORDER BY, LIMIT and pipe steps after a query body; a WITH clause covers
// them all.
Query* Parser::finish_query(Query* body, WithClause* with, uint32_t begin) {
  // ORDER BY and LIMIT are taken before pipe steps, so in `.. ORDER BY x |> WHERE y` the pipe
  // steps work on the ordered query.
  Query* q = finish_clauses(body, begin);
  if (at(TokenKind::PipeOperator)) q = parse_pipe_steps(q, begin);
  if (!with) return q;
  // A node holds one WITH. When the body already has its own, as in `WITH a AS (..) (WITH b AS
  // (..) SELECT ..)`, the outer WITH goes on a Nested wrapper instead of overwriting the inner
  // one.
  if (q->with) q = nested(q);
  q->with = with;
  // The range is widened back to `begin`, which for parse_query is the WITH keyword.
  q->range = range_from(begin);
  return q;
}

// Collects an optional ORDER BY and an optional LIMIT [OFFSET] and puts them on the body. If the
// body already carries a WITH, ORDER BY or LIMIT, they go on a Nested wrapper instead, so nothing
// is overwritten. For example, `(SELECT .. LIMIT 5) LIMIT 3` keeps LIMIT 5 on the inner query and
// puts LIMIT 3 on the wrapper.
Query* Parser::finish_clauses(Query* body, uint32_t begin) {
  std::vector<OrderItem> order;
  Expr* limit = nullptr;
  Expr* offset = nullptr;
  if (accept(Keyword::Order)) {
    expect(Keyword::By);
    order = parse_order_items();
  }
  if (accept(Keyword::Limit)) {
    limit = parse_expr();
    // OFFSET is matched as a plain word, and only right after a LIMIT expression.
    if (accept_word("offset")) offset = parse_expr();
  }
  // With no clauses, the body comes back unchanged and no node is made.
  if (order.empty() && !limit) return body;
  Query* q = body->with || !body->order_by.empty() || body->limit ? nested(body) : body;
  q->order_by = list(order);
  q->limit = limit;
  q->offset = offset;
  // For a SELECT body, `begin` is the SELECT token, so the range runs from there to the last
  // clause.
  q->range = range_from(begin);
  return q;
}

// A query around `inner` that can take clauses of its own.
Query* Parser::nested(Query* inner) {
  // The wrapper starts out with the inner range; callers widen it with range_from.
  Query* q = make<Query>();
  q->kind = QueryKind::Nested;
  q->inner = inner;
  q->range = inner->range;
  return q;
}

// [INNER | {FULL | LEFT} [OUTER]] {UNION | INTERSECT | EXCEPT}; a bare
// EXCEPT before "(" is a star's column list.
bool Parser::at_set_operator() const {
  // Looks ahead without consuming anything; `i` is the index of the operator token after any side
  // words. For example, `FULL OUTER UNION` gives i = 2 and true, while `LEFT JOIN` gives i = 1
  // with JOIN at tok(1), so false and the join parser takes it.
  size_t i = 0;
  if (at(Keyword::Inner))
    i = 1;
  else if (at(Keyword::Full) || at(Keyword::Left))
    i = tok(1).is(Keyword::Outer) ? 2 : 1;
  const Token& t = tok(i);
  // EXCEPT after a side word is always a set operator. A bare EXCEPT directly before "(" is left
  // for the star modifier in parse_star_modifiers, so `SELECT * EXCEPT (a) FROM t` does not end
  // the select list.
  return t.is(Keyword::Union) || t.is(Keyword::Intersect) ||
         (t.is(Keyword::Except) && (i > 0 || !tok(1).is(TokenKind::LParen)));
}

// The operator with its side and its column matching:
//   [side] op [ALL | DISTINCT] [BY NAME [ON (columns)] |
//                               [STRICT] CORRESPONDING [BY (columns)]]
SetOp Parser::parse_set_operator() {
  // Callers check at_set_operator first; this consumes the side, the operator, ALL or DISTINCT,
  // and the column matching.
  SetOp op;
  bool sided = at(Keyword::Inner) || at(Keyword::Full) || at(Keyword::Left);
  if (sided) {
    op.side = at(Keyword::Inner) ? SetSide::Inner
              : at(Keyword::Full) ? SetSide::Full
                                  : SetSide::Left;
    advance();
    // OUTER is allowed only after FULL or LEFT.
    if (op.side != SetSide::Inner) accept(Keyword::Outer);
  }
  // Any token that is not UNION or INTERSECT is taken as EXCEPT, which relies on the
  // at_set_operator check made before the call.
  op.op = at(Keyword::Union)       ? SetOperator::Union
          : at(Keyword::Intersect) ? SetOperator::Intersect
                                   : SetOperator::Except;
  advance();
  // At most one of ALL and DISTINCT is consumed, and neither is recorded in the SetOp.
  if (!accept(Keyword::All)) accept(Keyword::Distinct);
  // Both tokens are checked before anything is consumed, so a BY not followed by NAME is left
  // alone.
  if (at(Keyword::By) && at_word("name", 1)) {
    advance();
    advance();
    op.by_name = true;
    if (accept(Keyword::On)) op.columns = parse_identifier_list_kept();
  } else if (at_word("corresponding") || (at_word("strict") && at_word("corresponding", 1))) {
    bool strict = accept_word("strict");
    advance();  // CORRESPONDING
    op.by_name = true;
    // A written side wins: `LEFT UNION ALL CORRESPONDING` keeps Left. Without one, CORRESPONDING
    // gives Inner and STRICT CORRESPONDING gives Strict.
    if (!sided) op.side = strict ? SetSide::Strict : SetSide::Inner;
    if (accept(Keyword::By)) op.columns = parse_identifier_list_kept();
  } else if (sided) {
    fail_expected("BY NAME or CORRESPONDING");
  }
  return op;
}

// Folds left to right with no precedence between operators: `a UNION ALL b EXCEPT DISTINCT c`
// becomes ((a UNION ALL b) EXCEPT DISTINCT c). Each right operand is a single query term, so a
// trailing ORDER BY or LIMIT is left for finish_query to attach to the whole chain.
Query* Parser::parse_set_rest(Query* left) {
  while (!failed() && at_set_operator()) {
    SetOp op = parse_set_operator();
    Query* right = parse_query_term();
    Query* q = make<Query>();
    q->kind = QueryKind::SetOperation;
    q->set_op = op;
    q->left = left;
    q->right = right;
    // The new node runs from the left operand's start to the right operand's end.
    q->range = {left->range.begin, right->range.end};
    left = q;
  }
  return left;
}

// Accepts a SELECT, a FROM-first query, or a full query in parentheses, which may carry its own
// WITH, ORDER BY, LIMIT and pipe steps.
Query* Parser::parse_query_term() {
  if (at(Keyword::Select)) return parse_select();
  if (at(Keyword::From)) return parse_from_query();
  if (at(TokenKind::LParen)) {
    // This guard stacks with the one in parse_query, so each parenthesis level counts on top of
    // the query inside it.
    DepthGuard guard(*this);
    advance();
    Query* q = parse_query();
    expect(TokenKind::RParen);
    return q;
  }
  // An empty Query is returned rather than null; parse_set_rest reads right->range from whatever
  // comes back.
  fail_expected("a query");
  return make<Query>();
}

// Called at WITH. Each CTE is `name AS (query)`, and CTEs are separated by commas. RECURSIVE is
// one flag for the whole clause.
WithClause* Parser::parse_with() {
  advance();  // WITH
  WithClause* with = make<WithClause>();
  with->recursive = accept(Keyword::Recursive);
  std::vector<Cte> ctes;
  do {
    Cte cte;
    cte.name = expect_identifier("a WITH clause name");
    expect(Keyword::As);
    expect(TokenKind::LParen);
    // CTE bodies go through parse_query, so they may have their own WITH, set operations, ORDER
    // BY, LIMIT and pipe steps.
    cte.query = parse_query();
    expect(TokenKind::RParen);
    ctes.push_back(cte);
  } while (accept(TokenKind::Comma));
  with->ctes = list(ctes);
  return with;
}

namespace {

// Tokens that can follow the last select item. parse_select_list uses them to spot a trailing
// comma, so `SELECT a, b, FROM t` stops before FROM instead of parsing FROM as an item.
bool ends_select_list(const Token& t) {
  switch (t.kind) {
    case TokenKind::RParen:
    case TokenKind::Semicolon:
    case TokenKind::End:
      return true;
    case TokenKind::Keyword:
      switch (t.keyword) {
        case Keyword::From:
        case Keyword::Where:
        case Keyword::Group:
        case Keyword::Having:
        case Keyword::Qualify:
        case Keyword::Window:
        case Keyword::Order:
        case Keyword::Limit:
        case Keyword::Union:
        case Keyword::Intersect:
        case Keyword::Except:
          return true;
        default:
          return false;
      }
    // A pipe operator ends the list too, as in `SELECT a, |> WHERE ..`.
    case TokenKind::PipeOperator:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Clauses are parsed in a fixed order, and each one is optional. ORDER BY and LIMIT are left to
// the caller's finish_query. The result is a Select-kind Query that wraps the Select node.
Query* Parser::parse_select() {
  DepthGuard guard(*this);
  uint32_t begin = tok().begin;
  advance();  // SELECT
  Select* s = make<Select>();
  // DISTINCT sets the flag; ALL is consumed and leaves the default.
  if (accept(Keyword::Distinct)) {
    s->distinct = true;
  } else {
    accept(Keyword::All);
  }
  // Consumes AS STRUCT, AS VALUE or AS followed by a type path; none of them is stored.
  if (accept(Keyword::As)) {
    if (!accept(Keyword::Struct) && !accept_word("value")) parse_path(PathMode::Expression);
  }
  // FROM is optional, so `SELECT 1` is a complete query.
  s->items = parse_select_list();
  if (accept(Keyword::From)) s->from = parse_from_list();
  if (accept(Keyword::Where)) s->where = parse_expr();
  if (accept(Keyword::Group)) {
    expect(Keyword::By);
    std::vector<Expr*> group;
    // Grouping sets are flattened into one list (see parse_group_by).
    parse_group_by(group);
    s->group_by = list(group);
  }
  if (accept(Keyword::Having)) s->having = parse_expr();
  if (accept(Keyword::Qualify)) s->qualify = parse_expr();
  // Named windows are separated by commas. QUALIFY may come before or after WINDOW, but only once:
  // the check after the list runs only when none came before.
  if (accept(Keyword::Window)) {
    std::vector<NamedWindow> windows;
    do {
      NamedWindow w;
      w.name = expect_identifier("a window name");
      expect(Keyword::As);
      w.window = parse_window();
      windows.push_back(w);
    } while (accept(TokenKind::Comma));
    s->windows = list(windows);
    if (!s->qualify && accept(Keyword::Qualify)) s->qualify = parse_expr();
  }
  Query* q = make<Query>();
  q->kind = QueryKind::Select;
  q->select = s;
  q->range = range_from(begin);
  return q;
}

// The first item is parsed unconditionally, so an empty list is never accepted; the trailing-comma
// check applies only from the second item on.
List<SelectItem> Parser::parse_select_list() {
  std::vector<SelectItem> items;
  do {
    // A trailing comma.
    if (!items.empty() && (ends_select_list(tok()) || at_set_operator())) break;
    items.push_back(parse_select_item());
  } while (accept(TokenKind::Comma));
  return list(items);
}

// FROM items standing alone, as pipe syntax begins: the query of all their
// columns.
Query* Parser::parse_from_query() {
  // Called at FROM, as in `FROM t |> WHERE ..`. It builds a Select with from_only set and no
  // items; the pipe steps attach later in finish_query.
  DepthGuard guard(*this);
  uint32_t begin = tok().begin;
  advance();  // FROM
  Select* s = make<Select>();
  s->from_only = true;
  s->from = parse_from_list();
  Query* q = make<Query>();
  q->kind = QueryKind::Select;
  q->select = s;
  q->range = range_from(begin);
  return q;
}

// Handles three shapes: `*`, `expr.*` and `expr [alias]`. Star items can take EXCEPT and REPLACE
// but never an alias.
SelectItem Parser::parse_select_item() {
  SelectItem item;
  if (accept(TokenKind::Star)) {
    item.star = true;
    parse_star_modifiers(item);
    return item;
  }
  item.expr = parse_expr();
  // When the expression is followed by `.` and `*`, the item becomes a qualified star, and expr
  // holds the qualifier, such as `t` in `t.*`.
  if (at(TokenKind::Dot) && tok(1).is(TokenKind::Star)) {
    advance();
    advance();
    item.star = true;
    parse_star_modifiers(item);
    return item;
  }
  item.alias = parse_optional_alias(false);
  return item;
}

// EXCEPT must come before REPLACE, and each needs "(" right after it. Both are optional.
void Parser::parse_star_modifiers(SelectItem& item) {
  if (at(Keyword::Except) && tok(1).is(TokenKind::LParen)) {
    // Only EXCEPT is consumed; the "(" is left for parse_identifier_list_kept, as after USING and
    // BY NAME ON.
    advance();
    item.except = parse_identifier_list_kept();
  }
  if (at_word("replace") && tok(1).is(TokenKind::LParen)) {
    // REPLACE and its "(" are both consumed here; the closing ")" is expected after the list.
    advance();
    advance();
    std::vector<SelectItem> replaced;
    do {
      SelectItem r;
      r.expr = parse_expr();
      // AS is mandatory in a replacement: `expr AS name`.
      expect(Keyword::As);
      r.alias = expect_identifier("a column name");
      replaced.push_back(r);
    } while (accept(TokenKind::Comma));
    expect(TokenKind::RParen);
    item.replace = list(replaced);
  }
}

// GROUP BY ALL returns with `out` unchanged, so group_by stays empty. Grouping sets call back into
// this method and append to the same vector, which flattens them: `GROUP BY ROLLUP (a, b), c`
// yields [a, b, c].
void Parser::parse_group_by(std::vector<Expr*>& out) {
  if (accept(Keyword::All)) return;
  do {
    if (!parse_grouping_set(out)) out.push_back(parse_expr());
  } while (accept(TokenKind::Comma));
}

// ROLLUP (..), CUBE (..), GROUPING SETS (..) and the grand total ().
bool Parser::parse_grouping_set(std::vector<Expr*>& out) {
  // GROUPING is a keyword but SETS is a plain word. `GROUPING(x)` has "(" at tok(1), so it fails
  // this test and is parsed as an expression.
  if (at(Keyword::Rollup) || at(Keyword::Cube) || (at(Keyword::Grouping) && at_word("sets", 1))) {
    DepthGuard guard(*this);
    if (at(Keyword::Grouping)) advance();
    advance();
    expect(TokenKind::LParen);
    parse_group_by(out);
    expect(TokenKind::RParen);
    return true;
  }
  // Only `()`, the grand total, is taken here. It adds nothing to `out`. Any other "(", such as
  // `(a, b)`, is left for parse_expr.
  if (!at(TokenKind::LParen) || !tok(1).is(TokenKind::RParen)) return false;
  advance();
  advance();
  return true;
}

// Comma-separated items stay separate entries; no cross-join node is built for them.
List<TableExpr*> Parser::parse_from_list() {
  std::vector<TableExpr*> items;
  do {
    items.push_back(parse_join_tree());
  } while (accept(TokenKind::Comma));
  return list(items);
}

TableExpr* Parser::parse_join_tree() { return parse_join_rest(parse_from_primary()); }

// Builds left-deep trees: `a JOIN b JOIN c` becomes Join(Join(a, b), c). The loop ends when
// parse_join_step returns null, either because no join follows or because of an error.
TableExpr* Parser::parse_join_rest(TableExpr* left) {
  while (!failed()) {
    TableExpr* join = parse_join_step(left);
    if (!join) break;
    left = join;
  }
  return left;
}

// One [kind] JOIN item [ON .. | USING (..)] after `left`, or null when no
// join follows. Pipe syntax joins the current table, which has no node:
// `left` is null there.
TableExpr* Parser::parse_join_step(TableExpr* left) {
  // In `FROM t FULL UNION ALL BY NAME ..`, the side word belongs to the set operator, so the FROM
  // list ends here instead of starting a FULL JOIN.
  if (at_set_operator()) return nullptr;  // FULL UNION .., LEFT UNION ..
  // A pipe join has a null `left`, so its range starts at the join keyword.
  uint32_t begin = left ? left->range.begin : tok().begin;
  JoinKind kind;
  if (at(Keyword::Join)) {
    kind = JoinKind::Inner;
  } else if (at(Keyword::Inner) && tok(1).is(Keyword::Join)) {
    kind = JoinKind::Inner;
    advance();
  } else if (at(Keyword::Cross) && tok(1).is(Keyword::Join)) {
    kind = JoinKind::Cross;
    advance();
  } else if (at(Keyword::Left) || at(Keyword::Right) || at(Keyword::Full)) {
    kind = at(Keyword::Left)    ? JoinKind::Left
           : at(Keyword::Right) ? JoinKind::Right
                                : JoinKind::Full;
    advance();
    accept(Keyword::Outer);
    if (!at(Keyword::Join)) {
      fail_expected("keyword JOIN");
      return nullptr;
    }
  } else {
    // No join keyword: nothing is consumed.
    return nullptr;
  }
  advance();  // JOIN
  // The right side is a single item, which keeps the tree left-deep; a join on the right must be
  // in parentheses (parse_paren_from).
  TableExpr* right = parse_from_primary();
  TableExpr* join = make<TableExpr>();
  join->kind = TableExprKind::Join;
  join->join = kind;
  join->left = left;
  join->right = right;
  // ON and USING are both optional and are not checked against the join kind, so `CROSS JOIN t`
  // and `JOIN t` with no condition both parse.
  if (accept(Keyword::On)) {
    join->on = parse_expr();
  } else if (accept(Keyword::Using)) {
    join->using_columns = parse_identifier_list_kept();
  }
  // The range ends at the last consumed token, which covers the ON condition or the USING list.
  join->range = {begin, last_end()};
  return join;
}

// Parses a parenthesised item, `UNNEST(array, ..)`, or a table path. A path followed by "("
// becomes a table-function call. Every item then passes through finish_from_primary for its
// trailing modifiers.
TableExpr* Parser::parse_from_primary() {
  DepthGuard guard(*this);
  uint32_t begin = tok().begin;
  if (at(TokenKind::LParen)) return parse_paren_from();
  TableExpr* t = make<TableExpr>();
  if (accept(Keyword::Unnest)) {
    t->kind = TableExprKind::Unnest;
    expect(TokenKind::LParen);
    std::vector<Expr*> arrays;
    // UNNEST takes one or more array expressions, separated by commas.
    do {
      arrays.push_back(parse_expr());
    } while (accept(TokenKind::Comma));
    expect(TokenKind::RParen);
    t->args = list(arrays);
  } else if (at_identifier()) {
    t->path = parse_path(PathMode::Table);
    if (at(TokenKind::LParen)) {
      t->kind = TableExprKind::Function;
      advance();
      std::vector<Expr*> args;
      // An empty argument list, `f()`, is allowed.
      if (!at(TokenKind::RParen)) {
        do {
          args.push_back(parse_call_argument());
        } while (accept(TokenKind::Comma));
      }
      expect(TokenKind::RParen);
      t->args = list(args);
    }
  } else {
    // Even on error, a TableExpr is returned and passed through finish_from_primary.
    fail_expected("a table");
  }
  t->range = range_from(begin);
  return finish_from_primary(t);
}

// ( query ), (( query ) UNION ALL ( query )), or a parenthesised join.
TableExpr* Parser::parse_paren_from() {
  // After "(", three cases are possible. If a query starts here, it is a subquery. If another "("
  // comes next, the inner item is parsed first: a bare subquery followed by UNION, ORDER BY, LIMIT
  // or |> becomes the first operand of a larger query, and one followed by ")" collapses the extra
  // parentheses. Anything else is a join tree.
  uint32_t begin = tok().begin;
  expect(TokenKind::LParen);
  // Wraps a query in a Subquery item whose range starts at the outer "(", then reads the modifiers
  // that follow the ")".
  auto subquery = [&](Query* q) {
    TableExpr* t = make<TableExpr>();
    t->kind = TableExprKind::Subquery;
    t->query = q;
    t->range = range_from(begin);
    return finish_from_primary(t);
  };
  if (at_query_start()) {
    Query* q = parse_query();
    expect(TokenKind::RParen);
    return subquery(q);
  }
  if (at(TokenKind::LParen)) {
    TableExpr* inner = parse_from_primary();
    // An alias or WITH OFFSET means the inner item was used as a table, so `((SELECT 1) AS x JOIN
    // t ON ..)` goes on as a join.
    bool bare_query = inner->kind == TableExprKind::Subquery && inner->alias.empty() &&
                      !inner->with_offset;
    // For example, `((SELECT 1) UNION ALL (SELECT 2))` comes through here.
    if (bare_query && at_query_continuation()) {
      Query* q = continue_query(inner->query);
      expect(TokenKind::RParen);
      return subquery(q);
    }
    // `((SELECT 1))` becomes one Subquery; the inner TableExpr node is dropped and only its query
    // is kept.
    if (bare_query && at(TokenKind::RParen)) {
      advance();
      return subquery(inner->query);
    }
    TableExpr* tree = parse_join_rest(inner);
    expect(TokenKind::RParen);
    return tree;
  }
  // "(" followed by a table or UNNEST, as in `(a JOIN b)`. The join tree is returned as is,
  // without finish_from_primary.
  TableExpr* tree = parse_join_tree();
  expect(TokenKind::RParen);
  return tree;
}

// Called at FOR; returns the AS OF expression.
Expr* Parser::parse_system_time() {
  // FOR SYSTEM_TIME AS OF expr
  advance();
  expect_word("system_time");
  expect(Keyword::As);
  expect(Keyword::Of);
  return parse_expr();
}

// Called after TABLESAMPLE. It accepts `SYSTEM (n PERCENT)` or `SYSTEM (n ROWS)` and keeps
// nothing.
void Parser::parse_tablesample() {
  expect_word("system");
  expect(TokenKind::LParen);
  parse_expr();
  if (!accept_word("percent")) expect(Keyword::Rows);
  expect(TokenKind::RParen);
}

TableExpr* Parser::finish_from_primary(TableExpr* t) {
  // FOR SYSTEM_TIME AS OF is accepted before or after the alias, but only once; the second check
  // runs only when the first found none.
  auto at_system_time = [&] { return at(Keyword::For) && at_word("system_time", 1); };
  if (at_system_time()) t->system_time = parse_system_time();
  t->alias = parse_optional_alias(true);
  if (!t->system_time && at_system_time()) t->system_time = parse_system_time();
  // WITH counts only when OFFSET follows, so WITH CONNECTION, WITH PARTITION and similar forms are
  // left to the callers.
  if (at(Keyword::With) && at_word("offset", 1)) {
    advance();
    advance();
    t->with_offset = true;
    t->offset_alias = parse_optional_alias(true);
  }
  if (accept(Keyword::Tablesample)) parse_tablesample();
  // PIVOT needs "(" right after it. UNPIVOT is taken on its word alone, because INCLUDE or EXCLUDE
  // NULLS may come before its "(". Each pivot wraps the previous result.
  while (!failed() && ((at_word("pivot") && tok(1).is(TokenKind::LParen)) || at_word("unpivot")))
    t = parse_pivot(t);
  // A Pivot node starts at its source, so this only moves the end forward to cover every modifier.
  t->range = range_from(t->range.begin);
  return t;
}

// The text of a string literal token without its prefix and quotes;
// escapes are kept as written (enough for a column name).
std::string_view Parser::literal_text(const Token& t) const {
  // Skips prefix letters up to the first quote, then strips one or three quote characters from
  // each end. For example, `r'''ab'''` becomes `'''ab'''` (size 8, three equal leading quotes),
  // giving `ab`. `'x'` gives `x`.
  std::string_view text = text_of(t);
  while (!text.empty() && text.front() != '\'' && text.front() != '"') text.remove_prefix(1);
  size_t quotes = text.size() >= 6 && text[1] == text[0] && text[2] == text[0] ? 3 : 1;
  // Text too short for its quotes, or no quote found at all, gives an empty view.
  if (text.size() < 2 * quotes) return {};
  return text.substr(quotes, text.size() - 2 * quotes);
}

// An element of a PIVOT or UNPIVOT list with its alias or implied name;
// UNPIVOT labels may be string or number literals.
void Parser::parse_pivot_element(std::vector<Expr*>& exprs, std::vector<Identifier>& aliases) {
  const Token first = tok();
  Expr* e = parse_expr();
  exprs.push_back(e);
  // Without an alias, a string literal or a column names its column.
  Identifier alias;
  // The end check makes sure the expression is just that one literal token, not something like
  // `'a' || 'b'` that merely starts with one.
  if (e->kind == ExprKind::Literal && first.is(TokenKind::String) && e->range.end == first.end) {
    alias.name = literal_text(first);
    alias.range = first.range();
  } else if (e->kind == ExprKind::Path) {
    // A path takes the name of its last part: `t.col` gives `col`.
    alias = e->path->parts[e->path->parts.size() - 1];
  }
  if (accept(Keyword::As)) {
    // After AS, a string or integer label is allowed, as in UNPIVOT `IN (a AS 1)`. A string label
    // loses its quotes; an integer keeps its text.
    if (at(TokenKind::String) || at(TokenKind::Integer)) {
      alias.range = tok().range();
      alias.name = at(TokenKind::String) ? literal_text(tok()) : text_of(tok());
      advance();
    } else {
      alias = expect_identifier("an alias");
    }
  } else if (at_identifier()) {
    alias = take_identifier();
  }
  // Exactly one alias, possibly empty, is pushed for each expression, so the two vectors stay
  // index-aligned.
  aliases.push_back(alias);
}

// source PIVOT (aggregate [AS a], .. FOR column IN (value [AS v], ..)) [AS p]
// source UNPIVOT [INCLUDE|EXCLUDE NULLS]
//        (values FOR name IN (columns [AS label], ..)) [AS u]
// A pipe step pivots the current table: its source is null.
TableExpr* Parser::parse_pivot(TableExpr* source) {
  DepthGuard guard(*this);
  // Called at the PIVOT or UNPIVOT word; a null source (a pipe step) starts the range at that
  // word.
  uint32_t begin = source ? source->range.begin : tok().begin;
  TableExpr* p = make<TableExpr>();
  p->kind = TableExprKind::Pivot;
  p->left = source;
  p->unpivot = at_word("unpivot");
  advance();
  // INCLUDE is a word and EXCLUDE a keyword. Whichever one is given, the choice is not stored.
  if (p->unpivot && (accept_word("include") || accept(Keyword::Exclude))) expect(Keyword::Nulls);
  std::vector<Expr*> values, in;
  std::vector<Identifier> value_aliases, in_aliases;
  expect(TokenKind::LParen);
  do {
    parse_pivot_element(values, value_aliases);
  } while (accept(TokenKind::Comma));
  expect(Keyword::For);
  // The pivot column is a name: parsed as an expression, `col IN (..)` would
  // swallow the value list.
  uint32_t column_begin = tok().begin;
  // The column is built directly as a Path expression, and its range is set once the path is read.
  p->pivot_column = node(ExprKind::Path, column_begin);
  p->pivot_column->path = parse_path(PathMode::Expression);
  p->pivot_column->range = range_from(column_begin);
  expect(Keyword::In);
  expect(TokenKind::LParen);
  do {
    parse_pivot_element(in, in_aliases);
  } while (accept(TokenKind::Comma));
  // The first ")" closes the IN list and the second closes the whole PIVOT body.
  expect(TokenKind::RParen);
  expect(TokenKind::RParen);
  p->pivot_values = list(values);
  p->pivot_value_aliases = list(value_aliases);
  p->pivot_in = list(in);
  p->pivot_in_aliases = list(in_aliases);
  p->alias = parse_optional_alias(true);
  p->range = range_from(begin);
  return p;
}

}  // namespace zemlor::sql
