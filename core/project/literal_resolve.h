// Literal resolution: the statically known text of a template expression,
// for the graph and lineage exports (a property's literal value, the name in
// a reference, a project id given through a variable, the SQL of a query built
// with `str` functions).
//
// Known are literals, interpolations of known parts, references to variables
// whose value is itself known, and invokes of the natively evaluated `str`
// functions whose arguments are all known. Anything else (a config value, a
// resource output, any other builtin) has no literal, and neither has an
// expression with such a piece in it. There are no errors.
//
// Variables referring to variables may chain to any length: the variables an
// expression needs are resolved with an explicit stack, dependencies first,
// so resolution costs heap and not C stack. Reference cycles give no literal
// for the variables on them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ast/ast.h"
#include "core/eval/eval.h"
#include "core/text/text.h"

namespace zemlor::project {

// Variable name -> its expression, borrowed from the template.
using VariablesMap = std::unordered_map<std::string_view, const ast::Expr*>;

// The template's variables (for a repeated name, the later one).
VariablesMap variables_map(const ast::TemplateDecl& decl);
// The same for one scope's variables, as a component body's.
VariablesMap variables_map(const ast::PairList<ast::Expr>& variables);

// The bytes of literal text resolutions may produce. Variables that repeat
// each other ("${b}${b}", b repeating c, ...) or a reference copied into many
// places would otherwise multiply a short template into huge texts. Every
// text a resolution builds or hands out is spent from it; once it is spent,
// whatever would need more has no literal.
struct LiteralBudget {
  static constexpr size_t kDefaultBytes = size_t{64} << 20;
  size_t left = kDefaultBytes;
  bool exhausted = false;  // a literal was refused for want of budget

  bool spend(size_t bytes) {
    if (bytes <= left) {
      left -= bytes;
      return true;
    }
    exhausted = true;
    return false;
  }
};

// What resolution has learnt about the variables, kept by the caller for one
// template element (the properties of one resource share one scope). It
// starts empty. Its budget is its own, or one that several scopes share.
class LiteralScope {
 public:
  LiteralScope() = default;
  explicit LiteralScope(LiteralBudget& shared) : shared_(&shared) {}
  LiteralBudget& budget() { return shared_ ? *shared_ : own_; }

 private:
  friend class Resolver;
  LiteralBudget own_;
  LiteralBudget* shared_ = nullptr;
  // Variable name -> its literal, or none.
  text::TextTable<std::optional<std::string>> resolved_;
  // Invoke variable name -> its evaluated output, or none.
  text::TextTable<std::optional<eval::StrOutput>> outputs_;
  // The variables being resolved at the moment: a reference back to one of
  // them is a cycle.
  text::TextSet visiting_;
};

// The literal text of an expression: bool and number literals in their text
// form ("true", "3", "2.5"), strings as they are, interpolations and
// references when every piece is known, `str` invokes with a return name.
std::optional<std::string> literal_string(const ast::Expr& expr, const VariablesMap& variables,
                                          LiteralScope& scope);

// A bool as "true"/"false", a string as its text; none for the other kinds.
std::optional<std::string> value_literal_string(const eval::EvalValue& value);

// The text of a template number: none for NaN and the infinities; integral
// values below 2^53 in magnitude as integers ("-0" gives "0"); others as the
// shortest decimal that reads back, without exponent.
std::optional<std::string> number_literal(double value);

using LiteralProperties = std::vector<std::pair<std::string, std::string>>;

// Appends (dotted path, literal) for every leaf of a property value that has
// a literal: list elements get ".{index}", object entries with string keys
// ".{key}" (other keys are skipped), nulls nothing.
void collect_literal_properties(std::string path, const ast::Expr& expr,
                                const VariablesMap& variables, LiteralScope& scope,
                                LiteralProperties& out);

}  // namespace zemlor::project
