#include "core/project/literal_resolve.h"

#include <cmath>
#include <cstdint>

#include "core/packages/packages.h"
#include "core/project/internal/literal_resolve.h"

namespace zemlor::project {

using ast::AccessorKind;
using ast::Expr;
using ast::ExprKind;
using ast::InvokeExpr;
using ast::PropertyPath;

VariablesMap variables_map(const ast::PairList<ast::Expr>& variables) {
  VariablesMap map;
  map.reserve(variables.size());
  for (const auto& [name, value] : variables) map.insert_or_assign(name, &value);
  return map;
}

VariablesMap variables_map(const ast::TemplateDecl& decl) { return variables_map(decl.variables); }

std::optional<std::string> number_literal(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
  if (value == std::trunc(value) && std::fabs(value) < kExactIntegers)
    return std::to_string(static_cast<int64_t>(value));
  return eval::plain_number_text(value);
}

std::optional<std::string> value_literal_string(const eval::EvalValue& value) {
  if (value.is(eval::ValueKind::Bool)) return std::string(value.as_bool() ? "true" : "false");
  if (value.is(eval::ValueKind::String)) return value.as_string();
  return std::nullopt;
}

namespace {

// The six functions of the `str` package that are evaluated natively, in
// their canonical form.
bool is_native_str_function(std::string_view canonical) {
  for (std::string_view token : {"str:regexp:match", "str:regexp:split", "str:regexp:replace",
                                 "str:index:replace", "str:index:trimPrefix",
                                 "str:index:trimSuffix"})
    if (canonical == token) return true;
  return false;
}

// The invoke form of the token, when it names one of the six functions.
std::optional<std::string> native_str_token(const InvokeExpr& invoke) {
  std::string expanded = packages::expand_type_token(invoke.function);
  if (!is_native_str_function(eval::canonical_str_token(expanded))) return std::nullopt;
  return expanded;
}

// The literal arguments object of an invoke, when it is one.
const ast::ObjExpr* argument_object(const InvokeExpr& invoke) {
  if (!invoke.arguments || invoke.arguments->kind() != ExprKind::Obj) return nullptr;
  return &invoke.arguments->as<ast::ObjExpr>();
}

bool is_key_step(const ast::PropertyAccessor& step) {
  return step.kind == AccessorKind::Name || step.kind == AccessorKind::StrSub;
}

size_t argument_size(const eval::StrArguments& arguments, std::string_view name) {
  auto it = arguments.find(name);
  return it == arguments.end() || !it->second.is(eval::ValueKind::String)
             ? 0
             : it->second.as_string().size();
}

// The most text one of the six functions can make of its arguments: a
// replacement may put `new` before every character of `string` and at its end.
size_t worst_output_size(const eval::StrArguments& arguments) {
  size_t text = argument_size(arguments, "string");
  size_t with = argument_size(arguments, "new");
  return eval::saturating_add(text, eval::saturating_mul(text + 1, with));
}

// Nested invokes deeper than this have no literal. A parsed template cannot
// get near it (the YAML reader limits nesting); it keeps the recursion over
// one expression bounded whatever the caller built.
constexpr size_t kMaxInvokeNesting = 1000;

}  // namespace

// Resolution in two phases. First every variable an expression needs is
// resolved, dependencies first, by an iterative depth-first walk over the
// variables (`ensure`). Then the expression is evaluated, and each reference
// in it only looks its variable up (`single_literal`, `output_literal`).
// Evaluating one variable is the same second phase over its own expression,
// once its own needs are resolved.
//
// A variable that is still on the walk's path when it is needed again is on
// a reference cycle; such a reference has no literal.
class Resolver {
 public:
  Resolver(const VariablesMap& variables, LiteralScope& scope)
      : variables_(variables), scope_(scope) {}

  std::optional<std::string> literal(const Expr& expr) {
    if (needs_nothing(expr)) return evaluate(expr, 0);
    prepare([&](std::vector<std::string_view>& needs) { collect_needs(expr, needs); });
    return evaluate(expr, 0);
  }

