/*
 * Answers the per-type schema queries by loading the whole store on every call and returning it
 * inside the answer, so that the record pointer and the row views stay valid. complete_properties
 * reuses describe_resource_type, then turns the found record's input property types into sorted
 * rows.
 */
#include "core/schema/query.h"

#include <algorithm>
#include <utility>

namespace zemlor::schema {

namespace {

// Each row views a key and a value of the record's input property map. Required rows sort first,
// then by name bytes: required "zone", optional "arn" and required "name" give name, zone, arn.
std::vector<PropertyCompletion> completion_rows(const ResourceTypeInfo& record) {
  const PropertyMap& inputs = record.input_property_types;
  std::vector<PropertyCompletion> rows;
  rows.reserve(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) rows.push_back({inputs.key(i), &inputs.value(i)});
  std::stable_sort(rows.begin(), rows.end(), [](const PropertyCompletion& a, const PropertyCompletion& b) {
    if (a.property->required != b.property->required) return a.property->required;
    return a.name < b.name;
  });
  return rows;
}

}  // namespace

base::Outcome<ResourceTypeAnswer> describe_resource_type(const std::string& schema_path,
                                                         std::string_view resource_type,
                                                         const base::StopCheck& should_stop) {
  LoadOutcome store = load_schema_store(schema_path, kMaxSchemaBytes, should_stop);
  // Only a failed load is an error. An unknown type later gives a null record.
  if (!store.ok()) return {std::nullopt, std::move(store.error)};
  base::Outcome<ResourceTypeAnswer> out;
  out.value.emplace();
  out.value->store = std::move(*store.value);
  // The lookup runs on the moved store, so the record points into the answer's own store.
  out.value->record = find_resource_type(out.value->store, resource_type);
  return out;
}

base::Outcome<CompletionAnswer> complete_properties(const std::string& schema_path,
                                                    std::string_view resource_type,
                                                    const base::StopCheck& should_stop) {
  base::Outcome<ResourceTypeAnswer> found =
      describe_resource_type(schema_path, resource_type, should_stop);
  if (!found.ok()) return {std::nullopt, std::move(found.error)};
  base::Outcome<CompletionAnswer> out;
  out.value.emplace();
  // With a null record, rows stay empty and the answer still succeeds.
  if (found.value->record != nullptr) out.value->rows = completion_rows(*found.value->record);
  // The rows view records and texts on the heap, which the store's move
  // leaves where they are.
  out.value->store = std::move(found.value->store);
  return out;
}

}  // namespace zemlor::schema
