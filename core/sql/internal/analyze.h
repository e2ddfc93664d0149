// Name resolution over the syntax tree: which tables a statement or query
// references (WITH names and array paths left out) and, for a query, which
// table columns each output column is computed from.
//
// Left-deep chains that the parser builds in loops (a + b + c, long UNION ALL
// lists, long join lists, pipe steps) are walked iteratively; every other
// recursion follows nesting that the parser's depth limit already bounds.
// Budgets on work and on kept columns turn pathological inputs into ordinary
// failures.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/sql/internal/syntax_tree.h"
#include "core/sql/sql.h"

namespace zemlor::sql {

// One table column that a value is computed from. Views point into the
// syntax tree's texts and the analyser's interned table names.
struct Src {
  std::string_view table;
  std::string_view column;
};
using Sources = std::vector<Src>;

// Among the sources of a value, the mark that some of them could not be
// followed: a column that more than one unexpanded star may hold, or one
// taken through a star over columns nobody knows (a table function's result).
// It travels with the sources through derived tables and set operations and
// becomes the output column's `star_limited` flag.
Src limit_mark();
bool is_limit_mark(const Src& src);

// A star projection whose columns are unknown: over a table (no schema),
// over a relation the analyser cannot see into, or over a struct value.
enum class StarLeaf : uint8_t { Table, Opaque, Value };

struct Shape;

// The columns [first, end) of another branch of a set operation, which a
// star of the operation's result stands for as well: a column read through
// the star comes from the column of its name there too. By position the
// branch's columns past a star cannot be paired with the star's, so they
// are matched by name, and a branch without a column of that name hides the
// source (marked); BY NAME a branch without it has none.
struct BranchColumns {
  const Shape* shape = nullptr;
  size_t first = 0;
  bool by_position = true;
};

struct OpenStar {
  StarLeaf leaf = StarLeaf::Opaque;
  std::string_view table;  // Table
  Sources value;           // Value: where the struct comes from
  std::vector<std::string_view> except;
  std::vector<std::pair<std::string_view, Sources>> replace;
  std::vector<BranchColumns> branches;
};

// One output position of a query: a column, or a star left unexpanded.
struct ShapeItem {
  bool star = false;
  bool named = false;
  std::string_view name;
  Sources sources;
  OpenStar open;
};

struct Shape {
  std::vector<ShapeItem> items;
};

enum class RelationKind : uint8_t {
  Table,    // a stored table
  Derived,  // a subquery or a WITH name, with its shape
  Value,    // UNNEST or a correlated array path: its element
  Offset,   // WITH OFFSET
  Opaque,   // table functions, PIVOT results, a recursive WITH name inside itself
};

// A range variable of a FROM clause.
struct Relation {
  RelationKind kind = RelationKind::Opaque;
  std::string_view alias;  // empty when the item has none
  // A range variable that a pipe step kept while it replaced the columns:
  // its columns are reachable through its alias only.
  bool qualified_only = false;
  std::string_view table;  // Table
  const Shape* shape = nullptr;
  Sources value;           // Value
};

// A join over relations [begin, end) of its scope; [begin, middle) is its
// left side. USING columns merge both sides.
struct JoinGroup {
  List<Identifier> using_columns;
  size_t begin = 0;
  size_t middle = 0;
  size_t end = 0;
};

struct Scope {
  Scope* outer = nullptr;
  std::vector<Relation> relations;
  std::vector<JoinGroup> joins;
  List<NamedWindow> windows;  // the WINDOW clause of the scope's SELECT
};

// A name that stands for a relation: a WITH name, or a table parameter of a
// table function.
struct CteBinding {
  std::string_view name;
  // Null while a recursive definition is analysed, and for parameters: a
  // relation of unknown columns.
  const Shape* shape = nullptr;
};

enum class Presence : uint8_t { Absent, Maybe, Found };

// What the columns of one shape (from a position on) say about a name: a
// column of that name, stars that may hold it, or nothing.
enum class ColumnMatch : uint8_t { Column, Star, None };

// A relation that the first parts of a column path name, and how many parts
// that takes.
struct Qualifier {
  const Relation* relation = nullptr;
  size_t parts = 0;
};

struct Lookup {
  Presence presence = Presence::Absent;
  Sources sources;
  bool via_star = false;  // Maybe because an unexpanded star may hold the column
};

class Analyzer {
 public:
  explicit Analyzer(const Limits& limits);
  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;

