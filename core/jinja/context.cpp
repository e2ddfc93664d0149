#include <array>

#include "core/jinja/jinja.h"

namespace zemlor::jinja {

namespace {
constexpr std::string_view kConfigPrefix = "config.";
constexpr std::array<std::string_view, 6> kReservedKeys = {
    "cwd", "stack_name", "project_dir", "project_name", "organization", "root_directory"};
}  // namespace

std::string_view strip_config_prefix(std::string_view key) {
  while (key.starts_with(kConfigPrefix)) key.remove_prefix(kConfigPrefix.size());
  return key;
}

bool is_reserved_context_key(std::string_view key) {
  for (std::string_view reserved : kReservedKeys)
    if (key == reserved) return true;
  return false;
}

JinjaContext context_from_map(const TextMap& map) {
  auto value_of = [&map](const char* key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
  };
  JinjaContext context;
  context.project_name = value_of("project_name");
  context.stack_name = value_of("stack_name");
  context.cwd = value_of("cwd");
  context.organization = value_of("organization");
  context.root_directory = value_of("root_directory");
  context.project_dir = value_of("project_dir");
  for (const auto& [key, value] : map) {
    if (key.starts_with(kConfigPrefix))
      context.config.insert_or_assign(std::string(strip_config_prefix(key)), value);
    else if (!is_reserved_context_key(key))
      context.extra_vars.insert_or_assign(key, value);
  }
  return context;
}

}  // namespace zemlor::jinja
