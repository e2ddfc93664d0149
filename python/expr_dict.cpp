#include "python/expr_dict.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/packages/packages.h"
#include "python/convert.h"

namespace native {

using zemlor::ast::AccessorKind;
using zemlor::ast::Expr;
using zemlor::ast::ExprKind;

namespace {

constexpr const char* kKeyTexts[ExprConverter::kKeyCount] = {
    "t",     "v",     "parts",  "text",   "a",    "items",  "entries", "k",
    "tok",   "args",  "ret",    "opts",   "sep",  "vals",   "idx",     "src",
    "start", "len",   "invoke", "input",  "arg",  "name",   "value",   "parent",
    "provider", "dependsOn", "version", "pluginDownloadURL", "providers", "aliases", "protect",
    "deleteBeforeReplace", "ignoreChanges", "import", "additionalSecretOutputs", "customTimeouts",
    "create", "update", "delete", "replaceOnChanges", "retainOnDelete", "replaceWith",
    "deletedWith", "hideDiffs"};

// Every key has its text; a missing one would leave the last slot empty.
static_assert(kKeyTexts[ExprConverter::kKeyCount - 1] != nullptr);

// An interned str: dicts that share a key then share one object.
Ref interned(std::string_view text) {
  PyObject* o = new_str(text).release();
  PyUnicode_InternInPlace(&o);
  return Ref::steal(o);
}

}  // namespace

// ---- shared texts ----------------------------------------------------------------

namespace {

// A fast hash for short texts: whole words mixed in, then a final avalanche
// (the finaliser of MurmurHash3) so that the low bits index the table well.
uint32_t text_hash(std::string_view text) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (text.size() * 0xC2B2AE3D27D4EB4Full);
  const char* p = text.data();
  size_t n = text.size();
  auto mix_in = [&h](uint64_t word) {
    h ^= word;
    h = (h << 29 | h >> 35) * 0xBF58476D1CE4E5B9ull;
  };
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    mix_in(word);
  }
  if (n > 0) {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    mix_in(word);
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h);
}

}  // namespace

bool SharedTexts::holds(const Entry& entry, std::string_view text) const {
  if (entry.size != text.size()) return false;
  const char* held = text.size() <= kInlineSize ? entry.text : long_texts_.data() + entry.offset;
  return std::memcmp(held, text.data(), text.size()) == 0;
}

PyObject* SharedTexts::get(std::string_view text) {
  if (text.size() > UINT32_MAX || entries_.size() >= UINT32_MAX - 1)
    return unshared_.emplace_back(new_str(text)).get();
  if ((entries_.size() + 1) * 4 > slots_.size() * 3)
    rehash(std::max<size_t>(1024, slots_.size() * 2));
  uint32_t hash = text_hash(text);
  size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.entry == 0) {
      Ref object = new_str(text);
      size_t offset = long_texts_.size();
      if (text.size() > kInlineSize) long_texts_.append(text);
      Entry& entry = entries_.emplace_back();
      entry.size = static_cast<uint32_t>(text.size());
      if (text.size() <= kInlineSize)
        std::memcpy(entry.text, text.data(), text.size());
      else
        entry.offset = offset;
      entry.object = std::move(object);
      slot = Slot{hash, static_cast<uint32_t>(entries_.size())};
      return entry.object.get();
    }
    if (slot.hash == hash && holds(entries_[slot.entry - 1], text))
      return entries_[slot.entry - 1].object.get();
  }
}

void SharedTexts::reserve(size_t count) {
  size_t capacity = 1024;
  while (capacity * 3 < count * 4) capacity *= 2;
  if (capacity > slots_.size()) rehash(capacity);
  entries_.reserve(count);
}

void SharedTexts::rehash(size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{0, 0});
  size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.entry == 0) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

ExprConverter::ExprConverter() {
  for (size_t i = 0; i < kKeyCount; ++i) keys_[i] = interned(kKeyTexts[i]);
  for (size_t i = 0; i < zemlor::ast::kExprKindCount; ++i)
    tags_[i] = interned(zemlor::ast::kExprTags[i]);
  accessor_tags_ = {interned("name"), interned("str_sub"), interned("int_sub")};
}

void ExprConverter::set(PyObject* dict, Key k, Ref value) { dict_set(dict, keys_[k].get(), std::move(value)); }

Ref ExprConverter::accessor(const zemlor::ast::PropertyAccessor& a) {
  Ref dict = new_dict();
  set(dict.get(), kT, Ref::borrow(accessor_tags_[static_cast<size_t>(a.kind)].get()));
  set(dict.get(), kV, a.kind == AccessorKind::IntSub ? new_int(a.index) : text(a.text));
  return dict;
}

Ref ExprConverter::path(const zemlor::ast::PropertyPath& path) {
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
  pending_.clear();
  pending_.push_back({&root, dict.get()});
  while (!pending_.empty()) {
    Pending next = pending_.back();
    pending_.pop_back();
    fill(*next.expr, next.dict);
  }
  return dict;
}

// The dict of a sub-expression, to be filled later.
Ref ExprConverter::later(const Expr& e) {
  Ref dict = new_dict();
  pending_.push_back({&e, dict.get()});
  return dict;
}

Ref ExprConverter::later_or_none(const std::optional<Expr>& e) { return e ? later(*e) : none(); }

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
  Ref list = new_list(static_cast<Py_ssize_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i)
    list_fill(list.get(), static_cast<Py_ssize_t>(i), entry(entries[i].first, entries[i].second));
  return list;
}

Ref ExprConverter::resource_options(const zemlor::ast::ResourceOptionsDecl& o) {
  Ref dict = new_dict();
  PyObject* d = dict.get();
  auto expression = [&](Key key, const std::optional<Expr>& value) {
    if (value) set(d, key, expr(*value));
  };
  auto flag = [&](Key key, const std::optional<bool>& value) {
    if (value) set(d, key, new_bool(*value));
  };
  auto text_option = [&](Key key, const std::optional<std::string>& value) {
    if (value) set(d, key, text(*value));
  };
  auto texts = [&](Key key, const std::optional<std::vector<std::string>>& value) {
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
