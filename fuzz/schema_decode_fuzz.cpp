// The schema store decoder over arbitrary documents, and the lookups of
// everything a decoded store holds. The whole store is written out as one
// text, so that every name and record it keeps is read back.

#include <string>
#include <string_view>

#include "core/schema/store.h"
#include "fuzz/input.h"

namespace {

namespace schema = zemlor::schema;

void describe_names(const schema::NameTable& names, std::string& out) {
  out += '[';
  for (std::string_view name : names) {
    out += name;
    out += ',';
  }
  out += ']';
}

void describe_property(const schema::PropertyInfo& p, std::string& out) {
  out += std::to_string(static_cast<int>(p.type_.leaf)) + "/" + std::to_string(p.type_.depth);
  out += p.secret ? "s" : "-";
  out += p.required ? "r" : "-";
  if (p.const_value) out += *p.const_value;
}

template <class V, class Describe>
void describe_map(const schema::NameMap<V>& map, std::string& out, Describe describe) {
  out += '{';
  for (std::string_view name : map.keys()) {
    out += name;
    out += ':';
    describe(*map.find(name), out);
    out += ',';
  }
  out += '}';
}

void describe_resource(const schema::ResourceTypeInfo& r, std::string& out) {
  describe_names(r.input_properties, out);
  describe_names(r.output_properties, out);
  describe_names(r.required_inputs, out);
  describe_map(r.property_types, out, describe_property);
  for (std::string_view alias : r.aliases) out += alias;
  out += r.is_component ? "c" : "-";
  for (std::string_view input : r.inputs_to_set) out += input;
}

void describe_function(const schema::FunctionTypeInfo& f, std::string& out) {
  describe_map(f.inputs, out, describe_property);
  describe_names(f.required_inputs, out);
  describe_map(f.outputs, out, describe_property);
}

void describe_package(const schema::PackageSchema& p, std::string& out) {
  out += p.name;
  out += p.version;
  describe_map(p.resources, out, describe_resource);
  describe_map(p.functions, out, describe_function);
}

// The whole store, or its fault, as one text.
std::string describe(const schema::LoadOutcome& outcome) {
  if (!outcome.ok()) return "error " + outcome.error;
  std::string out;
  describe_map(outcome.value->packages, out, describe_package);
  return out;
}

// Every resource type the store holds under a token of its own package
// resolves; the aliases and functions are looked up for what the lookups
// touch.
void look_up_everything(const schema::SchemaStore& store) {
  for (std::string_view package : store.packages.keys()) {
    const schema::PackageSchema& p = *store.packages.find(package);
    for (std::string_view token : p.resources.keys()) {
      if (schema::package_schema_of(store, token) == &p)
        fuzz::expect(schema::find_resource_type(store, token) != nullptr, "a stored type does not resolve");
      for (std::string_view alias : p.resources.find(token)->aliases)
        (void)schema::resolve_resource_type(store, alias);
    }
    for (std::string_view token : p.functions.keys()) (void)schema::lookup_function_type(store, token);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<std::string_view> text = fuzz::input_text(data, size);
  if (!text) return -1;
  schema::LoadOutcome outcome = schema::decode_schema_store(std::string(*text));
  (void)describe(outcome);
  if (outcome.ok()) look_up_everything(*outcome.value);
  return 0;
}
