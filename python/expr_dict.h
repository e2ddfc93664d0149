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

namespace native {

// One str object per distinct text, for the texts of one result: names,
// type tokens and literal values recur across the declarations of a project,
// and an immutable str can stand in every place its text appears.
//
// A plan looks up every text it holds, tens of thousands of them, so the
// table is flat and small: a slot holds a text's hash and the number of its
// entry, eight bytes, and stays in cache while the plan streams past it. The
// entries, in the order they were made (which is the order of their strs in
// memory), hold each str with its text: up to 16 bytes in place, longer ones
// in a side buffer.
class SharedTexts {
 public:
  SharedTexts() = default;
  SharedTexts(const SharedTexts&) = delete;
  SharedTexts& operator=(const SharedTexts&) = delete;

  // The str of `text`, borrowed from the table: valid while the table lives.
  PyObject* get(std::string_view text);
  // Room for `count` texts without growing on the way.
  void reserve(size_t count);

 private:
  static constexpr size_t kInlineSize = 16;
  struct Entry {
    Ref object;
    uint32_t size;
    // The text itself when it fits, else its offset in long_texts_.
    union {
      char text[kInlineSize];
      size_t offset;
    };
  };
  struct Slot {
    uint32_t hash;
    uint32_t entry;  // one more than the entry's index; 0 in a free slot
  };

  bool holds(const Entry& entry, std::string_view text) const;
  void rehash(size_t capacity);

  std::vector<Slot> slots_;  // a power of two in size, at most three quarters full
  std::vector<Entry> entries_;
  std::string long_texts_;   // the texts longer than kInlineSize, back to back
  std::vector<Ref> unshared_;  // texts too long to be entered, or too many
};

// Converts many expressions with one set of key and tag strings, made when
// the converter is and shared by every dict it builds, and one table of
// shared texts. Make one per call.
class ExprConverter {
 public:
  ExprConverter();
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
};

}  // namespace native