  std::optional<std::string> path_literal(const PropertyPath& path) {
    prepare([&](std::vector<std::string_view>& needs) { path_needs(path, needs); });
    return evaluate_path(path);
  }

  std::optional<eval::StrOutput> invoke_output(const InvokeExpr& invoke) {
    prepare([&](std::vector<std::string_view>& needs) { invoke_needs(invoke, needs); });
    return evaluate_invoke(invoke, 0);
  }

 private:
  const Expr* variable(std::string_view name) const {
    auto it = variables_.find(name);
    return it == variables_.end() ? nullptr : it->second;
  }

  bool visiting(std::string_view name) const { return scope_.visiting_.count(name) != 0; }

  // Everything that evaluating the variable will look up is known.
  bool done(std::string_view name, const Expr& expr) const {
    if (expr.kind() == ExprKind::Invoke) return scope_.outputs_.count(name) != 0;
    return scope_.resolved_.count(name) != 0;
  }

  // ---- phase one: the variables an expression needs

  // One step names a variable; two name or key steps name an output of a
  // variable bound to an invoke. Other paths need nothing.
  void path_needs(const PropertyPath& path, std::vector<std::string_view>& needs) const {
    if (path.size() == 1 && path[0].kind == AccessorKind::Name) {
      std::string_view name = path[0].text;
      const Expr* expr = variable(name);
      if (!expr || visiting(name) || scope_.resolved_.count(name)) return;
      // An invoke without a return name has no literal of its own.
      if (expr->kind() == ExprKind::Invoke && !expr->as<InvokeExpr>().return_) return;
      needs.push_back(name);
    } else if (path.size() == 2 && is_key_step(path[0]) && is_key_step(path[1])) {
      std::string_view name = path[0].text;
      const Expr* expr = variable(name);
      if (!expr || expr->kind() != ExprKind::Invoke || visiting(name)) return;
      if (!scope_.outputs_.count(name)) needs.push_back(name);
    }
  }

  void invoke_needs(const InvokeExpr& invoke, std::vector<std::string_view>& needs) const {
    const ast::ObjExpr* args = argument_object(invoke);
    if (!args || !native_str_token(invoke)) return;
    for (const ast::ObjectEntry& entry : args->entries) collect_needs(entry.value, needs);
  }

  // Literals, and kinds whose literal evaluation looks at no variable.
  static bool needs_nothing(const Expr& e) {
    return e.kind() != ExprKind::Interp && e.kind() != ExprKind::Sym &&
           e.kind() != ExprKind::Invoke;
  }

  // The walk follows exactly the pieces whose literal evaluation looks at:
  // interpolation and reference paths, and the argument values of `str`
  // invokes. It uses its own stack, so nesting costs heap; a reference alone
  // needs none.
  void collect_needs(const Expr& root, std::vector<std::string_view>& needs) const {
    if (root.kind() == ExprKind::Sym) {
      path_needs(root.as<ast::SymExpr>().path, needs);
      return;
    }
    std::vector<const Expr*> stack{&root};
    while (!stack.empty()) {
      const Expr& e = *stack.back();
      stack.pop_back();
      switch (e.kind()) {
        case ExprKind::Interp:
          for (const ast::InterpolationPart& part : e.as<ast::InterpExpr>().parts)
            if (part.path) path_needs(*part.path, needs);
          break;
        case ExprKind::Sym:
          path_needs(e.as<ast::SymExpr>().path, needs);
          break;
        case ExprKind::Invoke: {
          const InvokeExpr& invoke = e.as<InvokeExpr>();
          // Without a return name an invoke has no literal.
          const ast::ObjExpr* args = argument_object(invoke);
          if (!invoke.return_ || !args || !native_str_token(invoke)) break;
          for (auto it = args->entries.rbegin(); it != args->entries.rend(); ++it)
            stack.push_back(&it->value);
          break;
        }
        default:
          break;
      }
    }
  }

  // Resolves every variable the collector names, each after what it needs.
  template <class Collect>
  void prepare(Collect&& collect) {
    std::vector<std::string_view> needs;
    collect(needs);
    for (std::string_view name : needs) ensure(name);
  }

