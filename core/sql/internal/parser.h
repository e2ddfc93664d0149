// Hand-written recursive descent over the token list.
//
// Errors are sticky: the first failure records its message and moves the
// cursor to the End token, so every loop and every caller winds down at once
// without checking after each call. Parse functions never return null; a
// failed expression is an Error node. Every recursion that the input's nesting
// drives passes through a DepthGuard.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/sql/internal/syntax_tree.h"
#include "core/sql/internal/token.h"
#include "core/sql/sql.h"

namespace zemlor::sql {

// Turns the token list into syntax-tree nodes held in the arena, either for a whole script or for
// a single query. A cursor pos_ moves through tokens_, and looking or moving past the end always
// yields the last token, so reading stops at End. Every node and list is built through make or
// list, and each of these calls check_nodes after allocating. DepthGuard counts nesting in depth_.
// failed() and error() report from error_ alone.
class Parser {
 public:
  // The tokens are taken by value and kept. tok() reads tokens_.back(), so the list must hold at
  // least one token, such as the End token that tokenize always appends on success.
  Parser(std::string_view text, std::vector<Token> tokens, Arena& arena, const Limits& limits);

  // Statements separated by ";" up to the end of the text.
  Script* parse_script();
  // One query, an optional ";", then the end of the text.
  Query* parse_single_query();

  // No separate flag records a failure: the parser has failed exactly when error_ is non-empty.
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  // DepthGuard needs to change depth_ directly.
  friend class DepthGuard;

