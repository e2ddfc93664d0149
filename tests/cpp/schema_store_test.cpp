// The schema store: decoding texts of every refusal, the byte-order mark and
// nesting rules, read failures, and the lookups with their resolution ladder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/schema/store.h"
#include "project_test_support.h"

namespace zemlor::schema {
namespace {

using project::test::ProjectDir;

// Turns an outcome into "ok" or its error text, so every case compares as one string.
std::string decode(std::string text) {
  LoadOutcome out = decode_schema_store(std::move(text));
  return out.ok() ? "ok" : out.error;
}

// A document whose one resource type (positional form) has the property
// text `p` under the name x. The property stands alone on line 2, so an
// error's column counts within it.
std::string with_property(std::string_view p) {
  // The property map sits in the seventh of the ten slots of the positional resource type, which
  // is where property types go.
  return "{\"packages\": {\"pkg\": {\"name\": \"pkg\", \"version\": \"1\", \"functions\": {},\n"
         "\"resources\": {\"pkg:index/w:W\": [[], [], [], [], [], [], {\"x\": " +
         std::string(p) + "}, false, [], {}]}}}}";
}

// A document whose only package is the text `p` on line 2.
std::string with_package(std::string_view p) {
  return "{\"packages\": {\"pkg\":\n" + std::string(p) + "}}";
}

TEST(SchemaStoreDecode, RefusalTexts) {
  // Each case pairs an input with its exact refusal text, position included. The table walks
  // outward from the document root to the package, resource, function and property levels.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `packages` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct SchemaStore with 1 element at line 1 column 2"},
      {"{\"packages\": {}} x", "trailing characters at line 1 column 18"},
      {"{\"packages\": {}, \"packages\": {}}", "duplicate field `packages` at line 1 column 27"},
      {"{\"packages\": 3}", "invalid type: integer `3`, expected a map at line 1 column 14"},
      {"{\"packages\": {\"pkg\": {\"name\": \"pkg\"", "EOF while parsing an object at line 1 column 35"},
      {with_package("\"x\""), "invalid type: string \"x\", expected struct PackageSchema at line 2 column 3"},
      {with_package(R"({"name": "pkg", "version": "1", "resources": {}})"),
       "missing field `functions` at line 2 column 48"},
      {with_package(R"(["pkg", "1", {}])"),
       "invalid length 3, expected struct PackageSchema with 4 elements at line 2 column 16"},
      {with_package(R"({"name": 1})"), "invalid type: integer `1`, expected a string at line 2 column 10"},
      {with_package(R"(["pkg", "1", {"t": [[], []]}, {}])"),
       "invalid length 2, expected struct ResourceTypeInfo with 10 elements at line 2 column 27"},
      {with_package(R"(["pkg", "1", {}, {"f": [{}, []]}])"),
       "invalid length 2, expected struct FunctionTypeInfo with 3 elements at line 2 column 31"},
      {with_package(R"(["pkg", "1", {}, {"f": {"inputs": {}, "outputs": {}}}])"),
       "missing field `required_inputs` at line 2 column 52"},
      {with_property(R"(["String", false])"),
       "invalid length 2, expected struct PropertyInfo with 4 elements at line 2 column 79"},
      {with_property(R"({"type_": "string"})"),
       "unknown variant `string`, expected one of `String`, `Number`, `Integer`, `Boolean`, "
       "`Array`, `Object`, `Asset`, `Archive`, `Unknown` at line 2 column 80"},
      {with_property(R"({"type_": "Array"})"),
       "invalid type: unit variant, expected newtype variant at line 2 column 79"},
      {with_property(R"({"type_": 5})"), "expected value at line 2 column 73"},
      {with_property(R"({"type_": {"String": 1}})"),
       "invalid type: integer `1`, expected unit at line 2 column 84"},
      {with_property(R"({"type_": "String", "secret": "no"})"),
       "invalid type: string \"no\", expected a boolean at line 2 column 96"},
      {with_property(R"({"type_": "String", "secret": false})"),
       "missing field `required` at line 2 column 98"},
      {with_property(R"({"type_": "String", "type_": "Number"})"),
       "duplicate field `type_` at line 2 column 89"},
      // A name set holds strings only.
      {with_package(R"(["pkg", "1", {"t": [[1]]}, {}])"),
       "invalid type: integer `1`, expected a string at line 2 column 22"},
      {with_package(R"(["pkg", "1", {"t": [{}]}, {}])"),
       "invalid type: map, expected a sequence at line 2 column 20"},
      // Strings must be UTF-8, also in members that are skipped.
      {"{\"packages\": {}, \"x\": \"\xFF\"}", "invalid unicode code point at line 1 column 25"},
      {"{\"packages\": {}, \"x\": [1,]}", "trailing comma at line 1 column 26"},
  };
  // Streams the input on failure so the case that failed is named.
  for (const auto& [text, error] : cases) EXPECT_EQ(decode(text), error) << text;
}

// Keyed and positional forms mix freely at every level. description is a member the decoder does
// not know, so it and all it holds are skipped.
TEST(SchemaStoreDecode, ReadsEveryMemberByKeyAndByPosition) {
  LoadOutcome out = decode_schema_store(R"({"packages": {"pkg": {
    "name": "pkg", "version": "2.0", "description": {"ignored": [1, {"x": null}]},
    "resources": {"pkg:index/w:W": {
      "properties": ["a", "b", "a"], "input_properties": ["a"], "output_properties": ["b"],
      "secret_properties": ["b"], "secret_input_properties": [], "aliases": ["pkg:Z", "pkg:Y", "pkg:Z"],
      "property_types": {"a": ["String", false, null, true],
                         "b": {"type_": {"Array": {"Array": "Integer"}}, "secret": true, "required": false}},
      "is_component": true, "required_inputs": ["a"],
      "input_property_types": {"a": {"type_": {"String": null}, "secret": false, "required": true,
                                     "const_value": 0}}}},
    "functions": {"pkg:index:f": [{"x": ["Number", false, "", false]}, ["x"], {}]}}}})");
  ASSERT_TRUE(out.ok()) << out.error;
  const SchemaStore& store = *out.value;
  // Packages are found by their key in the packages map, with null when absent.
  const PackageSchema* pkg = store.packages.find("pkg");
  ASSERT_NE(pkg, nullptr);
  EXPECT_EQ(pkg->version, "2.0");
  const ResourceTypeInfo* w = lookup_resource_type(store, "pkg:index/w:W");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->properties.size(), 2u);  // repeats collapse
  EXPECT_EQ(w->aliases, (std::vector<std::string_view>{"pkg:Z", "pkg:Y", "pkg:Z"}));  // order kept
  EXPECT_TRUE(w->is_component);
  const PropertyInfo* a = w->property_types.find("a");
  ASSERT_NE(a, nullptr);
  // {"String": null} is read as the plain String kind at depth zero.
  EXPECT_EQ(a->type_, (SchemaType{SchemaKind::String, 0}));
  EXPECT_TRUE(a->required);
  // A null constant leaves const_value empty.
  EXPECT_FALSE(a->const_value);
  const PropertyInfo* b = w->property_types.find("b");
  // Each Array wrapper adds one level, so two wrappers around Integer give depth 2.
  EXPECT_EQ(b->type_, (SchemaType{SchemaKind::Integer, 2}));
  EXPECT_EQ(display_name(b->type_), "array");
  EXPECT_TRUE(b->secret);
  // Constants keep their JSON text, so the number 0 is the text 0.
  EXPECT_EQ(w->input_property_types.find("a")->const_value, "0");
  const FunctionTypeInfo* f = lookup_function_type(store, "pkg:index:f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->inputs.find("x")->const_value, "\"\"");  // the empty text is a constant
  EXPECT_TRUE(f->required_inputs.contains("x"));
}