  void variable_needs(const Expr& expr, std::vector<std::string_view>& needs) const {
    if (expr.kind() == ExprKind::Invoke)
      invoke_needs(expr.as<InvokeExpr>(), needs);
    else
      collect_needs(expr, needs);
  }

  void ensure(std::string_view start) {
    struct Frame {
      std::string_view name;
      const Expr* expr;
      std::vector<std::string_view> needs;
      size_t next = 0;
    };
    std::vector<Frame> frames;
    auto enter = [&](std::string_view name) {
      const Expr* expr = variable(name);
      if (!expr || visiting(name) || done(name, *expr)) return;
      scope_.visiting_.emplace(name);
      Frame frame{name, expr, {}};
      variable_needs(*expr, frame.needs);
      frames.push_back(std::move(frame));
    };
    enter(start);
    while (!frames.empty()) {
      Frame& top = frames.back();
      if (top.next < top.needs.size()) {
        enter(top.needs[top.next++]);  // may grow `frames`: `top` is not used after it
        continue;
      }
      std::string_view name = top.name;
      const Expr& expr = *top.expr;
      evaluate_variable(name, expr);
      scope_.visiting_.erase(scope_.visiting_.find(name));
      frames.pop_back();
    }
  }

  // ---- phase two: evaluation, with every needed variable known

  void evaluate_variable(std::string_view name, const Expr& expr) {
    if (expr.kind() != ExprKind::Invoke) {
      scope_.resolved_.insert_or_assign(std::string(name), evaluate(expr, 0));
      return;
    }
    const InvokeExpr& invoke = expr.as<InvokeExpr>();
    std::optional<eval::StrOutput> output = evaluate_invoke(invoke, 0);
    std::optional<std::string> text;
    if (invoke.return_ && output && output->name == *invoke.return_)
      text = value_literal_string(output->value);
    scope_.outputs_.insert_or_assign(std::string(name), std::move(output));
    scope_.resolved_.insert_or_assign(std::string(name), std::move(text));
  }

  std::optional<std::string> single_literal(std::string_view name) {
    auto known = scope_.resolved_.find(name);
    if (known != scope_.resolved_.end()) return known->second;
    if (visiting(name)) return std::nullopt;
    // Not a variable, or an invoke without a return name: no literal, and
    // that is final.
    scope_.resolved_.emplace(std::string(name), std::nullopt);
    return std::nullopt;
  }

  std::optional<std::string> output_literal(std::string_view name, std::string_view key) {
    const Expr* expr = variable(name);
    if (!expr || expr->kind() != ExprKind::Invoke || visiting(name)) return std::nullopt;
    auto known = scope_.outputs_.find(name);
    if (known == scope_.outputs_.end() || !known->second || known->second->name != key)
      return std::nullopt;
    return value_literal_string(known->second->value);
  }

  // Every text handed out of the cache or made by evaluation is spent from
  // the budget; none when it does not fit.
  std::optional<std::string> spent(std::optional<std::string> text) {
    if (text && !scope_.budget().spend(text->size())) return std::nullopt;
    return text;
  }

  std::optional<std::string> evaluate_path(const PropertyPath& path) {
    if (path.size() == 1 && path[0].kind == AccessorKind::Name)
      return spent(single_literal(path[0].text));
    if (path.size() == 2 && is_key_step(path[0]) && is_key_step(path[1]))
      return spent(output_literal(path[0].text, path[1].text));
    return std::nullopt;
  }

  // Appends a piece to an interpolation's text unless the text would outgrow
  // what the budget has left.
  bool append_piece(std::string& text, std::string_view piece) {
    LiteralBudget& budget = scope_.budget();
    if (text.size() > budget.left || piece.size() > budget.left - text.size()) {
      budget.exhausted = true;
      return false;
    }
    text += piece;
    return true;
  }

