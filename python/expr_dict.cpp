#include "python/expr_dict.h"

#include <vector>

#include "core/packages/type_token.h"
#include "python/convert.h"

namespace native {

using zemlor::ast::AccessorKind;
using zemlor::ast::Expr;
using zemlor::ast::ExprKind;

Ref accessor_to_py(const zemlor::ast::PropertyAccessor& accessor) {
  Ref dict = new_dict();
  switch (accessor.kind) {
    case AccessorKind::Name:
      dict_set(dict.get(), "t", new_str("name"));
      dict_set(dict.get(), "v", new_str(accessor.text));
      break;
    case AccessorKind::StrSub:
      dict_set(dict.get(), "t", new_str("str_sub"));
      dict_set(dict.get(), "v", new_str(accessor.text));
      break;
    case AccessorKind::IntSub:
      dict_set(dict.get(), "t", new_str("int_sub"));
      dict_set(dict.get(), "v", new_int(accessor.index));
      break;
  }
  return dict;
}

Ref property_access_to_py(const zemlor::ast::PropertyPath& path) {
  Ref list = new_list(static_cast<Py_ssize_t>(path.size()));
  for (size_t i = 0; i < path.size(); ++i)
    list_fill(list.get(), static_cast<Py_ssize_t>(i), accessor_to_py(path[i]));
  return list;
}

namespace {

Ref optional_text(const std::optional<std::string>& text) {
  return text ? new_str(*text) : none();
}

Ref interp_part_to_py(const zemlor::ast::InterpolationPart& part) {
  Ref dict = new_dict();
  dict_set(dict.get(), "text", new_str(part.text));
  dict_set(dict.get(), "a", part.path ? property_access_to_py(*part.path) : none());
  return dict;
}

// Builds the dict form of one expression tree without recursion: a dict is
// made (empty) when its key in the parent is reached, so the parent's key
// order is kept, and it is filled when it comes off the work list.
class ExprDictBuilder {
 public:
  Ref build(const Expr& root) {
    Ref dict = new_dict();
    pending_.push_back({&root, dict.get()});
    while (!pending_.empty()) {
      Pending next = pending_.back();
      pending_.pop_back();
      fill(*next.expr, next.dict);
    }
    return dict;
  }

 private:
  struct Pending {
    const Expr* expr;
    PyObject* dict;  // owned by its parent, which the root owns
  };

  // The dict of a sub-expression, to be filled later.
  Ref later(const Expr& e) {
    Ref dict = new_dict();
    pending_.push_back({&e, dict.get()});
    return dict;
  }

  Ref later_or_none(const std::optional<Expr>& e) { return e ? later(*e) : none(); }

  Ref entry(Ref key, const Expr& value) {
    Ref dict = new_dict();
    dict_set(dict.get(), "k", std::move(key));
    dict_set(dict.get(), "v", later(value));
    return dict;
  }

  void fill_invoke(const zemlor::ast::InvokeExpr& invoke, PyObject* d) {
    dict_set(d, "tok", new_str(zemlor::packages::canonical_type_token(invoke.function)));
    dict_set(d, "args", later_or_none(invoke.arguments));
    dict_set(d, "ret", optional_text(invoke.return_));
    Ref opts = new_dict();
    const zemlor::ast::InvokeOptionsDecl& o = invoke.options;
    if (o.parent) dict_set(opts.get(), "parent", later(*o.parent));
    if (o.provider) dict_set(opts.get(), "provider", later(*o.provider));
    if (o.dependsOn) dict_set(opts.get(), "dependsOn", later(*o.dependsOn));
    if (o.version) dict_set(opts.get(), "version", new_str(*o.version));
    if (o.pluginDownloadURL) dict_set(opts.get(), "pluginDownloadURL", new_str(*o.pluginDownloadURL));
    dict_set(d, "opts", std::move(opts));
  }

