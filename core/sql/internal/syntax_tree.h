// The syntax tree of the SQL dialect, as far as the analyses need it.
//
// Every node lives in an Arena and is trivially destructible: the tree is
// freed in one step with its arena, and no destructor recursion follows the
// input's nesting. Texts are views into the source or into the arena.
// Syntax that no analysis reads (types, option names, struct field names) is
// checked by the parser and not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/sql/internal/token.h"
#include "core/sql/sql.h"

namespace zemlor::sql {

// A bump allocator for syntax nodes. It counts what it hands out so that the
// parser can enforce its node limit.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  template <typename T>
  T* make() {
    static_assert(std::is_trivially_destructible_v<T>);
    ++nodes_;
    return new (allocate(sizeof(T), alignof(T))) T();
  }

  template <typename T>
  T* copy_array(const T* items, size_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (count == 0) return nullptr;
    nodes_ += count;
    void* p = allocate(sizeof(T) * count, alignof(T));
    std::memcpy(p, items, sizeof(T) * count);
    return static_cast<T*>(p);
  }

  std::string_view copy_text(std::string_view text) {
    if (text.empty()) return {};
    char* p = static_cast<char*>(allocate(text.size(), 1));
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
  }

  size_t nodes() const { return nodes_; }

 private:
  void* allocate(size_t size, size_t align) {
    size_t pad = (align - (reinterpret_cast<uintptr_t>(cursor_) & (align - 1))) & (align - 1);
    if (cursor_ == nullptr || pad + size > left_) {
      size_t block = size + align > kBlockSize ? size + align : kBlockSize;
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
      cursor_ = blocks_.back().get();
      left_ = block;
      pad = (align - (reinterpret_cast<uintptr_t>(cursor_) & (align - 1))) & (align - 1);
    }
    char* p = cursor_ + pad;
    cursor_ = p + size;
    left_ -= pad + size;
    return p;
  }

  static constexpr size_t kBlockSize = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cursor_ = nullptr;
  size_t left_ = 0;
  size_t nodes_ = 0;
};

// A fixed array in the arena.
template <typename T>
struct List {
  T* items = nullptr;
  uint32_t count = 0;

  T* begin() const { return items; }
  T* end() const { return items + count; }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  T& operator[](size_t i) const { return items[i]; }
};

struct Identifier {
  std::string_view name;  // the value: quotes removed, escapes resolved
  SourceRange range;
  bool quoted = false;

  bool empty() const { return name.empty(); }
};

// A dotted name: a table path, a column path, a function or routine name.
// A quoted identifier is one part even when its value holds dots.
struct PathName {
  List<Identifier> parts;
  SourceRange range;
};

struct Query;
struct Expr;

struct OrderItem {
  Expr* expr = nullptr;
  bool descending = false;
};

struct Window {
  Identifier base;  // the named window this one refines, if any
  List<Expr*> partition_by;
  List<OrderItem> order_by;
  List<Expr*> frame_bounds;  // the offsets of `n PRECEDING` and `n FOLLOWING`
};

enum class ExprKind : uint8_t {
  Error,      // stands in for an expression that failed to parse
  Literal,    // numbers, strings, bytes, TRUE, FALSE, NULL, typed literals, DEFAULT
  Parameter,  // @name, ?, @@variable
  Path,       // a.b.c: a column, a struct field path, a script variable
  Star,       // the * of COUNT(*)
  DatePart,   // DAY or WEEK(MONDAY) where a function expects a date part
  TableArg,   // TABLE t as a function argument
  Unary,
  Binary,
  Call,       // path(args) [OVER window]
  Case,
  Cast,
  Extract,
  Interval,
  Array,      // [..], ARRAY[..], ARRAY<T>[..]
  Struct,     // STRUCT(..), (a, b)
  Subscript,  // base[index], base[OFFSET(i)]
  Field,      // base.name where base is not a plain path
  Subquery,   // (SELECT ..), ARRAY(SELECT ..)
  Exists,
  In,         // args[0] [NOT] IN (args[1..] | query | UNNEST(args[1]))
  Between,
  Like,
  IsTest,     // IS [NOT] NULL/TRUE/FALSE/UNKNOWN/DISTINCT FROM
};

struct Expr {
  ExprKind kind = ExprKind::Error;
  TokenKind op = TokenKind::End;  // Unary and Binary: the operator; AND/OR as Keyword ops
  Keyword op_keyword = Keyword::None;
  bool negated = false;           // NOT IN, NOT LIKE, NOT BETWEEN, IS NOT
  SourceRange range;
  List<Expr*> args;               // operands in source order
  PathName* path = nullptr;       // Path, Call (the function name), TableArg
  Identifier name;                // Field: the field name
  Query* query = nullptr;         // Subquery, Exists, In (subquery form)
  Window* window = nullptr;   // Call with OVER
  List<OrderItem> order_by;       // Call: ORDER BY inside the call
};

enum class SetOperator : uint8_t { Union, Intersect, Except };

// Which columns a set operation that matches by name keeps: those of both
// branches, which must agree (BY NAME, STRICT CORRESPONDING), those common to
// both (INNER, CORRESPONDING), the left branch's (LEFT) or all (FULL).
enum class SetSide : uint8_t { Strict, Inner, Left, Full };

struct SetOp {
  SetOperator op = SetOperator::Union;
  bool by_name = false;  // BY NAME or CORRESPONDING; else branches match by position
  SetSide side = SetSide::Strict;
  List<Identifier> columns;  // BY NAME ON (..), CORRESPONDING BY (..): the output, in order
};

