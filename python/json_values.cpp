#include "python/json_values.h"

#include <algorithm>
#include <vector>

#include "core/text/text.h"

namespace native {

namespace {

// Each level counts against the interpreter's recursion limit, and a thread
// whose stack ends first (a Python thread may be given 32 KiB) stops at the
// floor of its stack with the same RecursionError.
Ref json_to_py_nested(const zemlor::json::Value& value, uintptr_t stack_floor) {
  using zemlor::json::Kind;
  switch (value.kind()) {
    case Kind::Null: return none();
    case Kind::Bool: return new_bool(value.as_bool());
    case Kind::Unsigned: return new_uint(value.as_unsigned());
    case Kind::Signed: return new_int(value.as_signed());
    case Kind::Float: return new_float(value.as_float());
    case Kind::String: return new_str(value.as_string());
    case Kind::Array:
    case Kind::Object: break;
  }
  static constexpr const char* kWhere = " while converting a JSON value";
  if (zemlor::text::below_stack_floor(stack_floor)) raise_recursion_error(kWhere);
  RecursionGuard guard(kWhere);
  if (value.kind() == Kind::Array) {
    const auto& items = value.as_array();
    Ref list = new_list(static_cast<Py_ssize_t>(items.size()));
    for (size_t i = 0; i < items.size(); ++i)
      list_fill(list.get(), static_cast<Py_ssize_t>(i), json_to_py_nested(items[i], stack_floor));
    return list;
  }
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
    Ref item = json_to_py_nested(m->second, stack_floor);
    dict_set(dict.get(), std::string_view(m->first), std::move(item));
  }
  return dict;
}

}  // namespace

Ref json_to_py(const zemlor::json::Value& value) {
  return json_to_py_nested(value, zemlor::text::stack_floor());
}

}  // namespace native
