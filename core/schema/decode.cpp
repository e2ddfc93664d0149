// Decoding the schema document into its records, in one pass of the JSON
// scanner over the text the store keeps. Every refusal is the JSON reader's
// text with its place; nothing is kept of a document that fails.

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/record.h"
#include "core/json/scanner.h"
#include "core/packages/type_token.h"
#include "core/schema/store.h"

namespace zemlor::schema {

namespace {

using json::RecordSpec;
using json::Scanner;
using json::Step;
using json::StringRef;

constexpr std::string_view kStoreFields[] = {"packages"};
constexpr std::string_view kPackageFields[] = {"name", "version", "resources", "functions"};
constexpr std::string_view kResourceFields[] = {
    "properties",   "input_properties", "output_properties",   "secret_properties",
    "secret_input_properties", "aliases", "property_types", "is_component",
    "required_inputs", "input_property_types"};
constexpr std::string_view kFunctionFields[] = {"inputs", "required_inputs", "outputs"};
constexpr std::string_view kPropertyFields[] = {"type_", "secret", "const_value", "required"};

// Every member is required but a property's constant value.
const RecordSpec kStoreSpec{"SchemaStore", kStoreFields, 0b1};
const RecordSpec kPackageSpec{"PackageSchema", kPackageFields, 0b1111};
const RecordSpec kResourceSpec{"ResourceTypeInfo", kResourceFields, 0b11'1111'1111};
const RecordSpec kFunctionSpec{"FunctionTypeInfo", kFunctionFields, 0b111};
const RecordSpec kPropertySpec{"PropertyInfo", kPropertyFields, 0b1011};

// The variant names of SchemaKind, in its order.
constexpr std::string_view kKindNames[] = {"String", "Number", "Integer", "Boolean", "Array",
                                           "Object", "Asset",  "Archive", "Unknown"};
constexpr int kArrayIndex = static_cast<int>(SchemaKind::Array);

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The required inputs the missing-required check looks for: only input
// properties count, and a constant value needs no setting.
void derive_inputs_to_set(ResourceTypeInfo& type) {
  for (std::string_view name : type.required_inputs) {
    if (!type.input_properties.contains(name)) continue;
    const PropertyInfo* property = type.input_property_types.find(name);
    if (property == nullptr || !property->const_value) type.inputs_to_set.push_back(name);
  }
}

class Decoder {
 public:
  Decoder(Scanner& s, TextArena& texts) : s_(s), texts_(texts) {}

  bool store(SchemaStore* out) {
    return record(kStoreSpec, [&](int) { return map(&out->packages, &Decoder::package); });
  }

 private:
  // Opens the record and hands the index of each member met to read(field),
  // which must read its value.
  template <class ReadField>
  bool record(const RecordSpec& shape, ReadField&& read) {
    return json::read_record(s_, shape, read);
  }

  bool package(PackageSchema* out) {
    return record(kPackageSpec, [&](int field) {
      switch (field) {
        case 0: return text(&out->name);
        case 1: return text(&out->version);
        case 2: return map(&out->resources, &Decoder::resource_type);
        default: return map(&out->functions, &Decoder::function_type);
      }
    });
  }

  bool resource_type(ResourceTypeInfo* out) {
    if (!record(kResourceSpec, [&](int field) {
      switch (field) {
        case 0: return name_set(&out->properties);
        case 1: return name_set(&out->input_properties);
        case 2: return name_set(&out->output_properties);
        case 3: return name_set(&out->secret_properties);
        case 4: return name_set(&out->secret_input_properties);
        case 5: return text_list(&out->aliases);
        case 6: return map(&out->property_types, &Decoder::property);
        case 7: return json::read_bool(s_, &out->is_component);
        case 8: return name_set(&out->required_inputs);
        default: return map(&out->input_property_types, &Decoder::property);
      }
    }))
      return false;
    derive_inputs_to_set(*out);
    return true;
  }

  bool function_type(FunctionTypeInfo* out) {
    return record(kFunctionSpec, [&](int field) {
      switch (field) {
        case 0: return map(&out->inputs, &Decoder::property);
        case 1: return name_set(&out->required_inputs);
        default: return map(&out->outputs, &Decoder::property);
      }
    });
  }

  bool property(PropertyInfo* out) {
    return record(kPropertySpec, [&](int field) {
      switch (field) {
        case 0: return schema_type(&out->type_);
        case 1: return json::read_bool(s_, &out->secret);
        case 2: return const_value(&out->const_value);
        default: return json::read_bool(s_, &out->required);
      }
    });
  }

  // Externally tagged: "Integer" or {"Integer": null}; {"Array": element}
  // nests. Each Array level opens an object, so the scanner's nesting limit
  // bounds the recursion.
  bool schema_type(SchemaType* out) {
    int index = 0;
    json::VariantForm form;
    if (!json::begin_variant(s_, kKindNames, &index, &form)) return false;
    if (form == json::VariantForm::Unit) {
      if (index == kArrayIndex)
        return s_.fail_here(json::invalid_type("unit variant", "newtype variant"));
      out->leaf = static_cast<SchemaKind>(index);
      return true;
    }
    if (index == kArrayIndex) {
      if (!schema_type(out)) return false;
      ++out->depth;
    } else {
      if (!json::read_unit(s_)) return false;
      out->leaf = static_cast<SchemaKind>(index);
    }
    return json::end_variant(s_);
  }

