// Walking expression trees.
//
// `for_each_child` names the direct sub-expressions of one node in their
// order; `walk` visits a whole tree depth first, in pre-order, with an
// explicit stack, so a deep tree costs heap and not C stack.
#pragma once

#include <vector>

#include "core/ast/model.h"

namespace zemlor::ast {

// Calls fn(child) for each direct sub-expression, in payload order: list
// items; object keys and values, entry by entry; invoke arguments and then
// the option expressions parent, provider, dependsOn; the operands of join,
// select, split and substring; the argument of single-argument builtins; the
// asset archive's values; the starlark input.
template <class E, class Fn>
void for_each_child(E& e, Fn&& fn) {
  switch (e.kind()) {
    case ExprKind::Null:
    case ExprKind::Bool:
    case ExprKind::Number:
    case ExprKind::String:
    case ExprKind::Interp:
    case ExprKind::Sym:
      return;
    case ExprKind::List:
      for (auto& item : e.template as<ListExpr>().items) fn(item);
      return;
    case ExprKind::Obj:
      for (auto& entry : e.template as<ObjExpr>().entries) {
        fn(entry.key);
        fn(entry.value);
      }
      return;
    case ExprKind::Invoke: {
      auto& invoke = e.template as<InvokeExpr>();
      if (invoke.arguments) fn(*invoke.arguments);
      if (invoke.options.parent) fn(*invoke.options.parent);
      if (invoke.options.provider) fn(*invoke.options.provider);
      if (invoke.options.dependsOn) fn(*invoke.options.dependsOn);
      return;
    }
    case ExprKind::Join: {
      auto& j = e.template as<JoinExpr>();
      fn(j.delimiter);
      fn(j.values);
      return;
    }
    case ExprKind::Select: {
      auto& s = e.template as<SelectExpr>();
      fn(s.index);
      fn(s.values);
      return;
    }
    case ExprKind::Split: {
      auto& s = e.template as<SplitExpr>();
      fn(s.delimiter);
      fn(s.source);
      return;
    }
    case ExprKind::Substring: {
      auto& s = e.template as<SubstringExpr>();
      fn(s.source);
      fn(s.start);
      fn(s.length);
      return;
    }
    case ExprKind::AssetArchive:
      for (auto& entry : e.template as<AssetArchiveExpr>().entries) fn(entry.second);
      return;
    case ExprKind::Starlark:
      fn(e.template as<StarlarkExpr>().input);
      return;
    default:  // the single-argument builtins
      fn(e.template as<ArgumentExpr>().argument);
      return;
  }
}

// Visits every node of the tree rooted at `root` in pre-order (a node before
// its children, children in for_each_child order). fn(node) returns true to
// descend into the node's children, false to skip them.
template <class Fn>
void walk(const Expr& root, Fn&& fn) {
  std::vector<const Expr*> stack{&root};
  std::vector<const Expr*> children;
  while (!stack.empty()) {
    const Expr* e = stack.back();
    stack.pop_back();
    if (!fn(*e)) continue;
    children.clear();
    for_each_child(*e, [&](const Expr& child) { children.push_back(&child); });
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

}  // namespace zemlor::ast
