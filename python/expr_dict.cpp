/*
 * Builds the dict form of template expressions, resource properties, resource options, entries and
 * outputs. expr() seeds a work list (pending_) with the root dict. fill() then sets the tag and
 * plain keys of one expression, and for each sub-expression later() makes an empty dict and pushes
 * it, so nesting depth costs no C stack. Key strings, tag strings and accessor tags are made once
 * in the constructor and borrowed into every dict, while texts go through the shared text table.
 * pending_ holds only raw dict pointers, so every dict that later() returns must be stored in its
 * parent before it is popped.
 */
#include "python/expr_dict.h"

#include <vector>

#include "core/packages/packages.h"
#include "python/eval_values.h"

namespace native {

using zemlor::ast::AccessorKind;
using zemlor::ast::Expr;
using zemlor::ast::ExprKind;

namespace {

// Indexed by Key: position i holds the text of enumerator i. A new key must be added at the same
// place in both.
constexpr std::array<const char*, ExprConverter::kKeyCount> kKeyTexts = {
    "t",     "v",     "parts",  "text",   "a",    "items",  "entries", "k",
    "tok",   "args",  "ret",    "opts",   "sep",  "vals",   "idx",     "src",
    "start", "len",   "invoke", "input",  "arg",  "name",   "value",   "parent",
    "provider", "dependsOn", "version", "pluginDownloadURL", "providers", "aliases", "protect",
    "deleteBeforeReplace", "ignoreChanges", "import", "additionalSecretOutputs", "customTimeouts",
    "create", "update", "delete", "replaceOnChanges", "retainOnDelete", "replaceWith",
    "deletedWith", "hideDiffs"};

static_assert(every_key_given(kKeyTexts));

}  // namespace

// tags_ is indexed by the numeric value of ExprKind, so kExprTags must list its tags in that
// enum's order. Interning lets every dict share one object per tag.
ExprConverter::ExprConverter(ResultInterrupts* interrupts)
    : keys_(key_strs(kKeyTexts)), interrupts_(interrupts) {
  for (size_t i = 0; i < zemlor::ast::kExprKindCount; ++i)
    tags_[i] = new_interned_str(zemlor::ast::kExprTags[i]);
  // accessor() indexes this by the value of AccessorKind, so the order here must match that enum's
  // order.
  accessor_tags_ = {new_interned_str("name"), new_interned_str("str_sub"),
                    new_interned_str("int_sub")};
}

// The key is borrowed from keys_, and `value` is moved into the dict.
void ExprConverter::set(PyObject* dict, Key k, Ref value) { dict_set(dict, keys_[k].get(), std::move(value)); }

Ref ExprConverter::accessor(const zemlor::ast::PropertyAccessor& a) {
  Ref dict = new_dict();
  set(dict.get(), kT, Ref::borrow(accessor_tags_[static_cast<size_t>(a.kind)].get()));
  set(dict.get(), kV, a.kind == AccessorKind::IntSub ? new_int(a.index) : text(a.text));
  return dict;
}

Ref ExprConverter::path(const zemlor::ast::PropertyPath& path) {
  // Slots are filled by index in path order, so the list keeps the accessor order of the path.
  Ref list = new_list(static_cast<Py_ssize_t>(path.size()));
  for (size_t i = 0; i < path.size(); ++i)
    list_fill(list.get(), static_cast<Py_ssize_t>(i), accessor(path[i]));
  return list;
}

Ref ExprConverter::interp_part(const zemlor::ast::InterpolationPart& part) {
  Ref dict = new_dict();
  set(dict.get(), kText, text(part.text));
  set(dict.get(), kA, part.path ? path(*part.path) : none());
  return dict;
}

// A dict is made (empty) when its key in the parent is reached, so the
// parent's key order is kept, and it is filled when it comes off the work
// list: the tree is built without recursion.
Ref ExprConverter::expr(const Expr& root) {
  Ref dict = new_dict();
  // Cleared first, because a call that threw out of fill leaves entries whose dicts died with that
  // call's root.
  pending_.clear();
  pending_.push_back({&root, dict.get()});
  while (!pending_.empty()) {
    // One step for each expression filled, so a single huge expression can still be interrupted.
    if (interrupts_) interrupts_->step();
    // The work list pops last-in first-out. For a list [x, y], x and y are pushed in order and y
    // is filled first. Key order is unaffected, because each child dict was already placed in its
    // parent when it was made.
    Pending next = pending_.back();
    pending_.pop_back();
    fill(*next.expr, next.dict);
  }
  return dict;
}

// The dict of a sub-expression, to be filled later.
Ref ExprConverter::later(const Expr& e) {
  Ref dict = new_dict();
  // Only the raw pointer is kept, so the caller must store the returned Ref in a dict the root
  // owns. Otherwise the dict is freed before it is filled.
  pending_.push_back({&e, dict.get()});
  return dict;
}

// An absent optional still writes its key, with None as the value.
Ref ExprConverter::later_or_none(const std::optional<Expr>& e) { return e ? later(*e) : none(); }

// `k` is set before `v`, so the key comes first in the entry dict.
Ref ExprConverter::key_value(Ref key, const Expr& value) {
  Ref dict = new_dict();
  set(dict.get(), kK, std::move(key));
  set(dict.get(), kV, later(value));
  return dict;
}

void ExprConverter::fill_invoke(const zemlor::ast::InvokeExpr& invoke, PyObject* d) {
  set(d, kTok, text(zemlor::packages::canonical_type_token(invoke.function)));
  set(d, kArgs, later_or_none(invoke.arguments));
  set(d, kRet, invoke.return_ ? text(*invoke.return_) : none());
  // `opts` is always written, as {} when nothing is set. Parent, provider and dependsOn are
  // expressions filled later, while version and pluginDownloadURL are plain text.
  Ref opts = new_dict();
  const zemlor::ast::InvokeOptionsDecl& o = invoke.options;
  if (o.parent) set(opts.get(), kParent, later(*o.parent));
  if (o.provider) set(opts.get(), kProvider, later(*o.provider));
  if (o.dependsOn) set(opts.get(), kDependsOn, later(*o.dependsOn));
  if (o.version) set(opts.get(), kVersion, text(*o.version));
  if (o.pluginDownloadURL) set(opts.get(), kPluginDownloadURL, text(*o.pluginDownloadURL));
  set(d, kOpts, std::move(opts));
}

void ExprConverter::fill(const Expr& e, PyObject* d) {
  set(d, kT, Ref::borrow(tags_[static_cast<size_t>(e.kind())].get()));
  switch (e.kind()) {
    case ExprKind::Null:
      // Null carries nothing but its tag.
      return;
    case ExprKind::Bool:
      set(d, kV, new_bool(e.bool_value()));
      return;
    case ExprKind::Number:
      set(d, kV, number_to_py(e.number_value()));
      return;
    case ExprKind::String:
      set(d, kV, text(e.string_value()));
      return;
    case ExprKind::Interp: {
      const auto& parts = e.as<zemlor::ast::InterpExpr>().parts;
      Ref list = new_list(static_cast<Py_ssize_t>(parts.size()));
      for (size_t i = 0; i < parts.size(); ++i)
        list_fill(list.get(), static_cast<Py_ssize_t>(i), interp_part(parts[i]));
      set(d, kParts, std::move(list));
      return;
    }
    case ExprKind::Sym:
      set(d, kA, path(e.as<zemlor::ast::SymExpr>().path));
      return;
    case ExprKind::List: {
      const auto& items = e.as<zemlor::ast::ListExpr>().items;
      // Slots hold empty dicts in item order; they are filled when they come off the work list.
      Ref list = new_list(static_cast<Py_ssize_t>(items.size()));
      for (size_t i = 0; i < items.size(); ++i)
        list_fill(list.get(), static_cast<Py_ssize_t>(i), later(items[i]));
      set(d, kItems, std::move(list));
      return;
    }
    case ExprKind::Obj: {
      const auto& entries = e.as<zemlor::ast::ObjExpr>().entries;
      Ref list = new_list(static_cast<Py_ssize_t>(entries.size()));
      for (size_t i = 0; i < entries.size(); ++i)
        list_fill(list.get(), static_cast<Py_ssize_t>(i),
                  key_value(later(entries[i].key), entries[i].value));
      set(d, kEntries, std::move(list));
      return;
    }
    case ExprKind::Invoke:
      fill_invoke(e.as<zemlor::ast::InvokeExpr>(), d);
      return;
    case ExprKind::Join: {
      const auto& j = e.as<zemlor::ast::JoinExpr>();
      set(d, kSep, later(j.delimiter));
      set(d, kVals, later(j.values));
      return;
    }
    case ExprKind::Select: {
      const auto& s = e.as<zemlor::ast::SelectExpr>();
      set(d, kIdx, later(s.index));
      set(d, kVals, later(s.values));
      return;
    }
    case ExprKind::Split: {
      const auto& s = e.as<zemlor::ast::SplitExpr>();
      set(d, kSep, later(s.delimiter));
      set(d, kSrc, later(s.source));
      return;
    }
    case ExprKind::Substring: {
      const auto& s = e.as<zemlor::ast::SubstringExpr>();
      set(d, kSrc, later(s.source));
      set(d, kStart, later(s.start));
      set(d, kLen, later(s.length));
      return;
    }
    case ExprKind::AssetArchive: {
      const auto& entries = e.as<zemlor::ast::AssetArchiveExpr>().entries;
      Ref list = new_list(static_cast<Py_ssize_t>(entries.size()));
      for (size_t i = 0; i < entries.size(); ++i)
        list_fill(list.get(), static_cast<Py_ssize_t>(i),
                  key_value(text(entries[i].first), entries[i].second));
      set(d, kEntries, std::move(list));
      return;
    }
    case ExprKind::Starlark: {
      const auto& s = e.as<zemlor::ast::StarlarkExpr>();
      set(d, kInvoke, text(s.invoke));
      set(d, kInput, later(s.input));
      return;
    }
    // Every remaining kind is read as an ArgumentExpr and gets a single `arg`.
    default:  // the single-argument builtins
      set(d, kArg, later(e.as<zemlor::ast::ArgumentExpr>().argument));
      return;
  }
}

Ref ExprConverter::entry(std::string_view key, const Expr& value) {
  Ref dict = new_dict();
  set(dict.get(), kK, text(key));
  set(dict.get(), kV, expr(value));
  return dict;
}

Ref ExprConverter::output(std::string_view name, const Expr& value) {
  Ref dict = new_dict();
  set(dict.get(), kName, text(name));
  set(dict.get(), kValue, expr(value));
  return dict;
}

Ref ExprConverter::resource_properties(const zemlor::ast::ResourceProperties& properties) {
  if (properties.is_expression()) return expr(*properties.expression);
  const auto& entries = properties.entries;
  // One entry dict per property, in declaration order.
  Ref list = new_list(static_cast<Py_ssize_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i)
    list_fill(list.get(), static_cast<Py_ssize_t>(i), entry(entries[i].first, entries[i].second));
  return list;
}

Ref ExprConverter::resource_options(const zemlor::ast::ResourceOptionsDecl& o) {
  Ref dict = new_dict();
  PyObject* d = dict.get();
  // Each helper writes its key only when the option holds a value, so unset options are absent
  // rather than None. If only protect is set, the result is {protect: {...}}.
  auto expression = [&](Key key, const std::optional<Expr>& value) {
    if (value) set(d, key, expr(*value));
  };
  auto flag = [&](Key key, const std::optional<bool>& value) {
    // A flag set to false is kept as False, which differs from a flag that is unset.
    if (value) set(d, key, new_bool(*value));
  };
  auto text_option = [&](Key key, const std::optional<std::string>& value) {
    if (value) set(d, key, text(*value));
  };
  auto texts = [&](Key key, const std::optional<std::vector<std::string>>& value) {
    // An empty list that was set gives [], while an unset one gives no key.
    if (!value) return;
    Ref list = new_list(static_cast<Py_ssize_t>(value->size()));
    for (size_t i = 0; i < value->size(); ++i)
      list_fill(list.get(), static_cast<Py_ssize_t>(i), text((*value)[i]));
    set(d, key, std::move(list));
  };
  expression(kDependsOn, o.dependsOn);
  expression(kParent, o.parent);
  expression(kProvider, o.provider);
  expression(kProviders, o.providers);
  expression(kAliases, o.aliases);
  expression(kProtect, o.protect);
  flag(kDeleteBeforeReplace, o.deleteBeforeReplace);
  texts(kIgnoreChanges, o.ignoreChanges);
  text_option(kImport, o.import_);
  text_option(kVersion, o.version);
  text_option(kPluginDownloadURL, o.pluginDownloadURL);
  texts(kAdditionalSecretOutputs, o.additionalSecretOutputs);
  if (o.customTimeouts) {
    // Once customTimeouts is set, its dict is written even when none of create, update or delete
    // is set, as {}.
    Ref timeouts = new_dict();
    const zemlor::ast::CustomTimeoutsDecl& t = *o.customTimeouts;
    if (t.create) set(timeouts.get(), kCreate, text(*t.create));
    if (t.update) set(timeouts.get(), kUpdate, text(*t.update));
    if (t.delete_) set(timeouts.get(), kDelete, text(*t.delete_));
    set(d, kCustomTimeouts, std::move(timeouts));
  }
  texts(kReplaceOnChanges, o.replaceOnChanges);
  flag(kRetainOnDelete, o.retainOnDelete);
  expression(kReplaceWith, o.replaceWith);
  expression(kDeletedWith, o.deletedWith);
  texts(kHideDiffs, o.hideDiffs);
  return dict;
}

}  // namespace native
