#include "core/sql/internal/analyze.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <unordered_map>

namespace zemlor::sql {
namespace {

// Column names, table aliases and WITH names compare without letter case.
bool names_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool names_contain(const List<Identifier>& ids, std::string_view name) {
  for (const Identifier& id : ids)
    if (names_equal(id.name, name)) return true;
  return false;
}

// The implicit alias of a stored table: the last dotted segment of its name,
// whether the dots separate identifiers or sit inside one quoted identifier.
std::string_view last_segment(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

const Shape kEmptyShape{};

// The mark is told apart by its address, so no table name can pass for it.
constexpr std::string_view kLimitMark{"\0limited", 8};

}  // namespace

Src limit_mark() { return {kLimitMark, {}}; }

bool is_limit_mark(const Src& src) { return src.table.data() == kLimitMark.data(); }

class Analyzer::Depth {
 public:
  explicit Depth(Analyzer& a) : analyzer_(a) {
    // Widened first: four times a large parser limit does not fit 32 bits.
    if (++analyzer_.depth_ > size_t{analyzer_.limits_.max_depth} * 4 + 16)
      analyzer_.fail("SQL nesting exceeds the analyser's depth limit");
  }
  ~Depth() { --analyzer_.depth_; }
  bool ok() const { return analyzer_.error_.empty(); }

