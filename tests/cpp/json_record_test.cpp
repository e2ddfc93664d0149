// Typed reading: records by key and by position, scalars of one kind,
// externally tagged variants, and the texts of their refusals.
#include <gtest/gtest.h>

#include <string>

#include "core/json/record.h"

namespace zemlor::json {
namespace {

// A record shaped like a schema property: a type written as a variant, two
// required flags and one optional value of any kind.
constexpr std::string_view kTypeNames[] = {"String", "Number", "Integer", "Boolean", "Array",
                                           "Object", "Asset",  "Archive", "Unknown"};
// This is the index of "Array" in kTypeNames; that name is refused in the unit form.
constexpr int kArray = 4;
constexpr std::string_view kFields[] = {"type_", "secret", "const_value", "required"};
// Bit i of 0b1011 marks field i of kFields as required. type_, secret and required must appear,
// while const_value (bit 2) may be left out.
const RecordSpec kProperty{"PropertyInfo", kFields, 0b1011};

struct Property {
  std::string type;  // "Array<Integer>" for nested arrays
  bool secret = false;
  std::string const_value;  // raw text, empty when absent
  bool required = false;
};

// Reads the type variant, where a bare name is the unit form and is refused for Array. In the
// object form, Array recurses into its element, so {"Array": {"Array": "Integer"}} yields
// "Array<Array<Integer>>". Any other name takes unit content, as in {"String": null}. end_variant
// then closes the object.
bool read_type(Scanner& s, std::string* out) {
  int index = 0;
  VariantForm form;
  if (!begin_variant(s, kTypeNames, &index, &form)) return false;
  if (form == VariantForm::Unit) {
    if (index == kArray) return s.fail_here(invalid_type("unit variant", "newtype variant"));
    *out = std::string(kTypeNames[index]);
    return true;
  }
  if (index == kArray) {
    std::string element;
    if (!read_type(s, &element)) return false;
    *out = "Array<" + element + ">";
  } else {
    if (!read_unit(s)) return false;
    *out = std::string(kTypeNames[index]);
  }
  return end_variant(s);
}

bool read_property(Scanner& s, Property* out) {
  // RecordReader takes the record as an object by key or as an array by position. next gives the
  // field index of each value, End when done, or Failed. Keys outside kFields are skipped rather
  // than reported.
  RecordReader record(s, kProperty);
  if (!record.begin()) return false;
  // field is set by next, not advanced by the loop.
  for (int field = 0;;) {
    Step step = record.next(&field);
    if (step == Step::End) return true;
    if (step == Step::Failed) return false;
    bool ok = true;
    switch (field) {
      case 0: ok = read_type(s, &out->type); break;
      case 1: ok = read_bool(s, &out->secret); break;
      // A null leaves raw empty, so const_value reads "" exactly as when it is absent. Any other
      // value is kept as its raw text, unparsed.
      case 2: {
        bool is_null = false;
        std::string_view raw;
        ok = take_null(s, &is_null) && (is_null || s.raw_value(&raw));
        out->const_value = std::string(raw);
        break;
      }
      default: ok = read_bool(s, &out->required);
    }
    if (!ok) return false;
  }
}

// Copies the record into out only when both the record and finish succeed; otherwise it returns
// the scanner's error text.
std::string read(std::string_view text, Property* out = nullptr) {
  Property p;
  Scanner s(text);
  if (!read_property(s, &p) || !s.finish()) return s.error().text();
  if (out != nullptr) *out = p;
  return "ok";
}

TEST(JsonRecord, ReadsByKeyAndByPosition) {
  Property p;
  ASSERT_EQ(read(R"({"required": true, "type_": "String", "description": {"x": [1, 2]},
                     "secret": false})", &p), "ok");
  EXPECT_EQ(p.type, "String");
  EXPECT_TRUE(p.required);
  // read fills p from a fresh Property, so the omitted const_value reads "".
  EXPECT_EQ(p.const_value, "");
  // In the array form, values follow kFields order: type, secret, const_value as raw text, then
  // required.
  ASSERT_EQ(read(R"(["Integer", true, {"a": 0}, false])", &p), "ok");
  EXPECT_EQ(p.type, "Integer");
  EXPECT_TRUE(p.secret);
  EXPECT_EQ(p.const_value, R"({"a": 0})");
  ASSERT_EQ(read(R"({"type_": {"Array": {"Array": "Integer"}}, "secret": false, "required": false,
                     "const_value": null})", &p), "ok");
  EXPECT_EQ(p.type, "Array<Array<Integer>>");
  ASSERT_EQ(read(R"({"type_": {"String": null}, "secret": false, "required": false})", &p), "ok");
  EXPECT_EQ(p.type, "String");
}

TEST(JsonRecord, RefusalsNameTheFieldAndThePlace) {
  // Columns point at the byte where the fault is seen. The missing field is reported at the
  // closing brace, byte 33 of its text, and the short array at its "]", byte 16. The space before
  // the colon moves the duplicate-key column from 24 to 25.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type_":"String","secret":false})", "missing field `required` at line 1 column 33"},
      {R"({"secret":false,"secret":true})", "duplicate field `secret` at line 1 column 24"},
      {R"({"secret":false,"secret" :true})", "duplicate field `secret` at line 1 column 25"},
      {R"(["String", true])",
       "invalid length 2, expected struct PropertyInfo with 4 elements at line 1 column 16"},
      {R"([])", "invalid length 0, expected struct PropertyInfo with 4 elements at line 1 column 2"},
      {R"(["String", true, null, false, 1])", "trailing characters at line 1 column 31"},
      {R"(["String", true, null, false,])", "trailing comma at line 1 column 30"},
      {R"("x")", "invalid type: string \"x\", expected struct PropertyInfo at line 1 column 3"},
      {R"(null)", "invalid type: null, expected struct PropertyInfo at line 1 column 4"},
      {R"(12)", "invalid type: integer `12`, expected struct PropertyInfo at line 1 column 2"},
      {R"({"type_":"string"})",
       "unknown variant `string`, expected one of `String`, `Number`, `Integer`, `Boolean`, "
       "`Array`, `Object`, `Asset`, `Archive`, `Unknown` at line 1 column 17"},
      {R"({"type_":"Array"})",
       "invalid type: unit variant, expected newtype variant at line 1 column 16"},
      {R"({"type_":{"String":1}})", "invalid type: integer `1`, expected unit at line 1 column 20"},
      {R"({"type_":{"String":null,"x":1}})", "expected value at line 1 column 23"},
      {R"({"type_":{}})", "expected value at line 1 column 11"},
      {R"({"type_": 5})", "expected value at line 1 column 11"},
      {R"({"secret":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 15"},
      // Unknown keys are skipped, but their values must still be JSON.
      {R"({"description":[x]})", "expected value at line 1 column 17"},
      {R"({"type_":"String","secret":false,"required":true} x)", "trailing characters at line 1 column 51"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(read(text), error) << text;
}

TEST(JsonRecord, IntegerReadersKeepTheirRanges) {
  // Prints the value, or the error text for anything that is not a single u64.
  auto u64 = [](std::string_view text) {
    Scanner s(text);
    uint64_t v = 0;
    if (!read_u64(s, &v) || !s.finish()) return s.error().text();
    return std::to_string(v);
  };
  EXPECT_EQ(u64("18446744073709551615"), "18446744073709551615");
  EXPECT_EQ(u64("-3"), "invalid value: integer `-3`, expected u64 at line 1 column 2");
  EXPECT_EQ(u64("3.0"), "invalid type: floating point `3.0`, expected u64 at line 1 column 3");
  // "-0" is a float to the reader, so it is refused as floating point `-0.0` rather than read as
  // 0.
  EXPECT_EQ(u64("-0"), "invalid type: floating point `-0.0`, expected u64 at line 1 column 2");
  // One past UINT64_MAX no longer fits, becomes a float, and is printed in fixed form.
  EXPECT_EQ(u64("18446744073709551616"),
            "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20");
  EXPECT_EQ(u64("\"3\""), "invalid type: string \"3\", expected u64 at line 1 column 3");
  // The column counts the leading space but not the "[", which is not consumed before the type is
  // refused.
  EXPECT_EQ(u64(" [3]"), "invalid type: sequence, expected u64 at line 1 column 1");
  EXPECT_EQ(u64("{}"), "invalid type: map, expected u64 at line 1 column 0");
  EXPECT_EQ(u64("true"), "invalid type: boolean `true`, expected u64 at line 1 column 4");

  // One past INT64_MAX is refused as an out-of-range value, not as a wrong type.
  Scanner s("9223372036854775808");
  int64_t i = 0;
  EXPECT_FALSE(read_i64(s, &i));
  EXPECT_EQ(s.error().message, "invalid value: integer `9223372036854775808`, expected i64");
}

TEST(JsonRecord, ExpectationTexts) {
  constexpr std::string_view one[] = {"a"};
  constexpr std::string_view two[] = {"a", "b"};
  constexpr std::string_view three[] = {"a", "b", "c"};
  // one_of gives one name bare, joins two with "or", and lists three or more after "one of".
  EXPECT_EQ(one_of(one), "`a`");
  EXPECT_EQ(one_of(two), "`a` or `b`");
  EXPECT_EQ(one_of(three), "one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(invalid_length(1, "struct S with 1 element"), "invalid length 1, expected struct S with 1 element");
  constexpr std::string_view f1[] = {"packages"};
  // positional_text uses the singular "element" for a count of one.
  EXPECT_EQ((RecordSpec{"SchemaStore", f1, 1}.positional_text()), "struct SchemaStore with 1 element");
  EXPECT_EQ((RecordSpec{"SchemaStore", f1, 1}.expecting_text()), "struct SchemaStore");
}

TEST(JsonRecord, FoundValuesAreDescribedForReaders) {
  EXPECT_EQ(describe_float(3.0), "floating point `3.0`");
  EXPECT_EQ(describe_float(0.1), "floating point `0.1`");
  EXPECT_EQ(describe_float(-2.5e-7), "floating point `-0.00000025`");
  EXPECT_EQ(describe_float(1e21), "floating point `1000000000000000000000.0`");
  EXPECT_EQ(describe_float(123.456), "floating point `123.456`");
  EXPECT_EQ(describe_string("a\"b\\c\nd\x01"), "string \"a\\\"b\\\\c\\nd\\u{1}\"");
  EXPECT_EQ(describe_string("caf\xC3\xA9"), "string \"caf\xC3\xA9\"");
  EXPECT_EQ(describe_signed(-4), "integer `-4`");
  EXPECT_EQ(describe_bool(false), "boolean `false`");
}

}  // namespace
}  // namespace zemlor::json