struct SelectItem {
  Expr* expr = nullptr;  // the value; for a star item, the qualifier of `q.*` or null
  Identifier alias;      // explicit alias, empty when none
  bool star = false;
  List<Identifier> except;     // * EXCEPT (a, b)
  List<SelectItem> replace;    // * REPLACE (expr AS a)
};

struct TableExpr;

struct NamedWindow {
  Identifier name;
  Window* window = nullptr;
};

struct Select {
  bool distinct = false;
  bool from_only = false;  // FROM .. standing alone: every column of its items
  List<SelectItem> items;
  List<TableExpr*> from;  // comma-separated items; each may be a join tree
  Expr* where = nullptr;
  List<Expr*> group_by;
  Expr* having = nullptr;
  Expr* qualify = nullptr;
  List<NamedWindow> windows;
};

struct Cte {
  Identifier name;
  Query* query = nullptr;
};

struct WithClause {
  bool recursive = false;
  List<Cte> ctes;
};

enum class QueryKind : uint8_t { Select, SetOperation, Nested, Pipe };

// One |> step of pipe syntax; it turns the table before it into a new one.
enum class PipeKind : uint8_t {
  Where,         // expr
  Select,        // items (SELECT DISTINCT: distinct)
  Extend,        // items: columns added (EXTEND, WINDOW)
  Set,           // items: the alias names the column that expr replaces
  Drop,          // names
  Rename,        // names: old and new name, in pairs
  As,            // alias
  Aggregate,     // items: aggregates; groups: GROUP BY keys
  OrderBy,       // order_by
  Limit,         // expr, offset
  Join,          // table: a Join whose left side is the current table
  SetOperation,  // set_op and queries: the current table is the left branch
  Call,          // table: a table function whose input is the current table
  Pivot,         // table: a Pivot whose source is the current table
  Tablesample,
  Distinct,
};

struct PipeStep {
  PipeKind kind = PipeKind::Where;
  bool distinct = false;
  List<SelectItem> items;
  List<SelectItem> groups;
  List<Identifier> names;
  Identifier alias;
  Expr* expr = nullptr;
  Expr* offset = nullptr;
  List<OrderItem> order_by;
  TableExpr* table = nullptr;
  SetOp set_op;
  List<Query*> queries;
};

struct Query {
  QueryKind kind = QueryKind::Select;
  SourceRange range;
  WithClause* with = nullptr;
  Select* select = nullptr;         // Select
  SetOp set_op;                     // SetOperation
  Query* left = nullptr;            // SetOperation
  Query* right = nullptr;           // SetOperation
  Query* inner = nullptr;           // Nested: a parenthesised query with its own clauses;
                                    // Pipe: the query before the first |>
  List<PipeStep*> steps;            // Pipe
  List<OrderItem> order_by;
  Expr* limit = nullptr;
  Expr* offset = nullptr;
};

enum class TableExprKind : uint8_t {
  Table,     // path [FOR SYSTEM_TIME AS OF ..]; also correlated array paths
  Subquery,  // (query)
  Unnest,    // UNNEST(array)
  Function,  // path(args): a table-valued function
  Join,
  Pivot,     // source PIVOT(..) or UNPIVOT(..)
};

enum class JoinKind : uint8_t { Inner, Left, Right, Full, Cross, Comma };

struct TableExpr {
  TableExprKind kind = TableExprKind::Table;
  SourceRange range;
  PathName* path = nullptr;   // Table, Function
  Query* query = nullptr;     // Subquery
  List<Expr*> args;           // Unnest operands, Function arguments
  Expr* system_time = nullptr;
  Identifier alias;
  bool with_offset = false;
  Identifier offset_alias;
  // Join and Pivot (left is the pivoted source).
  JoinKind join = JoinKind::Inner;
  TableExpr* left = nullptr;
  TableExpr* right = nullptr;
  Expr* on = nullptr;
  List<Identifier> using_columns;
  // Pivot: the aggregates of PIVOT or the value columns of UNPIVOT, the FOR
  // column, the IN list; each element with its alias or the name that a
  // string literal or a column implies (empty when neither).
  bool unpivot = false;
  List<Expr*> pivot_values;
  List<Identifier> pivot_value_aliases;
  Expr* pivot_column = nullptr;
  List<Expr*> pivot_in;
  List<Identifier> pivot_in_aliases;
};

// A statement with the parts the analyses read. Which parts a kind uses:
//   Query:       query
//   Insert:      target, query or exprs (VALUES rows)
//   Update:      target, from, exprs (SET values, WHERE)
//   Delete:      target, exprs (WHERE)
//   Merge:       target, from (the USING source), exprs (ON, WHEN clauses)
//   CreateTable: target, sources (LIKE/COPY/CLONE), query (AS), exprs
//   CreateView:  target, query
//   LoadData:    target, exprs (partition values, PARTITION BY, CLUSTER BY)
//   Call:        routine, exprs (arguments)
//   Other:       query, exprs and body as the statement has them; a function
//                definition its body (query or exprs) and its table parameters
// Blocks and control flow keep their nested statements in `body`; their own
// conditions are in `exprs`.
struct Statement {
  StatementKind kind = StatementKind::Other;
  SourceRange range;
  TableExpr* target = nullptr;
  Query* query = nullptr;
  List<TableExpr*> from;
  List<Expr*> exprs;
  List<PathName*> sources;
  List<Statement*> body;
  PathName* routine = nullptr;
  List<Identifier> table_parameters;
};

struct Script {
  List<Statement*> statements;
};

}  // namespace zemlor::sql
