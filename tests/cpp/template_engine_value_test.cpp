// Values: kinds, printing, equality, the ordered map and the lifetime of
// shared and deeply nested values.
#include <gtest/gtest.h>

#include <string>

#include "core/template_engine/template_engine.h"

namespace zemlor::template_engine {
namespace {

// Checks the kind and truth value of each constructor. Undefined, none, integer zero, the empty
// string, the empty list and the empty map are false. True, 0.5, a non-empty string and a callable
// are true.
TEST(TemplateValue, KindsAndTruthiness) {
  struct Case {
    Value value;
    Value::Kind kind;
    bool truth;
  };
  const Case cases[] = {
      {Value(), Value::Kind::Undefined, false},
      {Value::none(), Value::Kind::None, false},
      {Value::boolean(true), Value::Kind::Bool, true},
      {Value::integer(0), Value::Kind::Int, false},
      {Value::number(0.5), Value::Kind::Float, true},
      {Value::string(""), Value::Kind::String, false},
      {Value::string("a long text beyond the inline size"), Value::Kind::String, true},
      {Value::list({}), Value::Kind::List, false},
      {Value::map(ValueMap()), Value::Kind::Map, false},
      {Value::function("f", [](const CallArgs&) -> Result<Value> { return Value(); }), Value::Kind::Callable, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.kind(), c.kind);
    EXPECT_EQ(c.value.is_true(), c.truth);
  }
}

TEST(TemplateValue, StringsShortAndLongKeepTheirBytesAndSafety) {
  // The lengths cover short and long strings. The 8-byte text with an embedded NUL checks that the
  // whole length is kept, not just the bytes before the first zero byte.
  for (std::string text : {std::string(""), std::string("abc"), std::string(13, 'x'), std::string(14, 'y'),
                           std::string("with\0nul", 8), std::string(1000, 'z')}) {
    Value plain = Value::string(text);
    Value safe = Value::safe_string(text);
    EXPECT_EQ(plain.as_string(), text);
    EXPECT_EQ(safe.as_string(), text);
    EXPECT_FALSE(plain.is_safe());
    EXPECT_TRUE(safe.is_safe());
    // Copying and then moving the safe value checks that the safe flag travels with both
    // operations.
    Value copy = safe;
    Value moved = std::move(copy);
    EXPECT_EQ(moved.as_string(), text);
    EXPECT_TRUE(moved.is_safe());
    EXPECT_TRUE(copy.is_undefined());  // NOLINT: a moved-from value is undefined
    // Equality looks only at the bytes, so a plain string and a safe string with the same text
    // compare equal.
    EXPECT_EQ(plain, safe);
  }
}

TEST(TemplateValue, PrintedForms) {
  ValueMap m;
  m.insert("k", Value::string("v\"q"));
  m.insert(Value::integer(2), Value::number(3.5));
  struct Case {
    Value value;
    const char* text;
  };
  // Undefined prints as empty text on its own but as "undefined" inside a list. Strings are quoted
  // only inside containers, where an inner quote is escaped. Whole floats such as 1.0 and -0.0
  // keep ".0", and 1e16 switches to exponent form.
  const Case cases[] = {
      {Value(), ""},
      {Value::none(), "none"},
      {Value::boolean(false), "false"},
      {Value::integer(-12), "-12"},
      {Value::number(1.0), "1.0"},
      {Value::number(1e16), "1e+16"},
      {Value::number(123456.5), "123456.5"},
      {Value::number(0.0001), "0.0001"},
      {Value::number(-0.0), "-0.0"},
      {Value::string("plain"), "plain"},
      {Value::list({Value::integer(1), Value::string("a"), Value(), Value::list({})}), "[1, \"a\", undefined, []]"},
      {Value::map(m), "{\"k\": \"v\\\"q\", 2: 3.5}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.to_text(), c.text);
}

// Integers and floats compare by numeric value, also inside lists, so 1 equals 1.0. A string never
// equals a number. A callable equals only itself: a second function with the same name and body is
// unequal.
TEST(TemplateValue, Equality) {
  EXPECT_EQ(Value::integer(1), Value::number(1.0));
  EXPECT_FALSE(Value::integer(1) == Value::string("1"));
  EXPECT_EQ(Value::list({Value::integer(1), Value::string("a")}), Value::list({Value::number(1.0), Value::string("a")}));
  ValueMap a, b;
  a.insert("x", Value::integer(1));
  a.insert("y", Value::integer(2));
  b.insert("y", Value::integer(2));
  b.insert("x", Value::integer(1));
  EXPECT_EQ(Value::map(a), Value::map(b));  // order does not matter for equality
  EXPECT_EQ(Value::none(), Value::none());
  Value f = Value::function("f", [](const CallArgs&) -> Result<Value> { return Value(); });
  EXPECT_EQ(f, f);
  EXPECT_FALSE(f == Value::function("f", [](const CallArgs&) -> Result<Value> { return Value(); }));
}

// Inserting "k5" again replaces its value at position 5 without adding an entry. Integer 7 and
// float 7.0 are the same key, so the second insert only changes that value. That gives 100 + 1 =
// 101 entries, with "same key" last.
TEST(TemplateValue, MapKeepsInsertionOrderAndReplacesInPlace) {
  ValueMap m;
  for (int i = 0; i < 100; ++i) m.insert("k" + std::to_string(i), Value::integer(i));
  m.insert("k5", Value::string("replaced"));
  m.insert(Value::integer(7), Value::string("int key"));
  m.insert(Value::number(7.0), Value::string("same key"));
  ASSERT_EQ(m.size(), 101u);
  EXPECT_EQ(m.entries()[5].first.as_string(), "k5");
  EXPECT_EQ(m.entries()[5].second.as_string(), "replaced");
  EXPECT_EQ(m.entries().back().second.as_string(), "same key");
  for (int i = 0; i < 100; ++i) {
    std::string key = "k" + std::to_string(i);
    ASSERT_NE(m.find(key), nullptr) << key;
    ASSERT_NE(m.find(Value::string(key)), nullptr) << key;
    // A lookup given a precomputed hash_text of the key must find the same entry as a plain
    // lookup.
    EXPECT_EQ(m.find(key, ValueMap::hash_text(key)), m.find(key));
  }
  EXPECT_EQ(m.find("k100"), nullptr);
  EXPECT_NE(m.find(Value::integer(7)), nullptr);
  // A bool key and the string "7" do not match the integer key 7, unlike the float 7.0.
  EXPECT_EQ(m.find(Value::boolean(true)), nullptr);
  EXPECT_EQ(m.find(Value::string("7")), nullptr);
}

// The list copy keeps the 100-byte string alive after the original name and the first list holder
// are both reset.
TEST(TemplateValue, SharedValuesOutliveTheirFirstOwner) {
  Value inner = Value::string(std::string(100, 'x'));
  Value list = Value::list({inner, inner});
  inner = Value();
  Value copy = list;
  list = Value();
  EXPECT_EQ(copy.as_list()[1].as_string().size(), 100u);
}

// The chain alternates map and list levels a million deep. The test name requires resetting it to
// free the chain without recursion.
TEST(TemplateValue, DeeplyNestedValuesAreFreedWithoutRecursion) {
  Value deep = Value::none();
  for (int i = 0; i < 1000000; ++i) {
    ValueMap m;
    m.insert("next", deep);
    deep = (i % 2 == 0) ? Value::map(std::move(m)) : Value::list({deep, Value::string("s")});
  }
  // A nested value shared with another owner survives the outer one.
  Value middle = deep;
  // Walks ten levels down, through "next" in maps or element 0 in lists, so an inner node has a
  // second owner.
  for (int i = 0; i < 10; ++i) middle = middle.is_map() ? *middle.as_map().find("next") : middle.as_list()[0];
  deep = Value();
  EXPECT_TRUE(middle.is_map() || middle.is_list());
  middle = Value();
  // Printing refuses what is too deep instead of recursing without end.
  Value tall = Value::list({});
  // Nesting 10001 lists goes past the printing depth limit. The expected text shows the whole
  // value collapses to "[...]" rather than printing a partial prefix.
  for (int i = 0; i < 10000; ++i) tall = Value::list({tall});
  EXPECT_EQ(tall.to_text(), "[...]");
}

TEST(TemplateValue, CallArgsHelpers) {
  Value positional[] = {Value::integer(1), Value::string("a")};
  KeywordArg keywords[] = {{"indent", Value::integer(2)}, {"other", Value::none()}};
  CallArgs args(positional, keywords, true);
  EXPECT_EQ(args.count(), 2u);
  EXPECT_EQ(args[1].as_string(), "a");
  // An index past the two positional arguments yields undefined instead of failing.
  EXPECT_TRUE(args[5].is_undefined());
  ASSERT_NE(args.keyword("indent"), nullptr);
  EXPECT_EQ(args.keyword("indent")->as_int(), 2);
  EXPECT_EQ(args.keyword("nope"), nullptr);
  // unexpected_keyword returns the first keyword missing from the allowed names, or null when
  // every keyword is allowed.
  EXPECT_EQ(args.unexpected_keyword({"indent", "other"}), nullptr);
  ASSERT_NE(args.unexpected_keyword({"indent"}), nullptr);
  EXPECT_EQ(args.unexpected_keyword({"indent"})->name, "other");
  EXPECT_TRUE(args.strict_undefined());
}

TEST(TemplateValue, ErrorMessagesFallBackToTheCategoryDescription) {
  const char* descriptions[] = {"not a primitive", "not a key type", "invalid operation", "syntax error",
                                "template not found", "too many arguments", "missing argument", "unknown filter",
                                "unknown test", "unknown function", "unknown method", "bad string escape",
                                "undefined value", "could not serialize to value", "cannot deserialize",
                                "could not render include", "could not render block", "cannot unpack",
                                "failed to write output", "unknown block"};
  // Ties the table length to kErrorCategoryCount, so adding a category stops compilation until its
  // description is added here.
  static_assert(std::size(descriptions) == kErrorCategoryCount);
  for (size_t i = 0; i < kErrorCategoryCount; ++i) {
    auto category = static_cast<ErrorCategory>(i);
    EXPECT_EQ(category_description(category), descriptions[i]);
    EXPECT_EQ(Error(category).message(), descriptions[i]);
  }
  // A detail text given to the Error replaces the category description in message().
  EXPECT_EQ(Error(ErrorCategory::InvalidOperation, "detail text").message(), "detail text");
}

}  // namespace
}  // namespace zemlor::template_engine