// Repeated keys in a map are not refused, unlike the repeated packages field of a struct in the
// refusals table; the second entry wins.
TEST(SchemaStoreDecode, LaterMapEntriesReplaceEarlierOnes) {
  LoadOutcome out = decode_schema_store(
      "{\"packages\": {\"pkg\": [\"pkg\", \"1\", {\"pkg:a\": [[\"first\"], [], [], [], [], [], {}, false, [], {}],"
      " \"pkg:a\": [[\"second\"], [], [], [], [], [], {}, false, [], {}]}, {}]}}");
  ASSERT_TRUE(out.ok()) << out.error;
  const ResourceTypeInfo* a = lookup_resource_type(*out.value, "pkg:a");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->properties.contains("second"));
  EXPECT_FALSE(a->properties.contains("first"));
}

TEST(SchemaStoreDecode, EscapedNamesAreDecodedAndKept) {
  LoadOutcome out = decode_schema_store(
      R"({"packages": {"p\u006bg": ["pkg", "1", {"pkg:\"q\"": [["caf\u00e9"], [], [], [], [], [], {}, false, [], {}]}, {}]}})");
  ASSERT_TRUE(out.ok()) << out.error;
  // The key is looked up in its decoded form, with the escaped quotes as plain bytes.
  const ResourceTypeInfo* q = lookup_resource_type(*out.value, "pkg:\"q\"");
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(q->properties.contains("caf\xC3\xA9"));
}