 private:
  Analyzer& analyzer_;
};

Analyzer::Analyzer(const Limits& limits) : limits_(limits) {}

void Analyzer::reset() {
  error_.clear();
  work_ = 0;
  retained_ = 0;
  depth_ = 0;
  tables_.clear();
  table_index_.clear();
  shapes_.clear();
  ctes_.clear();
}

// Both budgets scale with the parser's node limit: the work of resolving
// names, and the columns and sources that the analysis keeps (stars over
// derived tables copy columns, so a chain of WITH tables can keep far more
// than the text holds).
bool Analyzer::charge(size_t units) {
  if (!error_.empty()) return false;
  work_ += units;
  if (work_ > std::max<size_t>(limits_.max_nodes, size_t{1} << 16) * 8) {
    fail("SQL query analysis exceeds its work limit");
    return false;
  }
  return true;
}

bool Analyzer::retain(size_t units) {
  if (!error_.empty()) return false;
  retained_ += units;
  if (retained_ > std::max<size_t>(limits_.max_nodes, size_t{1} << 16) / 2) {
    fail("SQL query analysis exceeds its size limit");
    return false;
  }
  return true;
}

void Analyzer::add_item(Shape& shape, ShapeItem item) {
  if (!retain(1 + item.sources.size() + item.open.value.size() + item.open.except.size() +
              item.open.branches.size()))
    return;
  shape.items.push_back(std::move(item));
}

void Analyzer::fail(const std::string& message) {
  if (error_.empty()) error_ = message;
}

Shape* Analyzer::new_shape() {
  shapes_.emplace_back();
  return &shapes_.back();
}

// --- entry points ---

bool Analyzer::statement_tables(const Statement& s, std::vector<std::string>& out) {
  reset();
  visit_statement(s);
  if (!error_.empty()) return false;
  out.assign(tables_.begin(), tables_.end());
  return true;
}

bool Analyzer::analyze(const Query& q, QueryAnalysis& out) {
  reset();
  const Shape* shape = analyze_query(q, nullptr);
  if (!error_.empty()) return false;
  out.tables.assign(tables_.begin(), tables_.end());
  out.columns.clear();
  for (const ShapeItem& item : shape->items) {
    OutputColumn column;
    column.star = item.star;
    if (!item.star) {
      if (item.named) column.name = std::string(item.name);
      for (const Src& src : item.sources) {
        if (is_limit_mark(src))
          column.star_limited = true;
        else
          column.sources.push_back({std::string(src.table), std::string(src.column)});
      }
    }
    out.columns.push_back(std::move(column));
  }
  return true;
}

void Analyzer::visit_statement(const Statement& s) {
  Scope scope;
  auto record_target = [&] {
    if (s.target && s.target->path) record_table(intern_table(*s.target->path));
  };
  switch (s.kind) {
    case StatementKind::Update:
    case StatementKind::Delete:
    case StatementKind::Merge:
      // The target is a range variable of the statement's conditions and
      // assignments, as are the UPDATE .. FROM items and the MERGE source.
      if (s.target) add_from_primary(*s.target, scope);
      for (const TableExpr* item : s.from) add_from_item(*item, scope);
      for (const Expr* e : s.exprs) walk_expr(e, &scope, nullptr);
      break;
    case StatementKind::Insert:
    case StatementKind::CreateTable:
    case StatementKind::CreateView:
    case StatementKind::LoadData:
      record_target();
      for (const PathName* source : s.sources) record_table(intern_table(*source));
      for (const Expr* e : s.exprs) walk_expr(e, nullptr, nullptr);
      if (s.query) analyze_query(*s.query, nullptr);
      break;
    default: {
      // A table function's table parameters are no tables where its body
      // names them.
      size_t bound = ctes_.size();
      for (const Identifier& parameter : s.table_parameters)
        ctes_.push_back({parameter.name, nullptr});
      for (const Expr* e : s.exprs) walk_expr(e, nullptr, nullptr);
      if (s.query) analyze_query(*s.query, nullptr);
      ctes_.resize(bound);
      break;
    }
  }
}

// --- queries ---

const Shape* Analyzer::analyze_query(const Query& q, Scope* outer) {
  Depth depth(*this);
  if (!depth.ok()) return &kEmptyShape;
  size_t bound = ctes_.size();
  if (q.with) bind_ctes(*q.with, outer);
  const Shape* shape = &kEmptyShape;
  switch (q.kind) {
    case QueryKind::Select:
      if (q.select) shape = analyze_select(q, outer);
      break;
    case QueryKind::SetOperation:
      shape = analyze_set_operation(q, outer);
      walk_order(q.order_by, outer);
      break;
    case QueryKind::Nested:
      if (q.inner) shape = analyze_query(*q.inner, outer);
      walk_order(q.order_by, outer);
      break;
    case QueryKind::Pipe:
      shape = analyze_pipe(q, outer);
      break;
  }
  if (q.limit) walk_expr(q.limit, outer, nullptr);
  if (q.offset) walk_expr(q.offset, outer, nullptr);
  ctes_.resize(bound);
  return shape;
}

// A WITH name is visible to the definitions after it and to the query body;
// with RECURSIVE every name of the clause is visible to every definition, and
// a name inside its own definition is a relation of unknown columns.
void Analyzer::bind_ctes(const WithClause& with, Scope* outer) {
  size_t first = ctes_.size();
  if (with.recursive)
    for (const Cte& cte : with.ctes) ctes_.push_back({cte.name.name, nullptr});
  for (size_t i = 0; i < with.ctes.size() && error_.empty(); ++i) {
    const Cte& cte = with.ctes[i];
    const Shape* shape = cte.query ? analyze_query(*cte.query, outer) : &kEmptyShape;
    if (with.recursive)
      ctes_[first + i].shape = shape;
    else
      ctes_.push_back({cte.name.name, shape});
  }
}

// a UNION b UNION c .. is a left-deep chain: its branches are gathered in a
// loop and merged in order.
const Shape* Analyzer::analyze_set_operation(const Query& q, Scope* outer) {
  std::vector<const Query*> branches;
  std::vector<const SetOp*> operators;
  const Query* cur = &q;
  while (cur->kind == QueryKind::SetOperation && cur->left && cur->right &&
         (cur == &q || (!cur->with && cur->order_by.empty() && !cur->limit))) {
    branches.push_back(cur->right);
    operators.push_back(&cur->set_op);
    cur = cur->left;
    if (!charge(1)) return &kEmptyShape;
  }
  branches.push_back(cur);
  std::reverse(branches.begin(), branches.end());
  std::reverse(operators.begin(), operators.end());
  Shape* result = new_shape();
  for (const ShapeItem& item : analyze_query(*branches[0], outer)->items) add_item(*result, item);
  for (size_t i = 1; i < branches.size() && error_.empty(); ++i)
    merge_branch(*result, *analyze_query(*branches[i], outer), *operators[i - 1]);
  // Repeats are dropped once, after the last branch: dropping them after
  // every branch would go over all the sources gathered so far each time,
  // which grows with the square of the branches of a long chain.
  for (ShapeItem& item : result->items) make_distinct(item.sources);
  return result;
}

// EXCEPT only filters its left side, so its right branch gives no sources.
void Analyzer::merge_branch(Shape& result, const Shape& branch, const SetOp& op) {
  if (op.by_name) {
    merge_by_name(result, branch, op);
    return;
  }
  if (op.op == SetOperator::Except) return;
  // Positions match until a star that was left unexpanded.
  size_t i = 0;
  for (; i < result.items.size() && i < branch.items.size(); ++i) {
    if (result.items[i].star || branch.items[i].star) break;
    if (!retain(branch.items[i].sources.size())) return;
    append_sources(result.items[i].sources, branch.items[i].sources);
  }
  // Stopped short of both ends: at a star.
  if (i < result.items.size() && i < branch.items.size()) merge_past_star(result, branch, i);
}

// From the first star on, which column of the branch pairs with which of
// the result is unknown without a schema: the result's stars stand for the
// branch's columns from there, and its named columns take the branch's
// column of their name.
void Analyzer::merge_past_star(Shape& result, const Shape& branch, size_t first) {
  const BranchColumns rest{&branch, first, true};
  for (size_t i = first; i < result.items.size() && error_.empty(); ++i) {
    ShapeItem& item = result.items[i];
    if (item.star) {
      if (!retain(1)) return;
      item.open.branches.push_back(rest);
    } else if (item.named) {
      Sources sources;
      follow_branches(item.name, {rest}, sources);
      if (!retain(sources.size())) return;
      append_sources(item.sources, sources);
    }
  }
}

// Each output column takes the sources of the column of its name in both
// branches, looked up through the stars that may hold it; a star of the left
// branch stands for the right branch's columns as well. The columns are
// the listed ones, in their order, or else the left branch's, less those the
// right branch lacks (INNER) or followed by the right branch's own (FULL).
void Analyzer::merge_by_name(Shape& result, const Shape& branch, const SetOp& op) {
  const bool right_feeds = op.op != SetOperator::Except;
  auto add = [&](ShapeItem& item, const Sources& sources) {
    if (!retain(sources.size())) return;
    append_sources(item.sources, sources);
  };
  auto feed = [&](ShapeItem& item, const Lookup& right) {
    if (right_feeds) add(item, right.sources);
  };
  std::vector<ShapeItem> merged;
  if (!op.columns.empty()) {
    for (const Identifier& column : op.columns) {
      if (!retain(1)) return;
      ShapeItem item;
      item.named = true;
      item.name = column.name;
      add(item, lookup_in_shape(result, column.name).sources);
      feed(item, lookup_in_shape(branch, column.name));
      merged.push_back(std::move(item));
    }
    result.items = std::move(merged);
    return;
  }
  for (const ShapeItem& left : result.items) {
    if (!error_.empty()) return;
    if (left.star || !left.named) {
      merged.push_back(left);
      if (left.star && right_feeds) {
        if (!retain(1)) return;
        merged.back().open.branches.push_back({&branch, 0, false});
      }
      continue;
    }
    Lookup right = lookup_in_shape(branch, left.name);
    if (op.side == SetSide::Inner && right.presence == Presence::Absent) continue;
    merged.push_back(left);
    feed(merged.back(), right);
  }
  if (op.side == SetSide::Full) {
    for (const ShapeItem& own : branch.items) {
      if (!error_.empty()) return;
      bool shared = own.named && lookup_in_shape(result, own.name).presence != Presence::Absent;
      if (shared || (!own.star && !own.named) || (own.star && !right_feeds)) continue;
      if (!retain(1 + own.sources.size())) return;
      merged.push_back(own);
      if (!right_feeds) merged.back().sources.clear();  // EXCEPT fills them with NULL
    }
  }
  result.items = std::move(merged);
}

const Shape* Analyzer::analyze_select(const Query& owner, Scope* outer) {
  const Select& s = *owner.select;
  Scope scope;
  scope.outer = outer;
  scope.windows = s.windows;
  for (const TableExpr* item : s.from) add_from_item(*item, scope);
  Shape* shape = new_shape();
  if (s.from_only) expand_visible(scope, *shape);
  for (const SelectItem& item : s.items) add_select_item(item, scope, *shape);
  if (s.where) walk_expr(s.where, &scope, nullptr);
  for (const Expr* e : s.group_by) walk_expr(e, &scope, nullptr);
  if (s.having) walk_expr(s.having, &scope, nullptr);
  if (s.qualify) walk_expr(s.qualify, &scope, nullptr);
  for (const NamedWindow& w : s.windows) walk_window(w.window, &scope);
  walk_order(owner.order_by, &scope);
  return shape;
}

// --- pipe syntax ---

// The current table of a pipeline is a scope: the relations whose columns it
// holds, and range variables that a step keeps while it replaces the columns
// (reachable by their alias only). FROM items standing alone start it with
// their range variables; any other query starts it with its columns.
const Shape* Analyzer::analyze_pipe(const Query& q, Scope* outer) {
  Scope current;
  current.outer = outer;
  const Query* input = q.inner;
  if (input && input->kind == QueryKind::Select && input->select && input->select->from_only &&
      !input->with) {
    for (const TableExpr* item : input->select->from) add_from_item(*item, current);
  } else if (input) {
    replace_table(current, analyze_query(*input, outer), false);
  }
  for (const PipeStep* step : q.steps) {
    if (!charge(1)) break;
    apply_pipe_step(*step, current, outer);
  }
  return current_columns(current);
}

// The current table's columns become `shape`; its range variables stay
// reachable by alias when `keep_aliases`.
void Analyzer::replace_table(Scope& current, const Shape* shape, bool keep_aliases) {
  std::vector<Relation> kept;
  if (keep_aliases) {
    for (Relation& r : current.relations) {
      if (r.alias.empty()) continue;
      r.qualified_only = true;
      kept.push_back(std::move(r));
    }
  }
  current.relations = std::move(kept);
  current.joins.clear();
  Relation columns;
  columns.kind = RelationKind::Derived;
  columns.shape = shape;
  current.relations.push_back(std::move(columns));
}

// The current table's columns as a new shape, for a step to change.
Shape* Analyzer::current_columns(const Scope& current) {
  Shape* shape = new_shape();
  expand_visible(current, *shape);
  return shape;
}

void Analyzer::apply_pipe_step(const PipeStep& step, Scope& current, Scope* outer) {
  switch (step.kind) {
    case PipeKind::Where:
    case PipeKind::Limit:
      walk_expr(step.expr, &current, nullptr);
      if (step.offset) walk_expr(step.offset, &current, nullptr);
      return;
    case PipeKind::OrderBy:
      walk_order(step.order_by, &current);
      return;
    case PipeKind::Tablesample:
    case PipeKind::Distinct:
      return;
    case PipeKind::Select:
    case PipeKind::Aggregate: {
      // AGGREGATE gives its grouping keys first, then its aggregates.
      Shape* shape = new_shape();
      for (const SelectItem& key : step.groups) add_select_item(key, current, *shape);
      for (const SelectItem& item : step.items) add_select_item(item, current, *shape);
      replace_table(current, shape, false);
      return;
    }
    case PipeKind::Extend: {
      // The new columns join the table; its relations and aliases stay.
      Shape* shape = new_shape();
      for (const SelectItem& item : step.items) add_select_item(item, current, *shape);
      Relation added;
      added.kind = RelationKind::Derived;
      added.shape = shape;
      current.relations.push_back(std::move(added));
      return;
    }
    case PipeKind::Set: {
      Shape* shape = current_columns(current);
      replace_columns(step.items, current, *shape, 0);
      replace_table(current, shape, true);
      return;
    }
    case PipeKind::Drop: {
      Shape* shape = current_columns(current);
      std::vector<std::string_view> names;
      for (const Identifier& id : step.names) names.push_back(id.name);
      remove_columns(*shape, 0, names);
      replace_table(current, shape, true);
      return;
    }
    case PipeKind::Rename: {
      Shape* shape = current_columns(current);
      for (size_t i = 0; i + 1 < step.names.size() && error_.empty(); i += 2)
        rename_column(*shape, step.names[i].name, step.names[i + 1].name);
      replace_table(current, shape, true);
      return;
    }
    case PipeKind::As: {
      replace_table(current, current_columns(current), false);
      current.relations.back().alias = step.alias.name;
      return;
    }
    case PipeKind::Join: {
      const TableExpr& join = *step.table;
      size_t middle = current.relations.size();
      if (join.right) add_from_item(*join.right, current);
      if (join.on) walk_expr(join.on, &current, nullptr);
      current.joins.push_back({join.using_columns, 0, middle, current.relations.size()});
      return;
    }
    case PipeKind::SetOperation: {
      Shape* shape = current_columns(current);
      for (const Query* branch : step.queries) {
        if (!error_.empty()) return;
        merge_branch(*shape, *analyze_query(*branch, outer), step.set_op);
      }
      for (ShapeItem& item : shape->items) make_distinct(item.sources);
      replace_table(current, shape, false);
      return;
    }
    case PipeKind::Call:
    case PipeKind::Pivot: {
      // Both read the current table, and only their result stays. A table
      // function's columns are unknown: its result is a star over them, so
      // that the columns taken from it are marked.
      Relation result;
      result.kind = RelationKind::Derived;
      if (step.kind == PipeKind::Call) {
        add_from_primary(*step.table, current);
        if (current.relations.empty()) return;
        Shape* shape = new_shape();
        expand_star(current.relations.back(), *shape);
        result.shape = shape;
      } else {
        result.shape = pivot_shape(*step.table, current);
      }
      result.alias = step.table->alias.name;
      current.relations.assign(1, std::move(result));
      current.joins.clear();
      return;
    }
  }
}

// RENAME old AS new: a column that a star may hold is taken out of the star
// under its new name.
void Analyzer::rename_column(Shape& shape, std::string_view from, std::string_view to) {
  for (ShapeItem& item : shape.items) {
    if (!charge(1)) return;
    if (!item.star && item.named && names_equal(item.name, from)) {
      item.name = to;
      return;
    }
  }
  Lookup held = lookup_in_shape(shape, from);
  if (held.presence == Presence::Absent) return;
  remove_columns(shape, 0, {from});
  ShapeItem renamed;
  renamed.named = true;
  renamed.name = to;
  renamed.sources = std::move(held.sources);
  add_item(shape, std::move(renamed));
}

// --- FROM ---

// a JOIN b JOIN c is a left-deep chain: its left spine is walked in a loop.
void Analyzer::add_from_item(const TableExpr& t, Scope& scope) {
  if (t.kind != TableExprKind::Join) {
    add_from_primary(t, scope);
    return;
  }
  std::vector<const TableExpr*> spine;
  const TableExpr* cur = &t;
  while (cur->kind == TableExprKind::Join && cur->left && cur->right) {
    spine.push_back(cur);
    cur = cur->left;
    if (!charge(1)) return;
  }
  size_t begin = scope.relations.size();
  add_from_primary(*cur, scope);
  for (size_t i = spine.size(); i-- > 0 && error_.empty();) {
    const TableExpr* join = spine[i];
    size_t middle = scope.relations.size();
    add_from_item(*join->right, scope);
    if (join->on) walk_expr(join->on, &scope, nullptr);
    scope.joins.push_back({join->using_columns, begin, middle, scope.relations.size()});
  }
}

void Analyzer::add_from_primary(const TableExpr& t, Scope& scope) {
  Depth depth(*this);
  if (!depth.ok()) return;
  switch (t.kind) {
    case TableExprKind::Table:
      add_table_path(t, scope);
      return;
    case TableExprKind::Subquery: {
      Relation r;
      r.kind = RelationKind::Derived;
      r.alias = t.alias.name;
      r.shape = t.query ? analyze_query(*t.query, &scope) : &kEmptyShape;
      scope.relations.push_back(std::move(r));
      return;
    }
    case TableExprKind::Unnest: {
      Relation r;
      r.kind = RelationKind::Value;
      r.alias = t.alias.name;
      for (const Expr* e : t.args) walk_expr(e, &scope, &r.value);
      scope.relations.push_back(std::move(r));
      add_offset(t, scope);
      return;
    }
    case TableExprKind::Function: {
      for (const Expr* e : t.args) walk_expr(e, &scope, nullptr);
      Relation r;
      r.kind = RelationKind::Opaque;
      r.alias = t.alias.name;
      scope.relations.push_back(std::move(r));
      return;
    }
    case TableExprKind::Join:
      add_from_item(t, scope);
      return;
    case TableExprKind::Pivot: {
      // Each PIVOT or UNPIVOT turns what precedes it into one relation of its
      // own columns; the pivoted source is visible to its expressions only.
      std::vector<const TableExpr*> pivots;
      const TableExpr* source = &t;
      while (source->kind == TableExprKind::Pivot && source->left) {
        pivots.push_back(source);
        source = source->left;
        if (!charge(1)) return;
      }
      Scope inner;
      inner.outer = scope.outer;
      add_from_item(*source, inner);
      for (size_t i = pivots.size(); i-- > 0 && error_.empty();) {
        Relation r;
        r.kind = RelationKind::Derived;
        r.alias = pivots[i]->alias.name;
        r.shape = pivot_shape(*pivots[i], inner);
        inner.relations.assign(1, std::move(r));
        inner.joins.clear();
      }
      if (!inner.relations.empty()) scope.relations.push_back(inner.relations.back());
      return;
    }
  }
}

// PIVOT passes through the source columns that neither its aggregates nor
// its FOR column use, and adds one column per value and aggregate, computed
// from the aggregate. UNPIVOT passes through the columns it does not unfold
// and adds its value columns, fed by the unfolded ones, and its name column.
const Shape* Analyzer::pivot_shape(const TableExpr& p, Scope& source) {
  Shape* shape = new_shape();
  std::vector<std::string_view> consumed;
  for (const Expr* e : p.unpivot ? p.pivot_in : p.pivot_values) column_names(e, &source, consumed);
  if (!p.unpivot && p.pivot_column) column_names(p.pivot_column, &source, consumed);
  expand_visible(source, *shape);
  remove_columns(*shape, 0, consumed);
  auto add_column = [&](std::string_view name, Sources sources) {
    ShapeItem item;
    item.named = !name.empty();
    item.name = name;
    item.sources = std::move(sources);
    add_item(*shape, std::move(item));
  };
  if (!p.unpivot) {
    std::vector<Sources> aggregates(p.pivot_values.size());
    for (size_t i = 0; i < p.pivot_values.size(); ++i)
      walk_expr(p.pivot_values[i], &source, &aggregates[i]);
    for (size_t j = 0; j < p.pivot_in.size() && error_.empty(); ++j) {
      walk_expr(p.pivot_in[j], &source, nullptr);
      std::string_view value = p.pivot_in_aliases[j].name;
      for (size_t i = 0; i < aggregates.size(); ++i) {
        std::string_view alias = p.pivot_value_aliases[i].name;
        std::string_view name;
        if (!value.empty() && aggregates.size() == 1 && p.pivot_values[i]->kind != ExprKind::Path &&
            alias.empty())
          name = value;
        else if (!value.empty() && !alias.empty())
          name = intern_name(std::string(alias) + "_" + std::string(value));
        add_column(name, aggregates[i]);
      }
    }
    return shape;
  }
  // UNPIVOT (v FOR n IN (a, b)) or UNPIVOT ((v1, v2) FOR n IN ((a1, a2), (b1, b2)))
  const Expr* values = p.pivot_values.empty() ? nullptr : p.pivot_values[0];
  std::vector<const Expr*> value_columns;
  if (values && values->kind == ExprKind::Struct)
    value_columns.assign(values->args.begin(), values->args.end());
  else if (values)
    value_columns.push_back(values);
  for (size_t k = 0; k < value_columns.size() && error_.empty(); ++k) {
    Sources sources;
    for (const Expr* item : p.pivot_in) {
      const Expr* column = item->kind == ExprKind::Struct
                               ? (k < item->args.size() ? item->args[k] : nullptr)
                               : (k == 0 ? item : nullptr);
      if (column) walk_expr(column, &source, &sources);
    }
    make_distinct(sources);
    const Expr* v = value_columns[k];
    add_column(v->kind == ExprKind::Path ? v->path->parts[v->path->parts.size() - 1].name
                                         : std::string_view(),
               std::move(sources));
  }
  if (p.pivot_column) add_column(p.pivot_column->path->parts[p.pivot_column->path->parts.size() - 1].name, {});
  return shape;
}

// The column names that an expression reads: t.col gives col when t is a
// range variable in scope, col.field gives col.
void Analyzer::column_names(const Expr* root, Scope* scope, std::vector<std::string_view>& out) {
  std::vector<const Expr*> stack{root};
  while (!stack.empty() && charge(1)) {
    const Expr* e = stack.back();
    stack.pop_back();
    if (e->kind == ExprKind::Path) {
      const List<Identifier>& parts = e->path->parts;
      Qualifier q = find_qualifier(scope, parts);
      out.push_back(parts[q.relation && q.parts < parts.size() ? q.parts : 0].name);
    }
    for (const Expr* arg : e->args) stack.push_back(arg);
  }
}

void Analyzer::add_table_path(const TableExpr& t, Scope& scope) {
  if (!t.path || t.path->parts.empty()) return;
  const List<Identifier>& parts = t.path->parts;
  if (t.system_time) walk_expr(t.system_time, &scope, nullptr);
  Relation r;
  r.alias = t.alias.name;
  if (parts.size() == 1 && parts[0].name.find('.') == std::string_view::npos) {
    if (const CteBinding* cte = find_cte(parts[0].name)) {
      r.kind = cte->shape ? RelationKind::Derived : RelationKind::Opaque;
      r.shape = cte->shape;
      if (r.alias.empty()) r.alias = parts[0].name;
      scope.relations.push_back(std::move(r));
      return;
    }
  }
  if (parts.size() >= 2 && find_range_variable(&scope, parts[0].name)) {
    // FROM t, t.items: an array of a relation already in scope.
    r.kind = RelationKind::Value;
    resolve_path(*t.path, &scope, r.value);
    if (r.alias.empty()) r.alias = parts[parts.size() - 1].name;
    scope.relations.push_back(std::move(r));
    add_offset(t, scope);
    return;
  }
  r.kind = RelationKind::Table;
  r.table = intern_table(*t.path);
  record_table(r.table);
  if (r.alias.empty()) r.alias = last_segment(r.table);
  scope.relations.push_back(std::move(r));
}

void Analyzer::add_offset(const TableExpr& t, Scope& scope) {
  if (!t.with_offset) return;
  Relation r;
  r.kind = RelationKind::Offset;
  r.alias = t.offset_alias.empty() ? std::string_view("offset") : t.offset_alias.name;
  scope.relations.push_back(std::move(r));
}

// --- select lists ---

void Analyzer::add_select_item(const SelectItem& item, Scope& scope, Shape& shape) {
  if (!charge(1)) return;
  if (item.star) {
    size_t first = shape.items.size();
    const Relation* r = nullptr;
    if (item.expr && item.expr->kind == ExprKind::Path) {
      Qualifier q = find_qualifier(&scope, item.expr->path->parts);
      if (q.parts == item.expr->path->parts.size()) r = q.relation;
    }
    if (!item.expr) {
      expand_visible(scope, shape);
    } else if (r) {
      expand_star(*r, shape);
    } else {
      // struct_value.*: fields unknown, all from the value.
      ShapeItem star;
      star.star = true;
      star.open.leaf = StarLeaf::Value;
      walk_expr(item.expr, &scope, &star.open.value);
      add_item(shape, std::move(star));
    }
    apply_star_modifiers(item, scope, shape, first);
    return;
  }
  ShapeItem column;
  if (!item.alias.empty()) {
    column.named = true;
    column.name = item.alias.name;
  } else if (item.expr->kind == ExprKind::Path) {
    const List<Identifier>& parts = item.expr->path->parts;
    column.named = true;
    column.name = parts[parts.size() - 1].name;
  } else if (item.expr->kind == ExprKind::Field) {
    column.named = true;
    column.name = item.expr->name.name;
  }
  walk_expr(item.expr, &scope, &column.sources);
  add_item(shape, std::move(column));
}

// SELECT *: the columns of every relation but those reachable only by alias.
void Analyzer::expand_visible(const Scope& scope, Shape& shape) {
  for (const Relation& r : scope.relations)
    if (!r.qualified_only) expand_star(r, shape);
}

void Analyzer::expand_star(const Relation& r, Shape& shape) {
  if (!charge(1)) return;
  ShapeItem item;
  switch (r.kind) {
    case RelationKind::Table:
      item.star = true;
      item.open.leaf = StarLeaf::Table;
      item.open.table = r.table;
      break;
    case RelationKind::Derived:
      for (const ShapeItem& each : r.shape->items) {
        if (!error_.empty()) return;
        add_item(shape, each);
      }
      return;
    case RelationKind::Value:
      if (r.alias.empty()) {
        item.star = true;
        item.open.leaf = StarLeaf::Value;
        item.open.value = r.value;
      } else {
        item.named = true;
        item.name = r.alias;
        item.sources = r.value;
      }
      break;
    case RelationKind::Offset:
      item.named = true;
      item.name = r.alias;
      break;
    case RelationKind::Opaque:
      item.star = true;
      item.open.leaf = StarLeaf::Opaque;
      break;
  }
  add_item(shape, std::move(item));
}

void Analyzer::apply_star_modifiers(const SelectItem& item, Scope& scope, Shape& shape,
                                    size_t first) {
  if (!item.except.empty()) {
    std::vector<std::string_view> names;
    for (const Identifier& id : item.except) names.push_back(id.name);
    remove_columns(shape, first, names);
  }
  replace_columns(item.replace, scope, shape, first);
}

// Gives the columns that `replacements` name (by their aliases) among items
// [first, end) the sources of the replacing expressions; stars remember them.
void Analyzer::replace_columns(const List<SelectItem>& replacements, Scope& scope, Shape& shape,
                               size_t first) {
  for (const SelectItem& replaced : replacements) {
    Sources sources;
    walk_expr(replaced.expr, &scope, &sources);
    for (size_t i = first; i < shape.items.size(); ++i) {
      if (!charge(1)) return;
      ShapeItem& it = shape.items[i];
      if (!retain(sources.size())) return;
      if (it.star)
        it.open.replace.emplace_back(replaced.alias.name, sources);
      else if (it.named && names_equal(it.name, replaced.alias.name))
        it.sources = sources;
    }
  }
}

// Drops the named columns from items [first, end) of a shape; stars that
// were left unexpanded remember the names as excluded.
void Analyzer::remove_columns(Shape& shape, size_t first, const std::vector<std::string_view>& names) {
  if (names.empty()) return;
  auto kept = shape.items.begin() + static_cast<ptrdiff_t>(first);
  for (auto it = kept; it != shape.items.end(); ++it) {
    if (!charge(1 + names.size())) return;
    if (it->star) {
      it->open.except.insert(it->open.except.end(), names.begin(), names.end());
    } else if (it->named && std::any_of(names.begin(), names.end(), [&](std::string_view n) {
                 return names_equal(n, it->name);
               })) {
      continue;
    }
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  shape.items.erase(kept, shape.items.end());
}

// --- expressions ---

// Iterative, so that a + b + c + .. of any length costs no stack.
void Analyzer::walk_expr(const Expr* root, Scope* scope, Sources* out) {
  gather_expr(root, scope, out);
  if (out) make_distinct(*out);
}

void Analyzer::gather_expr(const Expr* root, Scope* scope, Sources* out) {
  std::vector<const Expr*> stack{root};
  auto push_reversed = [&](const List<Expr*>& items) {
    for (size_t i = items.size(); i-- > 0;) stack.push_back(items[i]);
  };
  auto subquery_sources = [&](const Query& q) {
    const Shape* shape = analyze_query(q, scope);
    if (!out) return;
    for (const ShapeItem& item : shape->items)
      if (!item.star) append_sources(*out, item.sources);
  };
  while (!stack.empty() && charge(1)) {
    const Expr* e = stack.back();
    stack.pop_back();
    switch (e->kind) {
      case ExprKind::Path:
        if (out) resolve_path(*e->path, scope, *out);
        break;
      case ExprKind::TableArg: {
        const List<Identifier>& parts = e->path->parts;
        bool cte = parts.size() == 1 && parts[0].name.find('.') == std::string_view::npos &&
                   find_cte(parts[0].name) != nullptr;
        if (!cte) record_table(intern_table(*e->path));
        break;
      }
      case ExprKind::Subquery:
        if (e->query) subquery_sources(*e->query);
        break;
      case ExprKind::Exists:
        if (e->query) analyze_query(*e->query, scope);
        break;
      case ExprKind::Error:
      case ExprKind::Literal:
      case ExprKind::Parameter:
      case ExprKind::Star:
      case ExprKind::DatePart:
        break;
      case ExprKind::Call: {
        // OVER (w ORDER BY ..) refines the named window w, which may refine
        // another; a name that refers back to itself ends the chain.
        const Window* w = e->window;
        for (size_t hops = 0; w && hops <= (scope ? scope->windows.size() : 0); ++hops) {
          push_reversed(w->frame_bounds);
          for (size_t i = w->order_by.size(); i-- > 0;) stack.push_back(w->order_by[i].expr);
          push_reversed(w->partition_by);
          w = w->base.empty() ? nullptr : named_window(scope, w->base.name);
        }
        for (size_t i = e->order_by.size(); i-- > 0;) stack.push_back(e->order_by[i].expr);
        push_reversed(e->args);
        break;
      }
      default:
        push_reversed(e->args);
        if (e->query) subquery_sources(*e->query);
        break;
    }
  }
}

void Analyzer::walk_order(const List<OrderItem>& items, Scope* scope) {
  for (const OrderItem& item : items) walk_expr(item.expr, scope, nullptr);
}

void Analyzer::walk_window(const Window* w, Scope* scope) {
  if (!w) return;
  for (const Expr* e : w->partition_by) walk_expr(e, scope, nullptr);
  walk_order(w->order_by, scope);
  for (const Expr* e : w->frame_bounds) walk_expr(e, scope, nullptr);
}

// Named windows belong to one SELECT: a subquery's calls cannot name the
// windows of the query around it.
const Window* Analyzer::named_window(const Scope* scope, std::string_view name) {
  if (!scope) return nullptr;
  for (const NamedWindow& w : scope->windows) {
    if (!charge(1)) return nullptr;
    if (names_equal(w.name.name, name)) return w.window;
  }
  return nullptr;
}

// --- name resolution ---

const Relation* Analyzer::find_range_variable(Scope* scope, std::string_view name) {
  for (Scope* s = scope; s; s = s->outer) {
    for (size_t i = s->relations.size(); i-- > 0;) {
      if (!charge(1)) return nullptr;
      const Relation& r = s->relations[i];
      if (!r.alias.empty() && names_equal(r.alias, name)) return &r;
    }
  }
  return nullptr;
}

// A range variable's alias, else the name of a stored table in scope written
// out in full: `p.d.t`.c, p.d.t.c and `p`.`d`.`t`.c all qualify c by the
// table p.d.t. An alias comes first, as t.rec.f reads the field f of the
// column rec of t.
Qualifier Analyzer::find_qualifier(Scope* scope, const List<Identifier>& parts) {
  if (parts.empty()) return {};
  if (const Relation* r = find_range_variable(scope, parts[0].name)) return {r, 1};
  // The number of parts that spell `name` out, or 0.
  auto spelled = [&](std::string_view name) -> size_t {
    size_t at = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      std::string_view part = parts[i].name;
      if (!charge(1) || name.size() - at < part.size() ||
          !names_equal(name.substr(at, part.size()), part))
        return 0;
      at += part.size();
      if (at == name.size()) return i + 1;
      if (name[at] != '.') return 0;
      ++at;
    }
    return 0;
  };
  for (Scope* s = scope; s; s = s->outer) {
    for (size_t i = s->relations.size(); i-- > 0;) {
      if (!charge(1)) return {};
      const Relation& r = s->relations[i];
      if (r.kind != RelationKind::Table || r.table.find('.') == std::string_view::npos) continue;
      if (size_t taken = spelled(r.table)) return {&r, taken};
    }
  }
  return {};
}

// t.col.field: t names a range variable (of this query or an enclosing one)
// and col one of its columns; otherwise col.field is a column of unknown
// relation and a struct field path.
void Analyzer::resolve_path(const PathName& path, Scope* scope, Sources& out) {
  const List<Identifier>& parts = path.parts;
  if (parts.empty()) return;
  if (Qualifier q = find_qualifier(scope, parts); q.relation) {
    if (parts.size() > q.parts) {
      append_sources(out, lookup_column(*q.relation, parts[q.parts].name).sources);
    } else if (q.relation->kind == RelationKind::Value) {
      append_sources(out, q.relation->value);
    }
    // A table's range variable alone is its whole row; an offset is a
    // position: neither has a column source.
    return;
  }
  resolve_unqualified(parts[0].name, scope, out);
}

// The innermost scope with a candidate decides: a relation whose known
// columns include the name wins, then the one relation of unknown columns
// (a table without schema), then the one array element; more than one
// candidate of the deciding rank leaves the column without a source.
void Analyzer::resolve_unqualified(std::string_view name, Scope* scope, Sources& out) {
  for (Scope* s = scope; s; s = s->outer) {
    for (size_t j = s->joins.size(); j-- > 0;) {
      if (!charge(1)) return;
      if (names_contain(s->joins[j].using_columns, name)) {
        resolve_through_joins(name, *s, s->joins[j], out);
        return;
      }
    }
    if (resolve_in_relations(name, *s, 0, s->relations.size(), out)) return;
  }
}

// A USING column comes from both sides of its join, and again from both
// sides of a nested join on the same column.
void Analyzer::resolve_through_joins(std::string_view name, const Scope& scope,
                                     const JoinGroup& top, Sources& out) {
  // The joins over the same relations as a side, by that side's range.
  std::unordered_map<uint64_t, const JoinGroup*> by_range;
  if (!charge(scope.joins.size())) return;
  for (const JoinGroup& g : scope.joins)
    if (names_contain(g.using_columns, name))
      by_range.emplace((static_cast<uint64_t>(g.begin) << 32) | g.end, &g);
  std::vector<std::pair<size_t, size_t>> ranges{{top.middle, top.end}, {top.begin, top.middle}};
  while (!ranges.empty() && charge(1)) {
    auto [begin, end] = ranges.back();
    ranges.pop_back();
    auto found = by_range.find((static_cast<uint64_t>(begin) << 32) | end);
    const JoinGroup* inner = found == by_range.end() ? nullptr : found->second;
    if (inner) {
      ranges.emplace_back(inner->middle, inner->end);
      ranges.emplace_back(inner->begin, inner->middle);
    } else {
      resolve_in_relations(name, scope, begin, end, out);
    }
  }
  make_distinct(out);
}

bool Analyzer::resolve_in_relations(std::string_view name, const Scope& scope, size_t begin,
                                    size_t end, Sources& out) {
  struct Rank {
    size_t count = 0;
    bool via_star = false;
    Sources sources;
  } found, unknown, element;
  for (size_t i = begin; i < end && i < scope.relations.size(); ++i) {
    if (!charge(1)) return true;
    const Relation& r = scope.relations[i];
    if (r.qualified_only) continue;
    Lookup lookup = lookup_column(r, name);
    Rank* rank = lookup.presence == Presence::Found ? &found
                 : lookup.presence == Presence::Absent ? nullptr
                 : r.kind == RelationKind::Value     ? &element
                                                     : &unknown;
    if (!rank) continue;
    rank->via_star = rank->via_star || lookup.via_star;
    if (rank->count++ == 0) rank->sources = std::move(lookup.sources);
  }
  for (Rank* rank : {&found, &unknown, &element}) {
    if (rank->count == 0) continue;
    if (rank->count == 1)
      append_sources(out, rank->sources);
    else if (rank->via_star)
      out.push_back(limit_mark());  // which star holds it is unknown without a schema
    return true;
  }
  return false;
}

Lookup Analyzer::lookup_column(const Relation& r, std::string_view name) {
  Lookup out;
  switch (r.kind) {
    case RelationKind::Table:
      out.presence = Presence::Maybe;
      out.sources.push_back({r.table, name});
      break;
    case RelationKind::Derived:
      return lookup_in_shape(*r.shape, name);
    case RelationKind::Value:
      out.presence = Presence::Maybe;
      out.sources = r.value;
      break;
    case RelationKind::Offset:
      break;
    case RelationKind::Opaque:
      out.presence = Presence::Maybe;
      break;
  }
  return out;
}

Lookup Analyzer::lookup_in_shape(const Shape& shape, std::string_view name) {
  Lookup out;
  std::vector<BranchColumns> branches;
  switch (match_in_columns(shape, 0, name, out.sources, branches)) {
    case ColumnMatch::Column:
      out.presence = Presence::Found;
      return out;
    case ColumnMatch::None:
      return out;
    case ColumnMatch::Star:
      break;
  }
  out.presence = Presence::Maybe;
  out.via_star = true;
  follow_branches(name, std::move(branches), out.sources);
  return out;
}

// A named column decides, then a star's replacement of the name; else the
// one star not excluding the name gives its leaf's column of that name.
// Several such stars hide which one holds it. Either way the branches that
// the stars stand for are added to `branches`: whichever star holds the
// column, those branches give their column of its name.
ColumnMatch Analyzer::match_in_columns(const Shape& shape, size_t first, std::string_view name,
                                       Sources& out, std::vector<BranchColumns>& branches) {
  const auto items = std::span(shape.items).subspan(std::min(first, shape.items.size()));
  for (const ShapeItem& item : items) {
    if (!charge(1)) return ColumnMatch::None;
    if (!item.star && item.named && names_equal(item.name, name)) {
      append_sources(out, item.sources);
      return ColumnMatch::Column;
    }
  }
  const OpenStar* candidate = nullptr;
  size_t candidates = 0;
  const size_t known_branches = branches.size();
  for (const ShapeItem& item : items) {
    if (!item.star) continue;
    const OpenStar& star = item.open;
    bool excluded = false;
    for (std::string_view e : star.except) excluded = excluded || names_equal(e, name);
    if (excluded) continue;
    for (const auto& [replaced, sources] : star.replace) {
      if (names_equal(replaced, name)) {
        branches.resize(known_branches);
        append_sources(out, sources);
        return ColumnMatch::Column;
      }
    }
    ++candidates;
    candidate = &star;
    if (!charge(star.branches.size())) return ColumnMatch::None;
    branches.insert(branches.end(), star.branches.begin(), star.branches.end());
  }
  if (candidates == 0) return ColumnMatch::None;
  if (candidates > 1) {
    out.push_back(limit_mark());
    return ColumnMatch::Star;
  }
  if (candidate->leaf == StarLeaf::Table)
    out.push_back({candidate->table, name});
  else if (candidate->leaf == StarLeaf::Value)
    append_sources(out, candidate->value);
  else
    out.push_back(limit_mark());  // a star over columns nobody knows
  return ColumnMatch::Star;
}

// The column of `name` in every branch that a star stands for, and in the
// branches that their stars stand for in turn. Walked with a work list, and
// each branch once: WITH names let a chain of set operations share branches,
// which a walk of every path would visit exponentially often.
void Analyzer::follow_branches(std::string_view name, std::vector<BranchColumns> pending,
                               Sources& out) {
  // A branch's shape, and its first column and mode in one number.
  using Visit = std::pair<const Shape*, size_t>;
  struct Hash {
    size_t operator()(const Visit& v) const {
      return std::hash<const Shape*>()(v.first) * 31 + v.second;
    }
  };
  std::unordered_set<Visit, Hash> seen;
  // In order, so that the sources follow the branches.
  for (size_t next = 0; next < pending.size() && charge(1); ++next) {
    const BranchColumns branch = pending[next];
    if (!seen.emplace(branch.shape, branch.first * 2 + branch.by_position).second) continue;
    ColumnMatch match = match_in_columns(*branch.shape, branch.first, name, out, pending);
    if (match == ColumnMatch::None && branch.by_position) out.push_back(limit_mark());
  }
}

// --- tables ---

std::string_view Analyzer::intern_table(const PathName& path) {
  std::string joined;
  for (size_t i = 0; i < path.parts.size(); ++i) {
    if (i) joined += '.';
    joined += path.parts[i].name;
  }
  return intern_name(std::move(joined));
}

// Names the analyser makes (joined table names, pivot columns) live as long
// as the analyser, one copy each.
std::string_view Analyzer::intern_name(std::string name) {
  auto it = name_index_.find(name);
  if (it != name_index_.end()) return *it;
  names_.push_back(std::move(name));
  name_index_.insert(names_.back());
  return names_.back();
}

void Analyzer::record_table(std::string_view name) {
  if (table_index_.insert(name).second) tables_.push_back(name);
}

const CteBinding* Analyzer::find_cte(std::string_view name) {
  for (size_t i = ctes_.size(); i-- > 0;) {
    if (!charge(1)) return nullptr;
    if (names_equal(ctes_[i].name, name)) return &ctes_[i];
  }
  return nullptr;
}

// Sources gather with repeats (a + a) and are made distinct once per
// expression, set operation or replacement, in linear time.
void Analyzer::append_sources(Sources& out, const Sources& more) {
  if (!charge(more.size())) return;
  out.insert(out.end(), more.begin(), more.end());
}

namespace {

bool same_source(const Src& a, const Src& b) {
  return a.table == b.table && is_limit_mark(a) == is_limit_mark(b) &&
         names_equal(a.column, b.column);
}

}  // namespace

void Analyzer::make_distinct(Sources& sources) {
  if (sources.size() < 2 || !charge(sources.size())) return;
  auto same = same_source;
  if (sources.size() <= 16) {
    size_t kept = 0;
    for (const Src& src : sources) {
      bool seen = false;
      for (size_t i = 0; i < kept && !seen; ++i) seen = same(sources[i], src);
      if (!seen) sources[kept++] = src;
    }
    sources.resize(kept);
    return;
  }
  struct Key {
    size_t operator()(const Src& s) const {
      size_t h = std::hash<std::string_view>()(s.table);
      for (char c : s.column)
        h = h * 31 + static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      return h;
    }
  };
  struct Same {
    bool operator()(const Src& a, const Src& b) const { return same_source(a, b); }
  };
  std::unordered_set<Src, Key, Same> seen;
  seen.reserve(sources.size());
  size_t kept = 0;
  for (const Src& src : sources)
    if (seen.insert(src).second) sources[kept++] = src;
  sources.resize(kept);
}

}  // namespace zemlor::sql
