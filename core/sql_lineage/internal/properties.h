// Reading resource properties statically: expressions at dotted paths, and
// their literal texts resolved against the variables of the scope.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/ast/ast.h"
#include "core/project/project.h"

namespace zemlor::sql_lineage {

// The static texts of one template element's expressions (a resource's
// properties, one output), sharing what resolution learns about the scope's
// variables; the texts made are spent from the build's budget.
class Literals {
 public:
  Literals(const project::VariablesMap& variables, project::LiteralBudget& budget)
      : variables_(variables), scope_(budget) {}
  Literals(const Literals&) = delete;
  Literals& operator=(const Literals&) = delete;

  std::optional<std::string> text(const ast::Expr& expr) {
    return project::literal_string(expr, variables_, scope_);
  }
  std::optional<std::string> text(const ast::Expr* expr) {
    return expr ? text(*expr) : std::nullopt;
  }

 private:
  const project::VariablesMap& variables_;
  project::LiteralScope scope_;
};

// The value of the entry of an object expression whose key is the literal
// string `key` (the first such entry), or null; null for any other kind.
const ast::Expr* object_entry(const ast::Expr& object, std::string_view key);

// The expression at a dotted path of a resource's properties: the first
// segment is a property key, each further one steps into a list (a decimal
// index, optionally after "+", below the list's length) or an object (an
// entry with that literal string key). Null when any step fails, and for
// properties written as one expression.
const ast::Expr* property_at(const ast::ResourceDecl& resource, std::string_view path);

// The static text of the first of `paths` that has one.
std::optional<std::string> literal_property(const ast::ResourceDecl& resource,
                                            std::initializer_list<std::string_view> paths,
                                            Literals& literals);

}  // namespace zemlor::sql_lineage