  std::optional<std::string> evaluate(const Expr& e, size_t depth) {
    switch (e.kind()) {
      case ExprKind::Bool:
        return spent(std::string(e.bool_value() ? "true" : "false"));
      case ExprKind::Number:
        return spent(number_literal(e.number_value()));
      case ExprKind::String:
        return spent(e.string_value());
      case ExprKind::Interp: {
        std::string text;
        for (const ast::InterpolationPart& part : e.as<ast::InterpExpr>().parts) {
          if (!append_piece(text, part.text)) return std::nullopt;
          if (!part.path) continue;
          std::optional<std::string> piece = evaluate_path(*part.path);
          if (!piece || !append_piece(text, *piece)) return std::nullopt;
        }
        return spent(std::move(text));
      }
      case ExprKind::Sym:
        return evaluate_path(e.as<ast::SymExpr>().path);
      case ExprKind::Invoke: {
        const InvokeExpr& invoke = e.as<InvokeExpr>();
        if (!invoke.return_) return std::nullopt;
        std::optional<eval::StrOutput> output = evaluate_invoke(invoke, depth);
        if (!output || output->name != *invoke.return_) return std::nullopt;
        return spent(value_literal_string(output->value));
      }
      default:
        return std::nullopt;
    }
  }

  std::optional<eval::StrOutput> evaluate_invoke(const InvokeExpr& invoke, size_t depth) {
    if (depth >= kMaxInvokeNesting) return std::nullopt;
    std::optional<std::string> token = native_str_token(invoke);
    const ast::ObjExpr* args = argument_object(invoke);
    if (!token || !args) return std::nullopt;
    eval::StrArguments arguments;
    for (const ast::ObjectEntry& entry : args->entries) {
      if (entry.key.kind() != ExprKind::String) return std::nullopt;
      std::optional<std::string> value = evaluate(entry.value, depth + 1);
      if (!value) return std::nullopt;
      arguments.insert_or_assign(entry.key.string_value(), eval::EvalValue::string(std::move(*value)));
    }
    if (worst_output_size(arguments) > scope_.budget().left) {
      scope_.budget().exhausted = true;
      return std::nullopt;
    }
    return eval::evaluate_str_function(*token, arguments).value;
  }

  const VariablesMap& variables_;
  LiteralScope& scope_;
};

std::optional<std::string> literal_string(const Expr& expr, const VariablesMap& variables,
                                          LiteralScope& scope) {
  return Resolver(variables, scope).literal(expr);
}

std::optional<std::string> resolve_path_literal(const PropertyPath& path,
                                                const VariablesMap& variables,
                                                LiteralScope& scope) {
  return Resolver(variables, scope).path_literal(path);
}

std::optional<eval::StrOutput> evaluate_str_invoke_literal(const InvokeExpr& invoke,
                                                           const VariablesMap& variables,
                                                           LiteralScope& scope) {
  return Resolver(variables, scope).invoke_output(invoke);
}

void collect_literal_properties(std::string path, const Expr& expr, const VariablesMap& variables,
                                LiteralScope& scope, LiteralProperties& out) {
  if (expr.kind() != ExprKind::List && expr.kind() != ExprKind::Obj) {  // a leaf: no walk
    if (std::optional<std::string> text = literal_string(expr, variables, scope))
      out.emplace_back(std::move(path), std::move(*text));
    return;
  }
  struct Item {
    std::string path;
    const Expr* expr;
  };
  std::vector<Item> stack;
  stack.push_back(Item{std::move(path), &expr});
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const Expr& e = *item.expr;
    if (e.kind() == ExprKind::Null) continue;
    if (e.kind() == ExprKind::List) {
      const auto& items = e.as<ast::ListExpr>().items;
      for (size_t i = items.size(); i-- > 0;)
        stack.push_back(Item{item.path + "." + std::to_string(i), &items[i]});
      continue;
    }
    if (e.kind() == ExprKind::Obj) {
      const auto& entries = e.as<ast::ObjExpr>().entries;
      for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->key.kind() == ExprKind::String)
          stack.push_back(Item{item.path + "." + it->key.string_value(), &it->value});
      continue;
    }
    if (std::optional<std::string> text = literal_string(e, variables, scope))
      out.emplace_back(std::move(item.path), std::move(*text));
  }
}

}  // namespace zemlor::project