  // --- tokens ---
  const Token& tok(size_t ahead = 0) const {
    // Looking past the end gives the last token. With 3 tokens, pos_ = 2 and ahead = 5, i is 7, so
    // the result is tokens_[2].
    size_t i = pos_ + ahead;
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  std::string_view text_of(const Token& t) const { return text_.substr(t.begin, t.end - t.begin); }
  void advance() {
    // The cursor never moves past the last token. Once it reaches End it stays there, so loops
    // that wait for End are sure to finish.
    if (pos_ + 1 < tokens_.size()) ++pos_;
  }
  // Gives the end offset of the token just consumed, or 0 when nothing has been consumed yet.
  // range_from uses it to close node ranges.
  uint32_t last_end() const { return pos_ > 0 ? tokens_[pos_ - 1].end : 0; }
  bool at(TokenKind k) const { return tok().is(k); }
  bool at(Keyword k) const { return tok().is(k); }
  bool at_word(std::string_view lower, size_t ahead = 0) const;
  bool at_identifier(size_t ahead = 0) const;
  bool at_end() const { return at(TokenKind::End); }
  bool accept(TokenKind k);
  bool accept(Keyword k);
  bool accept_word(std::string_view lower);
  void expect(TokenKind k);
  void expect(Keyword k);
  void expect_word(std::string_view lower);
  bool adjacent(size_t ahead) const;  // tok(ahead) starts where tok(ahead - 1) ends

  // --- failures ---
  void fail_expected(std::string_view what);
  void fail(const std::string& message);
  std::string describe(const Token& t) const;

  // --- nodes ---
  template <typename T>
  T* make() {
    // The node is allocated first and check_nodes runs after it, so the check always sees the new
    // node.
    T* node = arena_.make<T>();
    check_nodes();
    return node;
  }
  template <typename T>
  List<T> list(const std::vector<T>& items) {
    // The vector's elements are copied into the arena, so the builder vector can be dropped
    // afterwards. The count is narrowed to uint32_t.
    List<T> out{arena_.copy_array(items.data(), items.size()), static_cast<uint32_t>(items.size())};
    check_nodes();
    return out;
  }
  void check_nodes();
  SourceRange range_from(uint32_t begin) const {
    // A range never ends before it begins. If nothing was consumed after begin, for example begin
    // = 10 with last_end() = 10 or 4, the result is the empty range {10, 10}.
    return {begin, last_end() > begin ? last_end() : begin};
  }

  // --- names ---
  Identifier take_identifier();
  Identifier expect_identifier(std::string_view what = "an identifier");
  Identifier parse_optional_alias(bool in_from_clause);
  // Chooses which of the two path grammars parse_path follows, for a path inside an expression or
  // for a table name.
  enum class PathMode { Expression, Table };
  PathName* parse_path(PathMode mode);
  Identifier parse_path_part(bool first, std::string_view what);
  bool at_name_after_dot() const;
  void parse_identifier_list();  // ( a, b, c )
  List<Identifier> parse_identifier_list_kept();

  // --- statements ---
  Statement* parse_statement();
  void parse_keyword_statement(Statement* s);
  void parse_word_statement(Statement* s);
  std::vector<Statement*> parse_statement_list();
  bool at_block_terminator() const;
  void parse_block_end(std::string_view word);
  void parse_query_statement(Statement* s);
  void parse_insert(Statement* s);
  void parse_update(Statement* s);
  void parse_delete(Statement* s);
  void parse_merge(Statement* s);
  void parse_merge_action(std::vector<Expr*>& exprs);
  void parse_assignments(std::vector<Expr*>& exprs);
  TableExpr* parse_target(bool allow_alias);
  void parse_create(Statement* s);
  void parse_create_table(Statement* s);
  void parse_create_view(Statement* s);
  void parse_create_function(Statement* s, bool table_function);
  void parse_create_procedure();
  void parse_create_model(Statement* s);
  void parse_create_schema();
  void parse_column_definitions(std::vector<Expr*>& defaults);
  void parse_column_attributes(std::vector<Expr*>* defaults);
  bool parse_table_constraint();
  void parse_options();
  void parse_if_not_exists();
  void parse_if_exists();
  void parse_drop(Statement* s);
  void parse_alter(Statement* s);
  void parse_alter_action();
  void parse_alter_column();
  void parse_truncate(Statement* s);
  void parse_export(Statement* s);
  void parse_load(Statement* s);
  bool accept_partitioning(std::vector<Expr*>& exprs);
  bool accept_with_connection();
  bool accept_with_partition_columns();
  void parse_call(Statement* s);
  void parse_declare(Statement* s);
  void parse_set(Statement* s);
  void parse_assert(Statement* s);
  void parse_execute(Statement* s);
  void parse_raise(Statement* s);
  void parse_begin(Statement* s);
  void parse_commit(Statement* s);
  void parse_exception_fragment(Statement* s);
  void parse_exception_rest(std::vector<Statement*>& body);
  void parse_if(Statement* s, bool from_else);
  void parse_elseif(Statement* s);
  void parse_if_rest(std::vector<Expr*>& conds, std::vector<Statement*>& body);
  void parse_case_statement(Statement* s, bool from_when);
  void parse_for(Statement* s);
  void parse_while(Statement* s);
  void parse_loop(Statement* s);
  void parse_repeat(Statement* s);
  void parse_loop_exit(Statement* s);
  void parse_end_fragment(Statement* s);

  // --- queries ---
  Query* parse_query();
  Query* continue_query(Query* first);
  Query* finish_query(Query* body, WithClause* with, uint32_t begin);
  Query* finish_clauses(Query* body, uint32_t begin);
  Query* nested(Query* inner);
  bool at_query_continuation() const;
  Query* parse_set_rest(Query* left);
  Query* parse_query_term();
  bool at_set_operator() const;
  SetOp parse_set_operator();
  bool at_query_start() const {
    return at(Keyword::Select) || at(Keyword::With) || at(Keyword::From);
  }
  Query* parse_from_query();
  List<SelectItem> parse_select_list();
  WithClause* parse_with();
  Query* parse_select();
  SelectItem parse_select_item();
  void parse_star_modifiers(SelectItem& item);
  std::vector<OrderItem> parse_order_items();
  bool parse_sort_direction();
  void parse_group_by(std::vector<Expr*>& out);
  bool parse_grouping_set(std::vector<Expr*>& out);
  List<TableExpr*> parse_from_list();
  TableExpr* parse_join_tree();
  TableExpr* parse_join_rest(TableExpr* left);
  TableExpr* parse_join_step(TableExpr* left);
  TableExpr* parse_from_primary();
  TableExpr* parse_paren_from();
  TableExpr* finish_from_primary(TableExpr* t);
  TableExpr* parse_pivot(TableExpr* source);
  void parse_pivot_element(std::vector<Expr*>& exprs, std::vector<Identifier>& aliases);
  std::string_view literal_text(const Token& t) const;
  Expr* parse_system_time();
  void parse_tablesample();

  // --- pipe syntax ---
  Query* parse_pipe_steps(Query* input, uint32_t begin);
  PipeStep* parse_pipe_step();
  void parse_pipe_aggregate(PipeStep* step);
  void parse_pipe_renames(PipeStep* step);
  void parse_pipe_set_operation(PipeStep* step);

  // --- expressions ---
  Expr* parse_expr();
  Expr* parse_or();
  Expr* parse_and();
  Expr* parse_not();
  Expr* parse_comparison();
  Expr* parse_left_assoc(TokenKind op, Expr* (Parser::*operand)());
  Expr* parse_bit_or();
  Expr* parse_bit_xor();
  Expr* parse_bit_and();
  Expr* parse_shift();
  Expr* parse_additive();
  Expr* parse_multiplicative();
  Expr* parse_unary();
  Expr* parse_postfix(Expr* base);
  Expr* parse_primary();
  Expr* parse_paren_expr();
  Expr* parse_call(PathName* name, uint32_t begin);
  Expr* parse_call_argument();
  Window* parse_window();
  void parse_frame(std::vector<Expr*>& bounds);
  Expr* parse_case();
  Expr* parse_cast();
  Expr* parse_extract();
  // An optional "AT TIME ZONE expr" clause; the zone expression joins `args`.
  void parse_optional_time_zone(std::vector<Expr*>& args);
  Expr* parse_interval();
  Expr* parse_array_expr();
  Expr* parse_struct_expr();
  Expr* parse_exists();
  Expr* parse_in_rest(Expr* left, bool negated, uint32_t begin);
  Expr* parse_like_rest(Expr* left, bool negated, uint32_t begin);
  void parse_type();
  void parse_type_parameters(bool fields);
  bool at_type_start(size_t ahead) const;
  Expr* node(ExprKind kind, uint32_t begin, std::vector<Expr*> args = {});
  Expr* binary(TokenKind op, Keyword kw, Expr* left, Expr* right);
  Expr* error_expr();
  void mark_date_part_argument(Expr* call);

  // This is a view, so the source text must outlive the parser. text_of slices it using token byte
  // ranges.
  std::string_view text_;
  std::vector<Token> tokens_;
  // Nodes live in the arena, not in the parser, so the returned trees stay valid after the parser
  // is gone for as long as the arena lives.
  Arena& arena_;
  const Limits& limits_;
  // An index into tokens_. Because of advance, it always stays below tokens_.size().
  size_t pos_ = 0;
  // The current nesting depth. It goes up and down only through DepthGuard, so it drops back by
  // one when each guarded call returns.
  uint32_t depth_ = 0;
  // Stays empty until the first failure. The later failures leave its message in place.
  std::string error_;
};

// Counts one level of nesting for the lifetime of a parse function call.
class DepthGuard {
 public:
  explicit DepthGuard(Parser& p);
  // The destructor gives back the level that this guard counted. So the depth falls again however
  // the guarded function exits.
  ~DepthGuard() { --parser_.depth_; }
  // Copying is disabled so that a copy cannot give back the same level a second time.
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  // The guard holds a reference, so it must not outlive the parser it counts for.
  Parser& parser_;
};

}  // namespace zemlor::sql