TEST(SchemaStoreDecode, ByteOrderMarkAndNesting) {
  // A full mark before the document is skipped.
  EXPECT_EQ(decode("\xEF\xBB\xBF{\"packages\": {}}"), "ok");
  // Columns count from after the mark, so an empty rest fails at column 0.
  EXPECT_EQ(decode("\xEF\xBB\xBF"), "EOF while parsing a value at line 1 column 0");
  // Two of the mark's three bytes are not skipped but read as the start of a value, which fails at
  // column 1.
  EXPECT_EQ(decode("\xEF\xBB"), "expected value at line 1 column 1");
  // The document's object is the first level; an ignored member may nest
  // down to the 127th.
  auto nested = [](int arrays) {
    // The prefix before the brackets is 22 characters long, so the k-th open bracket sits at
    // column 22 + k.
    return "{\"packages\": {}, \"x\": " + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  // 126 arrays inside the document object make 127 levels, the most allowed.
  EXPECT_EQ(decode(nested(126)), "ok");
  // With 127 arrays, the 127th bracket at column 22 + 127 = 149 would open level 128 and is
  // refused there.
  EXPECT_EQ(decode(nested(127)), "recursion limit exceeded at line 1 column 149");
  // Nested array types count the same way.
  std::string type = "\"Integer\"";
  for (int i = 0; i < 200; ++i) type = "{\"Array\": " + type + "}";
  // Only the start of the text is compared, since the column depends on the nesting above the
  // type.
  EXPECT_NE(decode(with_property("{\"type_\": " + type + ", \"secret\": false, \"required\": false}"))
                .find("recursion limit exceeded"),
            std::string::npos);
}

TEST(SchemaStoreLoad, ReadFailuresGiveTheSystemsText) {
  ProjectDir dir;
  EXPECT_EQ(load_schema_store(dir.file("absent.json")).error, "No such file or directory (os error 2)");
  // The directory itself cannot be read as a schema.
  EXPECT_EQ(load_schema_store(dir.path()).error, "Is a directory (os error 21)");
  // A named pipe with no writer. The check below passes only if the load returns without waiting
  // for one.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(load_schema_store(dir.file("fifo")).error, "not a regular file (os error 22)");  // never blocks
  // Content that fails to decode reports through the same error field as a failed read.
  dir.write("truncated.json", "{\"packages\": {\"pkg\": [\"pkg\", ");
  EXPECT_EQ(load_schema_store(dir.file("truncated.json")).error,
            "EOF while parsing a value at line 1 column 29");
  dir.write("good.json", "{\"packages\": {}}");
  EXPECT_TRUE(load_schema_store(dir.file("good.json")).ok());
  // A file beyond the size limit is refused once the limit is passed.
  EXPECT_TRUE(load_schema_store(dir.file("good.json"), 16).ok());
  EXPECT_EQ(load_schema_store(dir.file("good.json"), 15).error, "File too large (os error 27)");
}

// A stop check that says yes ends decoding with the interruption as the
// load's failure; the document need not be read to its end.
TEST(SchemaStoreLoad, AStopCheckEndsTheDecoding) {
  // 20 000 resource types make a document large enough that decoding asks the stop check more than
  // once.
  std::string document = R"({"packages": {"p": {"name": "p", "version": "1", "functions": {}, "resources": {)";
  for (int i = 0; i < 20'000; ++i) {
    if (i > 0) document += ", ";
    document += "\"p:index/t" + std::to_string(i) + R"(:T": [["a"], ["a"], [], [], [], [], {}, false, [], {}])";
  }
  document += "}}}}";
  // Undisturbed, the same document decodes, so the failure below comes from the stop check alone.
  ASSERT_TRUE(decode_schema_store(document).ok());
  int asked = 0;
  // Says no on the first call and yes on the second.
  const base::StopCheck soon = [&asked] { return ++asked == 2; };
  LoadOutcome stopped = decode_schema_store(document, soon);
  EXPECT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error.starts_with(kInterruptedLoad)) << stopped.error;
  // No call is made after the first yes.
  EXPECT_EQ(asked, 2);
}

