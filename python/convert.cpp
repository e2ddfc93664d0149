/*
 * Converts core diagnostics and JSON value trees into new Python dicts, lists and scalars.
 * Diagnostics become one dict each, gathered into a list that is sized up front and filled by
 * index. JSON converts recursively, and each array or object level holds a RecursionGuard while
 * its children convert.
 */
#include "python/convert.h"

namespace native {

Ref diagnostic_to_py(const zemlor::Diagnostic& d) {
  Ref dict = new_dict();
  dict_set(dict.get(), "message", new_str(d.message));
  dict_set(dict.get(), "detail", new_str(d.detail));
  dict_set(dict.get(), "is_error", new_bool(d.is_error()));
  // The severity comes only from is_error, so every diagnostic that is not an error reads
  // "warning".
  dict_set(dict.get(), "severity", new_str(d.is_error() ? "error" : "warning"));
  return dict;
}

Ref diagnostics_to_py(const zemlor::Diagnostics& list) {
  // The list is created at its final length and each index is then filled once by list_fill.
  Ref out = new_list(static_cast<Py_ssize_t>(list.size()));
  for (size_t i = 0; i < list.size(); ++i)
    list_fill(out.get(), static_cast<Py_ssize_t>(i), diagnostic_to_py(list[i]));
  return out;
}

}  // namespace native

// ---- JSON values -------------------------------------------------------------

#include <algorithm>
#include <vector>

#include "core/json/value.h"

namespace native {

Ref json_to_py(const zemlor::json::Value& value) {
  using zemlor::json::Kind;
  switch (value.kind()) {
    case Kind::Null: return none();
    case Kind::Bool: return new_bool(value.as_bool());
    case Kind::Unsigned: return new_uint(value.as_unsigned());
    case Kind::Signed: return new_int(value.as_signed());
    case Kind::Float: return new_float(value.as_float());
    case Kind::String: return new_str(value.as_string());
    case Kind::Array: {
      // The guard is scoped to this case block, so a nesting level counts only while its own items
      // convert.
      RecursionGuard guard(" while converting a JSON value");
      const auto& items = value.as_array();
      Ref list = new_list(static_cast<Py_ssize_t>(items.size()));
      for (size_t i = 0; i < items.size(); ++i)
        list_fill(list.get(), static_cast<Py_ssize_t>(i), json_to_py(items[i]));
      return list;
    }
    // Only objects leave the switch; every other kind returns from inside it.
    case Kind::Object: break;
  }
  RecursionGuard guard(" while converting a JSON value");
  const auto& members = value.as_object();
  // Byte order of keys; the stable sort keeps repeated keys in document
  // order, so setting them in turn leaves the later value.
  std::vector<const zemlor::json::Value::Member*> order;
  order.reserve(members.size());
  for (const auto& m : members) order.push_back(&m);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  Ref dict = new_dict();
  for (const auto* m : order) {
    Ref item = json_to_py(m->second);
    dict_set(dict.get(), std::string_view(m->first), std::move(item));
  }
  return dict;
}

}  // namespace native
