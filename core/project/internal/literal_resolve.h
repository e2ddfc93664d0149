// Two steps of literal resolution taken alone: the literal of a reference and
// the output of a `str` invoke, as literal_string resolves them inside an
// expression. Nothing outside the layer needs them by themselves.
#pragma once

#include <optional>
#include <string>

#include "core/ast/ast.h"
#include "core/eval/eval.h"
#include "core/project/literal_resolve.h"

namespace zemlor::project {

// The literal of a reference: one name step (a variable) or two name or key
// steps (an output of a variable bound to an invoke); none for other paths.
std::optional<std::string> resolve_path_literal(const ast::PropertyPath& path,
                                                const VariablesMap& variables,
                                                LiteralScope& scope);

// The output of a `str` invoke whose arguments are an object of string keys
// and literal values; none when it is another function or anything is not
// known.
std::optional<eval::StrOutput> evaluate_str_invoke_literal(const ast::InvokeExpr& invoke,
                                                           const VariablesMap& variables,
                                                           LiteralScope& scope);

}  // namespace zemlor::project