  bool const_value(std::optional<std::string_view>* out) {
    bool is_null = false;
    if (!json::take_null(s_, &is_null)) return false;
    if (is_null) {
      out->reset();
      return true;
    }
    std::string_view raw;
    if (!s_.raw_value(&raw)) return false;
    *out = raw;
    return true;
  }

  // Entries are gathered first and the map built at its final size, so its
  // vectors and index are allocated once. A map never holds a map of its
  // own value type, so one gathering vector per value type serves.
  template <class V>
  bool map(NameMap<V>* out, bool (Decoder::*read)(V*)) {
    if (!json::begin_map(s_)) return false;
    auto& entries = std::get<Entries<V>>(pending_);
    entries.clear();
    for (bool first = true;; first = false) {
      StringRef key;
      Step step = s_.next_key(first, &key);
      if (step == Step::Failed) return false;
      if (step == Step::End) break;
      // The key is kept before the value is read: a key with escapes lives
      // in the scanner's scratch text only until the next string.
      std::string_view name = keep(key);
      V value;
      if (!s_.colon() || !(this->*read)(&value)) return false;
      entries.emplace_back(name, std::move(value));
    }
    out->reserve(entries.size());
    for (auto& [name, value] : entries) out->assign(name, std::move(value));
    entries.clear();
    return true;
  }

  template <class Add>
  bool strings(Add&& add) {
    if (!json::begin_sequence(s_)) return false;
    for (bool first = true;; first = false) {
      Step step = s_.next_element(first);
      if (step == Step::End) return true;
      if (step == Step::Failed) return false;
      StringRef name;
      if (!json::read_string(s_, &name)) return false;
      add(keep(name));
    }
  }

  bool name_set(NameSet* out) {
    names_.clear();
    if (!strings([&](std::string_view name) { names_.push_back(name); })) return false;
    out->reserve(names_.size());
    for (std::string_view name : names_) out->insert(name);
    return true;
  }
  bool text_list(std::vector<std::string_view>* out) {
    return strings([&](std::string_view name) { out->push_back(name); });
  }
  bool text(std::string_view* out) {
    StringRef ref;
    if (!json::read_string(s_, &ref)) return false;
    *out = keep(ref);
    return true;
  }

  // Strings without escapes are views into the document already.
  std::string_view keep(const StringRef& ref) {
    return ref.borrowed ? ref.text : texts_.keep(std::string(ref.text));
  }

  template <class V>
  using Entries = std::vector<std::pair<std::string_view, V>>;

  Scanner& s_;
  TextArena& texts_;
  std::tuple<Entries<PackageSchema>, Entries<ResourceTypeInfo>, Entries<FunctionTypeInfo>,
             Entries<PropertyInfo>>
      pending_;
  std::vector<std::string_view> names_;  // of the name set being read
};

// The alias search compares canonical forms, and a token equal to an alias
// has the alias's canonical form too, so one index of canonical forms answers
// both of its tests. The first alias met keeps its entry.
void index_aliases(PackageSchema& package, TextArena& texts) {
  for (size_t i = 0; i < package.resources.size(); ++i) {
    for (std::string_view alias : package.resources.value(i).aliases) {
      std::string canonical = packages::canonical_type_token(alias);
      if (package.alias_keys.find(canonical) == nullptr)
        package.alias_keys.assign(texts.keep(std::move(canonical)), package.resources.key(i));
    }
  }
}

}  // namespace

std::string_view display_name(SchemaKind kind) {
  static constexpr std::string_view kNames[] = {"string", "number", "integer", "boolean", "array",
                                                "object", "asset",  "archive", "unknown"};
  return kNames[static_cast<size_t>(kind)];
}

LoadOutcome decode_schema_store(std::string bytes) {
  LoadOutcome out;
  SchemaStore store;
  store.texts = std::make_unique<TextArena>(std::move(bytes));
  std::string_view text = store.texts->document();
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  Scanner s(text);
  if (!Decoder(s, *store.texts).store(&store) || !s.finish()) {
    out.error = s.error().text();
    return out;
  }
  for (size_t i = 0; i < store.packages.size(); ++i)
    index_aliases(store.packages.value(i), *store.texts);
  out.value = std::move(store);
  return out;
}

LoadOutcome load_schema_store(const std::string& path, size_t limit) {
  project::Outcome<std::string> bytes = project::read_file_bytes(path, limit);
  if (!bytes.ok()) return LoadOutcome{std::nullopt, std::move(bytes.error)};
  return decode_schema_store(std::move(*bytes.value));
}

}  // namespace zemlor::schema
