// The dict form of template expressions and of the declarations that carry
// them, for the execution plan.
//
// Every expression becomes a dict whose first key `t` holds the tag text of
// its kind, followed by the keys of that kind in a fixed order:
//   null {t}                 bool/number/string {t, v}
//   interp {t, parts}        sym {t, a}            list {t, items}
//   obj {t, entries}         invoke {t, tok, args, ret, opts}
//   join {t, sep, vals}      select {t, idx, vals} split {t, sep, src}
//   substring {t, src, start, len}                 assetArchive {t, entries}
//   starlark {t, invoke, input}                    other builtins {t, arg}
// Numbers are int when integral and below 2^63 in magnitude, else float.
//
// The conversion keeps its own work list instead of recursing, so an
// expression of any depth converts without exhausting the C stack. All of it
// runs with the interpreter lock held; on the first failure everything built
// so far is released and the error propagates.
#pragma once

#include <string_view>

#include "core/ast/model.h"
#include "python/frame.h"

namespace native {

Ref expr_to_py(const zemlor::ast::Expr& expr);

// {t: "name" | "str_sub" | "int_sub", v}, and the list of them for a path.
Ref accessor_to_py(const zemlor::ast::PropertyAccessor& accessor);
Ref property_access_to_py(const zemlor::ast::PropertyPath& path);

// {k: str, v: expression dict}: a resource property, a `get` state entry.
Ref property_entry_to_py(std::string_view key, const zemlor::ast::Expr& value);
Ref state_entry_to_py(std::string_view key, const zemlor::ast::Expr& value);

// {name: str, value: expression dict}.
Ref output_to_py(std::string_view name, const zemlor::ast::Expr& value);

// The entries form as a list of property entry dicts; the expression form
// as one expression dict.
Ref resource_properties_to_py(const zemlor::ast::ResourceProperties& properties);

// The options that are set, in the order dependsOn, parent, provider,
// providers, aliases, protect, deleteBeforeReplace, ignoreChanges, import,
// version, pluginDownloadURL, additionalSecretOutputs, customTimeouts,
// replaceOnChanges, retainOnDelete, replaceWith, deletedWith, hideDiffs.
Ref resource_options_to_py(const zemlor::ast::ResourceOptionsDecl& options);

}  // namespace native
