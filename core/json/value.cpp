#include "core/json/value.h"

namespace zemlor::json {

const Value* Value::find(std::string_view key) const {
  const Object& members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

}  // namespace zemlor::json
