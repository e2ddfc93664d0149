// The schema store: the read-only knowledge of resource and function types,
// loaded from one JSON file. For each package: its resource types with their
// property names, property types, aliases and component flag, and the
// functions `fn::invoke` may call with their inputs and outputs.
//
// The file is decoded as typed records (core/json/record.h): members are
// matched by exact key, unknown keys are skipped, a key given twice or a
// required member missing fails the load, and every record may be written as
// an array of its members' values in declaration order. Maps are objects from
// a name to a record (a later entry replaces an earlier one of the same
// name); name sets are arrays of strings (repeats collapse). Sets and maps
// iterate in the order their names were first met, which callers must not
// rely on.
//
// A store owns everything it loaded: names are views into the document text
// it keeps, or into texts it decoded. Lookups hand out references that stay
// valid while the store lives; nothing modifies a store after loading. A
// store is built by every call that needs one and dropped when it returns.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/base.h"
#include "core/schema/name_table.h"

namespace zemlor::schema {

// The values of a property type, in the order that numbers them 0 to 8.
enum class SchemaKind : uint8_t { String, Number, Integer, Boolean, Array, Object, Asset, Archive, Unknown };

// A property type: `depth` Array levels around an element type that is no
// array ("type_": {"Array": {"Array": "Integer"}} is depth 2 around Integer).
struct SchemaType {
  SchemaKind leaf = SchemaKind::String;  // never Array
  uint8_t depth = 0;                     // the document's nesting limit keeps it below 128

  SchemaKind kind() const { return depth > 0 ? SchemaKind::Array : leaf; }
  friend bool operator==(const SchemaType&, const SchemaType&) = default;
};

// "string", "number", ..., "array" for an array of any element type.
std::string_view display_name(SchemaKind kind);
inline std::string_view display_name(SchemaType type) { return display_name(type.kind()); }

struct PropertyInfo {
  SchemaType type_;
  bool secret = false;
  // The raw JSON text of the constant value; absent for a missing member and
  // for JSON null alike. A required input with a constant value need not be
  // set.
  std::optional<std::string_view> const_value;
  bool required = false;
};

using NameSet = NameTable;
using PropertyMap = NameMap<PropertyInfo>;

struct ResourceTypeInfo {
  NameSet properties;               // every property name, inputs and outputs
  NameSet input_properties;         // accepted names and suggestion candidates
  NameSet output_properties;
  NameSet secret_properties;
  NameSet secret_input_properties;  // carried, not consulted
  std::vector<std::string_view> aliases;  // earlier tokens of the type, in order
  PropertyMap property_types;       // every property's type
  bool is_component = false;
  NameSet required_inputs;
  PropertyMap input_property_types;
  // Derived, not a member of the document: the required inputs a resource
  // must set, those that are input properties and have no constant value.
  std::vector<std::string_view> inputs_to_set;
  // Derived: input_property_types is keyed by exactly the input properties
  // in their order, as schemas mostly are, so that one lookup answers both.
  bool input_types_follow_inputs = false;
};

struct FunctionTypeInfo {
  PropertyMap inputs;
  NameSet required_inputs;
  PropertyMap outputs;
};

struct PackageSchema {
  std::string_view name;     // carried; the map key is the package's identity
  std::string_view version;  // carried
  NameMap<ResourceTypeInfo> resources;
  NameMap<FunctionTypeInfo> functions;
  // Derived, not a member of the document: the canonical token form of every
  // alias, to the key of the first resource type that lists it.
  NameMap<std::string_view> alias_keys;
};

// Texts decoded from the document, kept where they are: a deque never moves
// what it holds, and moving the deque itself hands its blocks over.
using KeptTexts = std::deque<std::string>;

// The texts a store's names view: the document itself and the texts decoded
// from it (strings with escapes, built token forms). Held behind a pointer so
// the views survive moves of the store.
class TextArena {
 public:
  explicit TextArena(std::string document) : document_(std::move(document)) {}
  const std::string& document() const { return document_; }
  std::string_view keep(std::string text) { return texts_.emplace_back(std::move(text)); }
  KeptTexts& kept() { return texts_; }

 private:
  std::string document_;
  KeptTexts texts_;
};

struct SchemaStore {
  NameMap<PackageSchema> packages;
  std::unique_ptr<TextArena> texts;
};

using LoadOutcome = base::Outcome<SchemaStore>;

// The largest schema file read. Its records take about as much memory again
// as the file, so this keeps one load within a few GiB; real schemas are a
// small fraction of it.
inline constexpr size_t kMaxSchemaBytes = size_t{1} << 30;

// The failure of a load its stop check stopped.
inline constexpr std::string_view kInterruptedLoad = "schema load interrupted";

// Reads the file at `path` and decodes it. The error text is the operating
// system's reason ("No such file or directory (os error 2)", "File too large
// (os error 27)" beyond `limit` bytes, known from the file's status or, for a
// file that reports no size, once that many have been read) or the decoding
// failure with its place ("missing field `packages` at line 1 column 2").
// The stop check is asked every few thousand steps of reading and decoding;
// once it says yes, the load fails.
LoadOutcome load_schema_store(const std::string& path, size_t limit = kMaxSchemaBytes,
                              const base::StopCheck& should_stop = {});
// The store of the calls that take an optional schema path: a schema that is
// not named, or cannot be loaded, counts as none.
std::optional<SchemaStore> load_schema_or_none(const std::optional<std::string>& path,
                                               const base::StopCheck& should_stop = {});
// The same for the file's bytes already read: a leading UTF-8 byte-order
// mark is dropped, the rest must be one JSON document whose objects and
// arrays nest less than 128 levels deep. Decoding runs on the calling thread
// alone, in one pass.
LoadOutcome decode_schema_store(std::string bytes, const base::StopCheck& should_stop = {});

// ---- lookups: none of them fails; a token that selects nothing gives none --------

// The schema of the token's package, which is the token's text before its
// first ':', the whole token when it holds none.
const PackageSchema* package_schema_of(const SchemaStore& store, std::string_view token);
// The records stored under exactly `token`.
const ResourceTypeInfo* lookup_resource_type(const SchemaStore& store, std::string_view token);
const FunctionTypeInfo* lookup_function_type(const SchemaStore& store, std::string_view token);
// The key under which lookup_resource_type finds the type `token` designates:
// the token itself, its canonical form, its schema-key form built for any
// package, or the key of a type listing an alias of the same canonical form.
std::optional<std::string> resolve_resource_type(const SchemaStore& store, std::string_view token);
// The record of resolve_resource_type, or of the token's canonical form when
// that resolves nothing: the lookup of the schema queries and type checks.
const ResourceTypeInfo* find_resource_type(const SchemaStore& store, std::string_view token);

// Whether `name` is one of the type's input properties, and its input
// property type (null when it has none).
struct InputProperty {
  bool is_input = false;
  const PropertyInfo* type = nullptr;
};
InputProperty find_input_property(const ResourceTypeInfo& type, std::string_view name);

}  // namespace zemlor::schema
