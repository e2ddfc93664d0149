// Pipe syntax: a query, or FROM items standing alone, followed by steps
// that each start with |> and turn the table before them into a new one:
//   FROM t |> WHERE .. |> AGGREGATE .. GROUP BY .. |> ORDER BY ..
// The steps of one query are a loop, not nesting; only the queries inside a
// step (subqueries, set operation branches, joined subqueries) recurse, each
// through parse_query and its depth guard.
#include "core/sql/internal/parser.h"

namespace zemlor::sql {

Query* Parser::parse_pipe_steps(Query* input, uint32_t begin) {
  std::vector<PipeStep*> steps;
  while (!failed() && accept(TokenKind::PipeOperator)) steps.push_back(parse_pipe_step());
  Query* q = make<Query>();
  q->kind = QueryKind::Pipe;
  q->inner = input;
  q->steps = list(steps);
  q->range = range_from(begin);
  return q;
}

PipeStep* Parser::parse_pipe_step() {
  PipeStep* step = make<PipeStep>();
  if (accept(Keyword::Where)) {
    step->kind = PipeKind::Where;
    step->expr = parse_expr();
  } else if (accept(Keyword::Select)) {
    step->kind = PipeKind::Select;
    step->distinct = accept(Keyword::Distinct);
    if (!step->distinct) accept(Keyword::All);
    step->items = parse_select_list();
  } else if (accept_word("extend") || accept(Keyword::Window)) {
    step->kind = PipeKind::Extend;
    step->items = parse_select_list();
  } else if (accept(Keyword::Set)) {
    step->kind = PipeKind::Set;
    std::vector<SelectItem> items;
    do {
      SelectItem item;
      item.alias = expect_identifier("a column name");
      expect(TokenKind::Equal);
      item.expr = parse_expr();
      items.push_back(item);
    } while (accept(TokenKind::Comma));
    step->items = list(items);
  } else if (accept_word("drop")) {
    step->kind = PipeKind::Drop;
    std::vector<Identifier> names;
    do {
      names.push_back(expect_identifier("a column name"));
    } while (accept(TokenKind::Comma));
    step->names = list(names);
  } else if (accept_word("rename")) {
    parse_pipe_renames(step);
  } else if (accept(Keyword::As)) {
    step->kind = PipeKind::As;
    step->alias = expect_identifier("an alias");
  } else if (accept_word("aggregate")) {
    parse_pipe_aggregate(step);
  } else if (accept(Keyword::Order)) {
    step->kind = PipeKind::OrderBy;
    expect(Keyword::By);
    step->order_by = list(parse_order_items());
  } else if (accept(Keyword::Limit)) {
    step->kind = PipeKind::Limit;
    step->expr = parse_expr();
    if (accept_word("offset")) step->offset = parse_expr();
  } else if (at_set_operator()) {
    parse_pipe_set_operation(step);
  } else if (accept_word("call")) {
    step->kind = PipeKind::Call;
    step->table = parse_from_primary();
    if (step->table->kind != TableExprKind::Function) fail_expected("a table function call");
  } else if ((at_word("pivot") && tok(1).is(TokenKind::LParen)) || at_word("unpivot")) {
    step->kind = PipeKind::Pivot;
    step->table = parse_pivot(nullptr);
  } else if (accept(Keyword::Tablesample)) {
    step->kind = PipeKind::Tablesample;
    parse_tablesample();
  } else if (accept(Keyword::Distinct)) {
    step->kind = PipeKind::Distinct;
  } else if (TableExpr* join = parse_join_step(nullptr)) {
    step->kind = PipeKind::Join;
    step->table = join;
  } else {
    fail_expected("a pipe operator");
  }
  return step;
}

// AGGREGATE [aggregates] [GROUP [AND ORDER] BY keys]; aggregates and keys
// may carry an alias and an order.
void Parser::parse_pipe_aggregate(PipeStep* step) {
  step->kind = PipeKind::Aggregate;
  auto ordered_item = [&] {
    SelectItem item = parse_select_item();
    parse_sort_direction();
    return item;
  };
  std::vector<SelectItem> aggregates;
  if (!at(Keyword::Group) && !at(TokenKind::PipeOperator) && !at_end()) {
    do {
      aggregates.push_back(ordered_item());
    } while (accept(TokenKind::Comma));
  }
  step->items = list(aggregates);
  if (!accept(Keyword::Group)) return;
  if (accept(Keyword::And)) expect(Keyword::Order);
  expect(Keyword::By);
  std::vector<SelectItem> keys;
  do {
    std::vector<Expr*> set;
    if (parse_grouping_set(set)) {
      for (Expr* e : set) {
        SelectItem key;
        key.expr = e;
        keys.push_back(key);
      }
    } else {
      keys.push_back(ordered_item());
    }
  } while (accept(TokenKind::Comma));
  step->groups = list(keys);
}

// RENAME old [AS] new, ..
void Parser::parse_pipe_renames(PipeStep* step) {
  step->kind = PipeKind::Rename;
  std::vector<Identifier> names;
  do {
    names.push_back(expect_identifier("a column name"));
    accept(Keyword::As);
    names.push_back(expect_identifier("a column name"));
  } while (accept(TokenKind::Comma));
  step->names = list(names);
}

// [side] UNION|INTERSECT|EXCEPT .. (query), (query), ..: the current table
// is the first branch.
void Parser::parse_pipe_set_operation(PipeStep* step) {
  step->kind = PipeKind::SetOperation;
  step->set_op = parse_set_operator();
  std::vector<Query*> queries;
  do {
    if (!at(TokenKind::LParen)) fail_expected("'('");
    queries.push_back(parse_query_term());
  } while (accept(TokenKind::Comma));
  step->queries = list(queries);
}

}  // namespace zemlor::sql
