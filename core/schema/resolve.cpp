// Lookups of the schema store: by exact key, and the resolution ladder that
// finds the key a resource type token designates.

#include <string>

#include "core/packages/packages.h"
#include "core/schema/store.h"
#include "core/unicode/unicode.h"

namespace zemlor::schema {

namespace {

// The schema-key form built from any token of two or three parts, whatever
// its package and module hold: P:N gives P:index/n:N, P:M:N gives P:M/n:N
// (n being N with its first character lowered). None for other part counts.
std::optional<std::string> schema_key_form(std::string_view token) {
  size_t first = token.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = token.find(':', first + 1);
  std::string_view package = token.substr(0, first);
  std::string_view module = "index";
  std::string_view name = token.substr(first + 1);
  if (second != std::string_view::npos) {
    if (token.find(':', second + 1) != std::string_view::npos) return std::nullopt;
    module = token.substr(first + 1, second - first - 1);
    name = token.substr(second + 1);
  }
  std::string out(package);
  out.append(":").append(module).append("/");
  out += unicode::lower_first_char(name);
  out.append(":").append(name);
  return out;
}

struct Resolved {
  const ResourceTypeInfo* record = nullptr;
  std::string key;
};

// The ladder, first success wins: the token itself, its canonical form, its
// schema-key form, then an alias whose canonical form is the token's.
Resolved resolve(const SchemaStore& store, std::string_view token) {
  if (const ResourceTypeInfo* found = lookup_resource_type(store, token))
    return {found, std::string(token)};
  std::string canonical = packages::canonical_type_token(token);
  if (const ResourceTypeInfo* found = lookup_resource_type(store, canonical))
    return {found, std::move(canonical)};
  if (std::optional<std::string> form = schema_key_form(token)) {
    if (const ResourceTypeInfo* found = lookup_resource_type(store, *form))
      return {found, std::move(*form)};
  }
  const PackageSchema* package = package_schema_of(store, token);
  if (package == nullptr) return {};
  const std::string_view* key = package->alias_keys.find(canonical);
  if (key == nullptr) return {};
  return {package->resources.find(*key), std::string(*key)};
}

}  // namespace

const PackageSchema* package_schema_of(const SchemaStore& store, std::string_view token) {
  return store.packages.find(token.substr(0, token.find(':')));
}

const ResourceTypeInfo* lookup_resource_type(const SchemaStore& store, std::string_view token) {
  const PackageSchema* package = package_schema_of(store, token);
  return package != nullptr ? package->resources.find(token) : nullptr;
}

const FunctionTypeInfo* lookup_function_type(const SchemaStore& store, std::string_view token) {
  const PackageSchema* package = package_schema_of(store, token);
  return package != nullptr ? package->functions.find(token) : nullptr;
}

std::optional<std::string> resolve_resource_type(const SchemaStore& store, std::string_view token) {
  Resolved resolved = resolve(store, token);
  if (resolved.record == nullptr) return std::nullopt;
  return std::move(resolved.key);
}

// When the ladder finds nothing, the canonical form finds nothing either: it
// is the ladder's second rung.
const ResourceTypeInfo* find_resource_type(const SchemaStore& store, std::string_view token) {
  return resolve(store, token).record;
}

InputProperty find_input_property(const ResourceTypeInfo& type, std::string_view name) {
  const size_t at = type.input_properties.find(name);
  if (!type.input_types_follow_inputs) return {at != NameTable::npos, type.input_property_types.find(name)};
  if (at == NameTable::npos) return {};
  return {true, &type.input_property_types.value(at)};
}

}  // namespace zemlor::schema
