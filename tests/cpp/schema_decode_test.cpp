// The decoding of schema documents: the plain form of properties, which the
// decoder tries first, against the record reader alone (the same store,
// members, orders and texts, and for every fault the same first error text
// and place), and the places of faults and nesting limits.
#include <gtest/gtest.h>

#include <string>

#include "core/json/scanner.h"
#include "core/schema/internal/decoder.h"
#include "core/schema/store.h"
#include "small_stack.h"

namespace zemlor::schema {
namespace {

template <class Names>
void dump_names(std::string& out, const char* label, const Names& names) {
  out.append(" ").append(label).append("[");
  for (std::string_view name : names) out.append(name).append(",");
  out.append("]");
}

void dump_properties(std::string& out, const char* label, const PropertyMap& properties) {
  out.append(" ").append(label).append("{");
  for (size_t i = 0; i < properties.size(); ++i) {
    const PropertyInfo& p = properties.value(i);
    out.append(properties.key(i)).append(":");
    out += std::to_string(static_cast<int>(p.type_.leaf)) + "/" + std::to_string(p.type_.depth);
    out += p.secret ? " secret" : "";
    out += p.required ? " required" : "";
    if (p.const_value) out.append(" const=").append(*p.const_value);
    out.append(",");
  }
  out.append("}");
}

// Everything a store holds, in its iteration orders; the alias index, which
// the store's load derives, when asked.
std::string dump(const SchemaStore& store, bool alias_index = true) {
  std::string out;
  for (size_t i = 0; i < store.packages.size(); ++i) {
    const PackageSchema& package = store.packages.value(i);
    out.append("package ").append(store.packages.key(i)).append(" ").append(package.name);
    out.append(" ").append(package.version).append("\n");
    for (size_t r = 0; r < package.resources.size(); ++r) {
      const ResourceTypeInfo& t = package.resources.value(r);
      out.append(" resource ").append(package.resources.key(r));
      dump_names(out, "properties", t.properties);
      dump_names(out, "inputs", t.input_properties);
      dump_names(out, "outputs", t.output_properties);
      dump_names(out, "secret", t.secret_properties);
      dump_names(out, "secret_inputs", t.secret_input_properties);
      dump_names(out, "aliases", t.aliases);
      dump_properties(out, "types", t.property_types);
      out += t.is_component ? " component" : "";
      dump_names(out, "required", t.required_inputs);
      dump_properties(out, "input_types", t.input_property_types);
      dump_names(out, "to_set", t.inputs_to_set);
      out.append("\n");
    }
    for (size_t f = 0; f < package.functions.size(); ++f) {
      const FunctionTypeInfo& fn = package.functions.value(f);
      out.append(" function ").append(package.functions.key(f));
      dump_properties(out, "inputs", fn.inputs);
      dump_names(out, "required", fn.required_inputs);
      dump_properties(out, "outputs", fn.outputs);
      out.append("\n");
    }
    for (size_t a = 0; alias_index && a < package.alias_keys.size(); ++a)
      out.append(" alias ").append(package.alias_keys.key(a)).append(" -> ").append(package.alias_keys.value(a)).append("\n");
  }
  return out;
}

std::string outcome(const std::string& text, bool alias_index = true) {
  LoadOutcome out = decode_schema_store(text);
  return out.ok() ? dump(*out.value, alias_index) : "error: " + out.error;
}

// One pass with every record read by the record reader: the reference for
// the plain form of properties, which the decoder tries first.
std::string in_full(const std::string& text) {
  SchemaStore store;
  store.texts = std::make_unique<TextArena>(text);
  json::Scanner s(text);
  Decoder decoder(s, store.texts->kept());
  decoder.read_every_record_in_full();
  return decoder.store(&store) && s.finish() ? dump(store, false) : "error: " + s.error().text();
}

// Every record form, escapes in keys and names, repeated keys in maps (the
// later entry wins, in the first one's place), a package given twice, and
// members to skip at every level.
const std::string kDocument = R"({"packages": {
 "pkg": {"name": "pkg", "version": "1", "description": {"x": [1, {"y": null}]},
  "resources": {
   "pkg:index/a:A": {"properties": ["a", "b", "a"], "input_properties": ["a"], "output_properties": ["b"],
     "secret_properties": ["b"], "secret_input_properties": [], "aliases": ["pkg:OldA", "pkg:index:A2"],
     "property_types": {"a": ["String", false, null, true],
                        "b": {"type_": {"Array": {"Array": "Integer"}}, "secret": true, "required": false}},
     "is_component": true, "required_inputs": ["a", "b"], "extra": [true, -1.5e3, "s"],
     "input_property_types": {"a": {"type_": {"String": null}, "secret": false, "required": true, "const_value": 0}}},
   "pkg:index/b:B": [["x\u00e9", "y"], ["x\u00e9"], [], [], [], ["pkg:OldA"], {}, false, ["x\u00e9"],
     {"x\u00e9": ["Number", false, null, false]}],
   "pkg:\"q\"": [[], [], [], [], [], [], {}, false, [], {"k": ["Object", false, {"n": [null]}, true]}],
   "pkg:index/p:P": [["i", "j", "k"], ["i", "j", "k"], [], [], [], [], {}, false, ["j"],
     {"i": {"type_": "Integer", "secret": false, "required": true},
      "j": {"required": false, "type_": {"Array": "String"}, "secret": true},
      "k": { "secret" : false , "type_" : "Boolean" , "required" : false } }],
   "pkg:index/a:A": [["again"], ["again"], [], [], [], ["pkg:Other"], {}, true, ["again"], {}]},
  "functions": {"pkg:index:f": [{"x": ["Number", false, "", false]}, ["x"], {}],
   "pkg:index:g": {"inputs": {}, "required_inputs": [], "outputs": {"o": ["Boolean", true, [1, 2], false]}}}},
 "dup": ["dup", "1", {"dup:index/d:D": [["first"], [], [], [], [], [], {}, false, [], {}]}, {}],
 "other": ["other", "2", {"other:m/c:C": [[], ["i"], [], [], [], [], {"i": ["Asset", false, null, false]}, false, ["i"],
   {"i": ["Archive", false, null, false]}]}, {"other:index:h": [{}, [], {}]}],
 "dup": ["dup", "2", {"dup:index/d:D": [["second"], [], [], [], [], [], {}, false, [], {}],
   "dup:index/e:E": [[], [], [], [], [], [], {}, false, [], {}]}, {}]
}})";

