/*
 * Places each key/value pair of a text map into a JinjaContext by the key's form. Keys starting
 * with "config." go into config with the prefix removed. Six reserved keys each set their own
 * string field through a member pointer. Every other key goes into extra_vars. A later value for
 * the same key or field replaces an earlier one.
 */
#include "core/jinja/jinja.h"

namespace zemlor::jinja {

namespace {

constexpr std::string_view kConfigPrefix = "config.";

// The keys with a meaning of their own and the fields they fill.
struct ReservedKey {
  std::string_view key;
  // A pointer to the string member that this key fills, applied with `.*`.
  std::string JinjaContext::*field;
};
constexpr ReservedKey kReservedKeys[] = {
    {"cwd", &JinjaContext::cwd},
    {"stack_name", &JinjaContext::stack_name},
    {"project_dir", &JinjaContext::project_dir},
    {"project_name", &JinjaContext::project_name},
    {"organization", &JinjaContext::organization},
    {"root_directory", &JinjaContext::root_directory},
};

const ReservedKey* find_reserved_key(std::string_view key) {
  for (const ReservedKey& reserved : kReservedKeys)
    if (key == reserved.key) return &reserved;
  return nullptr;
}

}  // namespace

std::string_view strip_config_prefix(std::string_view key) {
  while (key.starts_with(kConfigPrefix)) key.remove_prefix(kConfigPrefix.size());
  return key;
}

void add_context_entry(JinjaContext& context, std::string_view key, std::string_view value) {
  // The prefix is checked before the reserved keys, so "config.cwd" goes into config as "cwd" and
  // leaves the cwd field alone.
  if (key.starts_with(kConfigPrefix)) {
    context.config.insert_or_assign(std::string(strip_config_prefix(key)), std::string(value));
  } else if (const ReservedKey* reserved = find_reserved_key(key)) {
    context.*reserved->field = value;
  } else {
    context.extra_vars.insert_or_assign(std::string(key), std::string(value));
  }
}

// One pass over the map: each key is placed by what it is.
JinjaContext context_from_map(const TextMap& map) {
  JinjaContext context;
  for (const auto& [key, value] : map) add_context_entry(context, key, value);
  return context;
}

}  // namespace zemlor::jinja