  // The tables one statement references through its own parts; statements
  // nested in its body are not looked at. False on a failure (see error()).
  bool statement_tables(const Statement& s, std::vector<std::string>& out);

  // Source tables and output columns of one query.
  bool analyze(const Query& q, QueryAnalysis& out);

  const std::string& error() const { return error_; }
  // The units of work charged by the last entry point's call.
  size_t work() const { return work_; }

 private:
  class Depth;

  void reset();
  bool charge(size_t units);
  bool retain(size_t units);
  void add_item(Shape& shape, ShapeItem item);
  void fail(const std::string& message);

  void visit_statement(const Statement& s);
  const Shape* analyze_query(const Query& q, Scope* outer);
  const Shape* analyze_set_operation(const Query& q, Scope* outer);
  const Shape* analyze_select(const Query& owner, Scope* outer);
  void bind_ctes(const WithClause& with, Scope* outer);
  void merge_branch(Shape& result, const Shape& branch, const SetOp& op);
  void merge_past_star(Shape& result, const Shape& branch, size_t first);
  void merge_by_name(Shape& result, const Shape& branch, const SetOp& op);

  const Shape* analyze_pipe(const Query& q, Scope* outer);
  void apply_pipe_step(const PipeStep& step, Scope& current, Scope* outer);
  void replace_table(Scope& current, const Shape* shape, bool keep_aliases);
  Shape* current_columns(const Scope& current);
  void rename_column(Shape& shape, std::string_view from, std::string_view to);

  void add_from_item(const TableExpr& t, Scope& scope);
  void add_from_primary(const TableExpr& t, Scope& scope);
  void add_table_path(const TableExpr& t, Scope& scope);
  void add_offset(const TableExpr& t, Scope& scope);
  const Shape* pivot_shape(const TableExpr& p, Scope& source);
  void column_names(const Expr* e, Scope* scope, std::vector<std::string_view>& out);
  void remove_columns(Shape& shape, size_t first, const std::vector<std::string_view>& names);
  void add_select_item(const SelectItem& item, Scope& scope, Shape& shape);
  void expand_visible(const Scope& scope, Shape& shape);
  void expand_star(const Relation& r, Shape& shape);
  void apply_star_modifiers(const SelectItem& item, Scope& scope, Shape& shape, size_t first);
  void replace_columns(const List<SelectItem>& replacements, Scope& scope, Shape& shape,
                       size_t first);

  void walk_expr(const Expr* e, Scope* scope, Sources* out);
  void gather_expr(const Expr* e, Scope* scope, Sources* out);
  void walk_order(const List<OrderItem>& items, Scope* scope);
  void walk_window(const Window* w, Scope* scope);
  const Window* named_window(const Scope* scope, std::string_view name);
  void resolve_path(const PathName& path, Scope* scope, Sources& out);
  void resolve_unqualified(std::string_view name, Scope* scope, Sources& out);
  bool resolve_in_relations(std::string_view name, const Scope& scope, size_t begin, size_t end,
                            Sources& out);
  void resolve_through_joins(std::string_view name, const Scope& scope, const JoinGroup& top,
                             Sources& out);
  const Relation* find_range_variable(Scope* scope, std::string_view name);
  Qualifier find_qualifier(Scope* scope, const List<Identifier>& parts);
  Lookup lookup_column(const Relation& r, std::string_view name);
  Lookup lookup_in_shape(const Shape& shape, std::string_view name);
  ColumnMatch match_in_columns(const Shape& shape, size_t first, std::string_view name,
                               Sources& out, std::vector<BranchColumns>& branches);
  void follow_branches(std::string_view name, std::vector<BranchColumns> pending, Sources& out);

  std::string_view intern_table(const PathName& path);
  std::string_view intern_name(std::string name);
  void record_table(std::string_view name);
  const CteBinding* find_cte(std::string_view name);
  void append_sources(Sources& out, const Sources& more);
  void make_distinct(Sources& sources);
  Shape* new_shape();

  const Limits& limits_;
  std::string error_;
  size_t work_ = 0;
  size_t retained_ = 0;
  uint32_t depth_ = 0;
  std::deque<std::string> names_;
  std::unordered_set<std::string_view> name_index_;
  std::vector<std::string_view> tables_;
  std::unordered_set<std::string_view> table_index_;
  std::deque<Shape> shapes_;
  std::vector<CteBinding> ctes_;
};

}  // namespace zemlor::sql