// The store of the resolution examples: pkg:index/widget:Widget with the
// alias pkg:index:OldWidget, and a type of the package zemlor.
SchemaStore ladder_store() {
  // Besides the widget, the store holds a type keyed "pkg" with no colon, and a package with an
  // empty name and an empty type key, for the edge tokens below.
  LoadOutcome out = decode_schema_store(R"({"packages": {
    "pkg": ["pkg", "1", {
      "pkg:index/widget:Widget": [[], [], [], [], [], ["pkg:index:OldWidget", "pkg:Gadget"], {}, false, [], {}],
      "pkg:net/thing:Thing": [[], [], [], [], [], [], {}, false, [], {}],
      "pkg": [[], [], [], [], [], [], {}, false, [], {}]}, {}],
    "zemlor": ["zemlor", "1", {"zemlor:index/stack:Stack": [[], [], [], [], [], [], {}, false, [], {}]}, {}],
    "": ["", "1", {"": [[], [], [], [], [], [], {}, false, [], {}]}, {}]}})");
  // EXPECT rather than ASSERT, because the helper returns a value.
  EXPECT_TRUE(out.ok()) << out.error;
  return std::move(*out.value);
}

TEST(SchemaStoreLookup, ResolutionLadder) {
  SchemaStore store = ladder_store();
  // A two-part token is tried in module index: pkg:Widget reaches pkg:index/widget:Widget.
  // pkg:Thing misses because Thing lives in module net, which pkg:net:Thing names. A four-part
  // token finds nothing, and neither does an unknown package.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"pkg:index/widget:Widget", "pkg:index/widget:Widget"},  // the key itself
      {"pkg:Widget", "pkg:index/widget:Widget"},               // canonical form
      {"pkg:index:Widget", "pkg:index/widget:Widget"},
      {"pkg:net:Thing", "pkg:net/thing:Thing"},
      {"pkg:OldWidget", "pkg:index/widget:Widget"},            // an alias of the same canonical form
      {"pkg:index:OldWidget", "pkg:index/widget:Widget"},      // an alias itself
      {"pkg:Gadget", "pkg:index/widget:Widget"},
      {"zemlor:Stack", "zemlor:index/stack:Stack"},            // built for the package zemlor too
      {"pkg", "pkg"},                                          // no colon: the whole token
      {"", ""},
      {"other:Widget", std::nullopt},
      {"pkg:a:b:Widget", std::nullopt},
      {"pkg:Thing", std::nullopt},
  };
  for (const auto& [token, key] : cases) {
    // resolve gives the key found and find gives the record; the two must agree on whether there
    // is one.
    EXPECT_EQ(resolve_resource_type(store, token), key) << token;
    EXPECT_EQ(find_resource_type(store, token) != nullptr, key.has_value()) << token;
  }
  EXPECT_EQ(lookup_resource_type(store, "pkg:Widget"), nullptr);  // exact keys only
  // A key with no colon is still a key, reached by the exact lookup.
  EXPECT_NE(lookup_resource_type(store, "pkg"), nullptr);
  // Function lookup takes the full key only, with no shortened form.
  EXPECT_EQ(lookup_function_type(store, "pkg:f"), nullptr);
}

// Every kind has a lowercase display name.
TEST(SchemaStoreLookup, DisplayNames) {
  const std::pair<SchemaKind, std::string_view> cases[] = {
      {SchemaKind::String, "string"}, {SchemaKind::Number, "number"},   {SchemaKind::Integer, "integer"},
      {SchemaKind::Boolean, "boolean"}, {SchemaKind::Array, "array"},  {SchemaKind::Object, "object"},
      {SchemaKind::Asset, "asset"},   {SchemaKind::Archive, "archive"}, {SchemaKind::Unknown, "unknown"}};
  for (const auto& [kind, name] : cases) EXPECT_EQ(display_name(kind), name);
}

// The second member of the insert result is true only for a first insertion, and indexes follow
// the order of first insertion.
TEST(SchemaNameTable, KeepsFirstOrderAcrossTheHashedSize) {
  NameTable t;
  std::vector<std::string> names;
  // 100 names, enough to take the table past its hashed size.
  for (int i = 0; i < 100; ++i) names.push_back("n" + std::to_string(i));
  for (const std::string& n : names) EXPECT_TRUE(t.insert(n).second);
  // Repeats are refused and do not grow the table.
  for (const std::string& n : names) EXPECT_FALSE(t.insert(n).second);
  ASSERT_EQ(t.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(t[i], names[i]);
    // find gives the index a name got on its first insertion.
    EXPECT_EQ(t.find(names[i]), i);
  }
  EXPECT_FALSE(t.contains("n100"));
  // Room made ahead indexes the first names too.
  NameTable reserved;
  // Reserving room before the first insert must still index each name that follows.
  reserved.reserve(100);
  reserved.insert("a");
  reserved.insert("b");
  EXPECT_EQ(reserved.find("b"), 1u);
  EXPECT_FALSE(reserved.insert("a").second);
}

}  // namespace
}  // namespace zemlor::schema
