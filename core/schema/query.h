// The schema queries of one resource type in a schema file: its description
// (the record itself) and its input properties for editor completion. A
// schema that cannot be loaded is an error here, since without it the
// queries have no answer; a type the schema does not hold is none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/base.h"
#include "core/schema/store.h"

namespace zemlor::schema {

// The type a token designates: the record of its resolved key, or of its
// canonical form (find_resource_type).
struct ResourceTypeAnswer {
  SchemaStore store;
  const ResourceTypeInfo* record = nullptr;  // in `store`; null: no such type
};
// The stop check is asked while the schema loads (load_schema_store).
base::Outcome<ResourceTypeAnswer> describe_resource_type(const std::string& schema_path,
                                                         std::string_view resource_type,
                                                         const base::StopCheck& should_stop = {});

struct PropertyCompletion {
  std::string_view name;
  const PropertyInfo* property = nullptr;
};

// One row per entry of the type's input property types: required ones
// first, then the others; by name bytes within each group. None for a type
// the schema does not hold.
struct CompletionAnswer {
  SchemaStore store;
  std::vector<PropertyCompletion> rows;  // viewing `store`
};
base::Outcome<CompletionAnswer> complete_properties(const std::string& schema_path,
                                                    std::string_view resource_type,
                                                    const base::StopCheck& should_stop = {});

}  // namespace zemlor::schema