TEST(SchemaDecode, PlainFormGivesTheRecordReadersStore) {
  const std::string expected = outcome(kDocument);
  ASSERT_EQ(expected.find("error"), std::string::npos) << expected;
  EXPECT_NE(expected.find("package dup dup 2"), std::string::npos);
  EXPECT_EQ(outcome(kDocument, false), in_full(kDocument));
  EXPECT_EQ(outcome("\xEF\xBB\xBF" + kDocument), expected);
}

// Every fault a one-byte change or a cut can make: the decoder reports the
// first one in document order, with its place, as the record reader alone
// does.
TEST(SchemaDecode, ReportsTheRecordReadersFirstFault) {
  const char replacements[] = {'"', '{', '}', ']', ',', ':', '0', '\\', '\xC3'};
  size_t faults = 0;
  auto compare = [&](const std::string& text) {
    const std::string decoded = outcome(text, false);
    faults += decoded.starts_with("error");
    ASSERT_EQ(decoded, in_full(text)) << text;
  };
  for (size_t i = 0; i < kDocument.size(); ++i) {
    compare(kDocument.substr(0, i));
    std::string removed = kDocument;
    removed.erase(i, 1);
    compare(removed);
    for (char c : replacements) {
      if (kDocument[i] == c) continue;
      std::string changed = kDocument;
      changed[i] = c;
      compare(changed);
    }
  }
  EXPECT_GT(faults, kDocument.size());  // the changes do reach the decoder's refusals
}

TEST(SchemaDecode, CountsNestingFromTheDocumentsRoot) {
  // A resource value opens at the fifth level; an ignored member inside it
  // may nest down to the 127th.
  auto nested = [](int arrays) {
    return R"({"packages": {"p": ["p", "1", {"p:a": {"x": )" + std::string(arrays, '[') +
           std::string(arrays, ']') + R"(}}, {}]}})";
  };
  EXPECT_NE(outcome(nested(122)).find("missing field `properties`"), std::string::npos);
  EXPECT_NE(outcome(nested(123)).find("recursion limit exceeded"), std::string::npos);
  EXPECT_NE(outcome(nested(124)).find("recursion limit exceeded"), std::string::npos);
}

// Schemas are decoded on the caller's thread, whose stack may be as small
// as a Python thread's can be made: the deepest documents that load, one
// nesting arrays in a skipped member and one nesting array types, decode
// there as on any other.
TEST(SchemaDecode, DeepestDocumentsDecodeOnASmallStack) {
  const std::string skipped = R"({"packages": {"p": ["p", "1", {"p:a": {"x": )" + std::string(122, '[') +
                              std::string(122, ']') + R"(}}, {}]}})";
  std::string type = "\"Integer\"";
  for (int i = 0; i < 120; ++i) type = "{\"Array\": " + type + "}";
  const std::string arrays = R"({"packages": {"p": ["p", "1", {"p:a": [[], [], [], [], [], [], {}, false, [],
    {"i": {"type_": )" + type + R"(, "secret": false, "required": false}}]}, {}]}})";
  const std::string expected_skipped = outcome(skipped), expected_arrays = outcome(arrays);
  ASSERT_NE(expected_arrays.find("input_types{i:2/120"), std::string::npos) << expected_arrays;
  std::string small_skipped, small_arrays;
  test::run_with_stack(size_t{32} << 10, [&] {
    small_skipped = outcome(skipped);
    small_arrays = outcome(arrays);
  });
  EXPECT_EQ(small_skipped, expected_skipped);
  EXPECT_EQ(small_arrays, expected_arrays);
}

// Of two faults among many entries the earlier one is reported, and a fault
// after the entries does not hide it.
TEST(SchemaDecode, ReportsTheEarliestFaultAmongEntries) {
  auto resource = [](std::string_view properties) {
    return "[" + std::string(properties) + ", [], [], [], [], [], {}, false, [], {}]";
  };
  std::string entries;
  for (int i = 0; i < 50; ++i) {
    if (!entries.empty()) entries += ",\n";
    std::string properties = i == 20 ? "[1]" : i == 40 ? "{}" : "[]";
    entries += "\"p:t" + std::to_string(i) + "\": " + resource(properties);
  }
  const std::string text =
      R"({"packages": {"p": ["p", "1", {)" + entries + R"(}, {}], "q": ["q", 2, {}, {}]}})";
  EXPECT_EQ(outcome(text), "error: invalid type: integer `1`, expected a string at line 21 column 12");
}

}  // namespace
}  // namespace zemlor::schema