  void fill(const Expr& e, PyObject* d) {
    dict_set(d, "t", new_str(e.tag()));
    switch (e.kind()) {
      case ExprKind::Null:
        return;
      case ExprKind::Bool:
        dict_set(d, "v", new_bool(e.bool_value()));
        return;
      case ExprKind::Number:
        dict_set(d, "v", number_to_py(e.number_value()));
        return;
      case ExprKind::String:
        dict_set(d, "v", new_str(e.string_value()));
        return;
      case ExprKind::Interp: {
        const auto& parts = e.as<zemlor::ast::InterpExpr>().parts;
        Ref list = new_list(static_cast<Py_ssize_t>(parts.size()));
        for (size_t i = 0; i < parts.size(); ++i)
          list_fill(list.get(), static_cast<Py_ssize_t>(i), interp_part_to_py(parts[i]));
        dict_set(d, "parts", std::move(list));
        return;
      }
      case ExprKind::Sym:
        dict_set(d, "a", property_access_to_py(e.as<zemlor::ast::SymExpr>().path));
        return;
      case ExprKind::List: {
        const auto& items = e.as<zemlor::ast::ListExpr>().items;
        Ref list = new_list(static_cast<Py_ssize_t>(items.size()));
        for (size_t i = 0; i < items.size(); ++i)
          list_fill(list.get(), static_cast<Py_ssize_t>(i), later(items[i]));
        dict_set(d, "items", std::move(list));
        return;
      }
      case ExprKind::Obj: {
        const auto& entries = e.as<zemlor::ast::ObjExpr>().entries;
        Ref list = new_list(static_cast<Py_ssize_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i)
          list_fill(list.get(), static_cast<Py_ssize_t>(i),
                    entry(later(entries[i].key), entries[i].value));
        dict_set(d, "entries", std::move(list));
        return;
      }
      case ExprKind::Invoke:
        fill_invoke(e.as<zemlor::ast::InvokeExpr>(), d);
        return;
      case ExprKind::Join: {
        const auto& j = e.as<zemlor::ast::JoinExpr>();
        dict_set(d, "sep", later(j.delimiter));
        dict_set(d, "vals", later(j.values));
        return;
      }
      case ExprKind::Select: {
        const auto& s = e.as<zemlor::ast::SelectExpr>();
        dict_set(d, "idx", later(s.index));
        dict_set(d, "vals", later(s.values));
        return;
      }
      case ExprKind::Split: {
        const auto& s = e.as<zemlor::ast::SplitExpr>();
        dict_set(d, "sep", later(s.delimiter));
        dict_set(d, "src", later(s.source));
        return;
      }
      case ExprKind::Substring: {
        const auto& s = e.as<zemlor::ast::SubstringExpr>();
        dict_set(d, "src", later(s.source));
        dict_set(d, "start", later(s.start));
        dict_set(d, "len", later(s.length));
        return;
      }
      case ExprKind::AssetArchive: {
        const auto& entries = e.as<zemlor::ast::AssetArchiveExpr>().entries;
        Ref list = new_list(static_cast<Py_ssize_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i)
          list_fill(list.get(), static_cast<Py_ssize_t>(i),
                    entry(new_str(entries[i].first), entries[i].second));
        dict_set(d, "entries", std::move(list));
        return;
      }
      case ExprKind::Starlark: {
        const auto& s = e.as<zemlor::ast::StarlarkExpr>();
        dict_set(d, "invoke", new_str(s.invoke));
        dict_set(d, "input", later(s.input));
        return;
      }
      default:  // the single-argument builtins
        dict_set(d, "arg", later(e.as<zemlor::ast::ArgumentExpr>().argument));
        return;
    }
  }

  std::vector<Pending> pending_;
};

Ref key_value_to_py(const char* key_name, std::string_view key, const char* value_name,
                    const Expr& value) {
  Ref dict = new_dict();
  dict_set(dict.get(), key_name, new_str(key));
  dict_set(dict.get(), value_name, expr_to_py(value));
  return dict;
}

Ref string_list(const std::vector<std::string>& texts) {
  Ref list = new_list(static_cast<Py_ssize_t>(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i)
    list_fill(list.get(), static_cast<Py_ssize_t>(i), new_str(texts[i]));
  return list;
}

}  // namespace

Ref expr_to_py(const Expr& expr) { return ExprDictBuilder().build(expr); }

Ref property_entry_to_py(std::string_view key, const Expr& value) {
  return key_value_to_py("k", key, "v", value);
}

Ref state_entry_to_py(std::string_view key, const Expr& value) {
  return key_value_to_py("k", key, "v", value);
}

Ref output_to_py(std::string_view name, const Expr& value) {
  return key_value_to_py("name", name, "value", value);
}

Ref resource_properties_to_py(const zemlor::ast::ResourceProperties& properties) {
  if (properties.is_expression()) return expr_to_py(*properties.expression);
  const auto& entries = properties.entries;
  Ref list = new_list(static_cast<Py_ssize_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i)
    list_fill(list.get(), static_cast<Py_ssize_t>(i),
              property_entry_to_py(entries[i].first, entries[i].second));
  return list;
}

Ref resource_options_to_py(const zemlor::ast::ResourceOptionsDecl& o) {
  Ref dict = new_dict();
  PyObject* d = dict.get();
  auto expr = [&](const char* key, const std::optional<Expr>& value) {
    if (value) dict_set(d, key, expr_to_py(*value));
  };
  auto flag = [&](const char* key, const std::optional<bool>& value) {
    if (value) dict_set(d, key, new_bool(*value));
  };
  auto text = [&](const char* key, const std::optional<std::string>& value) {
    if (value) dict_set(d, key, new_str(*value));
  };
  auto texts = [&](const char* key, const std::optional<std::vector<std::string>>& value) {
    if (value) dict_set(d, key, string_list(*value));
  };
  expr("dependsOn", o.dependsOn);
  expr("parent", o.parent);
  expr("provider", o.provider);
  expr("providers", o.providers);
  expr("aliases", o.aliases);
  expr("protect", o.protect);
  flag("deleteBeforeReplace", o.deleteBeforeReplace);
  texts("ignoreChanges", o.ignoreChanges);
  text("import", o.import_);
  text("version", o.version);
  text("pluginDownloadURL", o.pluginDownloadURL);
  texts("additionalSecretOutputs", o.additionalSecretOutputs);
  if (o.customTimeouts) {
    Ref timeouts = new_dict();
    const zemlor::ast::CustomTimeoutsDecl& t = *o.customTimeouts;
    if (t.create) dict_set(timeouts.get(), "create", new_str(*t.create));
    if (t.update) dict_set(timeouts.get(), "update", new_str(*t.update));
    if (t.delete_) dict_set(timeouts.get(), "delete", new_str(*t.delete_));
    dict_set(d, "customTimeouts", std::move(timeouts));
  }
  texts("replaceOnChanges", o.replaceOnChanges);
  flag("retainOnDelete", o.retainOnDelete);
  expr("replaceWith", o.replaceWith);
  expr("deletedWith", o.deletedWith);
  texts("hideDiffs", o.hideDiffs);
  return dict;
}

}  // namespace native
