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

#include <array>
#include <string>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ast/ast.h"
#include "python/frame.h"
#include "python/shared_texts.h"

namespace native {

// Converts many expressions with one set of key and tag strings, made when
// the converter is and shared by every dict it builds, and one table of
// shared texts. Make one per call. Given the interruptions of a result's
// build (frame.h), every expression converted is a row of that result: one
// expression may hold millions.
class ExprConverter {
 public:
  explicit ExprConverter(ResultInterrupts* interrupts = nullptr);
  ExprConverter(const ExprConverter&) = delete;
  ExprConverter& operator=(const ExprConverter&) = delete;

  Ref expr(const zemlor::ast::Expr& expr);
  // {t: "name" | "str_sub" | "int_sub", v}, and the list of them for a path.
  Ref accessor(const zemlor::ast::PropertyAccessor& accessor);
  Ref path(const zemlor::ast::PropertyPath& path);
  // {k: str, v: expression dict}: a resource property, a `get` state entry.
  Ref entry(std::string_view key, const zemlor::ast::Expr& value);
  // {name: str, value: expression dict}.
  Ref output(std::string_view name, const zemlor::ast::Expr& value);
  // The entries form as a list of entry dicts; the expression form as one
  // expression dict.
  Ref resource_properties(const zemlor::ast::ResourceProperties& properties);
  // The options that are set, in the order dependsOn, parent, provider,
  // providers, aliases, protect, deleteBeforeReplace, ignoreChanges, import,
  // version, pluginDownloadURL, additionalSecretOutputs, customTimeouts,
  // replaceOnChanges, retainOnDelete, replaceWith, deletedWith, hideDiffs.
  Ref resource_options(const zemlor::ast::ResourceOptionsDecl& options);

  // The shared str of a text, for the rest of the same result.
  Ref text(std::string_view text) { return Ref::borrow(texts_.get(text)); }
  void reserve_texts(size_t count) { texts_.reserve(count); }
  // The same, borrowed: valid while the converter lives.
  PyObject* shared_text(std::string_view text) { return texts_.get(text); }

  // The keys of the dicts above; each is made once per converter.
  enum Key : uint8_t {
    kT, kV, kParts, kText, kA, kItems, kEntries, kK, kTok, kArgs, kRet, kOpts, kSep, kVals,
    kIdx, kSrc, kStart, kLen, kInvoke, kInput, kArg, kName, kValue, kParent, kProvider,
    kDependsOn, kVersion, kPluginDownloadURL, kProviders, kAliases, kProtect,
    kDeleteBeforeReplace, kIgnoreChanges, kImport, kAdditionalSecretOutputs, kCustomTimeouts,
    kCreate, kUpdate, kDelete, kReplaceOnChanges, kRetainOnDelete, kReplaceWith, kDeletedWith,
    kHideDiffs, kKeyCount
  };

 private:
  struct Pending {
    const zemlor::ast::Expr* expr;
    PyObject* dict;  // owned by its parent, which the root owns
  };
  void set(PyObject* dict, Key k, Ref value);
  Ref later(const zemlor::ast::Expr& e);
  Ref later_or_none(const std::optional<zemlor::ast::Expr>& e);
  // {k: key, v: expression dict to be filled later}.
  Ref key_value(Ref key, const zemlor::ast::Expr& value);
  Ref interp_part(const zemlor::ast::InterpolationPart& part);
  void fill(const zemlor::ast::Expr& e, PyObject* dict);
  void fill_invoke(const zemlor::ast::InvokeExpr& invoke, PyObject* dict);

  std::array<Ref, kKeyCount> keys_;
  std::array<Ref, 3> accessor_tags_;  // "name", "str_sub", "int_sub"
  SharedTexts texts_;
  std::array<Ref, zemlor::ast::kExprKindCount> tags_;
  std::vector<Pending> pending_;
  ResultInterrupts* interrupts_;
};

}  // namespace native
