// The value-tree reader and the scanner under it: every syntax fault with
// its message and position, number kinds, strings, nesting and skipping.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json/reader.h"
#include "tests/cpp/small_stack.h"

namespace zemlor::json {
namespace {

// Returns "ok" when parse succeeds; otherwise returns the error's text, which is the message
// followed by " at line L column C".
std::string parse_error(std::string_view text) {
  Value v;
  Error e;
  if (parse(text, &v, &e)) return "ok";
  return e.text();
}

struct ErrorCase {
  std::string text;
  std::string error;
};

// The column counts the bytes consumed on the current line, including the faulty byte: empty text
// gives column 0, "x" gives column 1, and "1 2" gives column 3 at the second value. Only a line
// feed starts a new line, which begins at column 0. A construct cut short reports EOF, while a
// byte that cannot start a value reports "expected value". So a text whose first byte is not JSON
// fails at column 1 even if valid JSON follows.
TEST(JsonReader, SyntaxErrorsCarryTheirPosition) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      // The mismatching byte is consumed, so a line feed moves to the next line.
      {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
      {"[\n  1,\n  x\n]", "expected value at line 3 column 3"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// A digit after a leading zero fails at that second digit, and a number cut off at the end of the
// text reports EOF rather than an invalid number. Overflow is seen only after the whole number is
// read, so "[1e400]" fails at column 6, before its "]". A leading "+" or "." cannot start a value
// at all.
TEST(JsonReader, NumberSyntaxErrors) {
  const ErrorCase cases[] = {
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonReader, StringErrors) {
  const ErrorCase cases[] = {
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\", "EOF while parsing a string at line 1 column 3"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {std::string("\"a\x01\"", 4),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"a\0\"", 4),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"tab\there\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
      // Ill-formed UTF-8 is reported at the end of its string.
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"ab\xC3\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},  // encoded surrogate
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},      // overlong
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
      {"{\"k\xFF\":1}", "invalid unicode code point at line 1 column 5"},
      // A later syntax fault of the same string wins.
      {"\"\xFF\\q\"", "invalid escape at line 1 column 4"},
      // Long strings take the wide path; the fault is still found exactly.
      {"\"" + std::string(40, 'a') + "\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 42"},
      {"\"" + std::string(40, 'a') + "\xE2\x82\"",
       "invalid unicode code point at line 1 column 44"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonReader, StringsResolveEscapes) {
  Value v;
  Error e;
  ASSERT_TRUE(parse(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u20AC", "\uD83D\uDE00", "plain"])", &v, &e))
      << e.text();
  const auto& items = v.as_array();
  EXPECT_EQ(items[0].as_string(), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(items[1].as_string(), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(items[2].as_string(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(items[3].as_string(), "plain");
  ASSERT_TRUE(parse("\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 " + std::string(30, 'x') + "\"", &v, &e));
  EXPECT_EQ(v.as_string(), "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 " + std::string(30, 'x'));
}

// Integers stay Unsigned up to UINT64_MAX and Signed down to INT64_MIN, and one step past either
// bound becomes Float rather than an error. "-0", any fraction or exponent, and integers too long
// for 64 bits are Float, and -0 keeps its sign bit. Unlike 1e400, 1e-400 is not an error.
TEST(JsonReader, NumberKindsStayApart) {
  Value v;
  Error e;
  ASSERT_TRUE(parse("[0, 18446744073709551615, 18446744073709551616, -1, -9223372036854775808,"
                    " -9223372036854775809, -0, 1.0, 1e2, 2.5E-3, 1e-400, 123456789012345678901234567890]",
                    &v, &e))
      << e.text();
  const auto& n = v.as_array();
  EXPECT_EQ(n[0].kind(), Kind::Unsigned);
  EXPECT_EQ(n[1].kind(), Kind::Unsigned);
  EXPECT_EQ(n[1].as_unsigned(), UINT64_MAX);
  EXPECT_EQ(n[2].kind(), Kind::Float);
  EXPECT_EQ(n[2].as_float(), 18446744073709551616.0);
  EXPECT_EQ(n[3].kind(), Kind::Signed);
  EXPECT_EQ(n[3].as_signed(), -1);
  EXPECT_EQ(n[4].kind(), Kind::Signed);
  EXPECT_EQ(n[4].as_signed(), INT64_MIN);
  EXPECT_EQ(n[5].kind(), Kind::Float);
  EXPECT_EQ(n[6].kind(), Kind::Float);
  EXPECT_TRUE(std::signbit(n[6].as_float()));
  EXPECT_EQ(n[7].kind(), Kind::Float);
  EXPECT_EQ(n[7].as_float(), 1.0);
  EXPECT_EQ(n[8].as_float(), 100.0);
  EXPECT_EQ(n[9].as_float(), 0.0025);
  EXPECT_EQ(n[10].as_float(), 0.0);  // below the float range reads as zero
  EXPECT_EQ(n[11].kind(), Kind::Float);
  EXPECT_DOUBLE_EQ(n[11].as_float(), 1.2345678901234568e29);
}

TEST(JsonValue, BuiltValuesKeepTheReadersKinds) {
  // A plain int builds an Unsigned value, the kind the reader gives a non-negative integer.
  EXPECT_EQ(Value(3).kind(), Kind::Unsigned);
  EXPECT_EQ(Value(int64_t{-3}).kind(), Kind::Signed);
  EXPECT_EQ(Value(uint64_t{3}), Value(3));
  EXPECT_EQ(Value(3.0).kind(), Kind::Float);
  EXPECT_EQ(Value(true).kind(), Kind::Bool);
  Value obj = Value::object();
  obj.add("k", Value("v"));
  // add appends a second "k" instead of replacing the first, and find returns the later one.
  obj.add("k", Value(Value::Array{Value(), Value(-1)}));
  EXPECT_EQ(obj.find("k")->as_array()[1].as_signed(), -1);
  Value read;
  Error e;
  ASSERT_TRUE(parse(R"({"k":"v","k":[null,-1]})", &read, &e));
  // The text holds the same two "k" entries in the same order, so the parsed object equals the
  // built one.
  EXPECT_EQ(read, obj);
}

TEST(JsonReader, ObjectsKeepDocumentOrderAndRepeatedKeys) {
  Value v;
  Error e;
  ASSERT_TRUE(parse(R"( {"b": 1, "a": {"z": null, "y": [true, false]}, "b": 3} )", &v, &e));
  // as_object is a sequence of key/value pairs in document order, so both "b" entries survive.
  const auto& m = v.as_object();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].first, "b");
  EXPECT_EQ(m[1].first, "a");
  EXPECT_EQ(m[2].first, "b");
  EXPECT_EQ(v.find("b")->as_unsigned(), 3u);  // the later occurrence
  EXPECT_EQ(m[1].second.as_object()[0].first, "z");
  EXPECT_TRUE(m[1].second.find("z")->is_null());
  EXPECT_EQ(v.find("missing"), nullptr);
}

// 127 nested levels read, and the 128th opening fails at its own column. Each "{\"a\":" is 5
// bytes, so 127 of them fill 635 bytes and the 128th "{" is byte 636.
TEST(JsonReader, NestingLimit) {
  Value v;
  Error e;
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok, &v, &e)) << e.text();
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
}

// On a thread of 32 KiB (a Python thread may have that little) the levels
// the limit allows overflowed the stack; the reader stops where the stack
// does, with the limit's error.
TEST(JsonReader, NestingStopsWhereASmallStackEnds) {
  // Both texts nest 127 levels, the most the limit allows. Only the message prefix is checked,
  // because the column depends on where the stack runs out.
  std::string arrays = std::string(127, '[') + std::string(127, ']');
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  objects += "1" + std::string(127, '}');
  for (const std::string& text : {arrays, objects}) {
    // 32 << 10 is 32768 bytes.
    test::run_with_stack(32 << 10, [&] {
      EXPECT_TRUE(parse_error(text).starts_with("recursion limit exceeded at line 1 column ")) << text.substr(0, 8);
    });
  }
}

// ---- the scanner: skipping and raw spans -------------------------------------------

std::string skip_error(std::string_view text) {
  // Skips one value and then calls finish, so trailing text fails a skip just as it fails parse.
  Scanner s(text);
  if (s.skip_value() && s.finish()) return "ok";
  return s.error().text();
}

TEST(JsonScanner, SkippedValuesAreCheckedLikeReadOnes) {
  // Each text fails the same way skipped as read.
  const std::string texts[] = {
      "[1,2", "[1 2]", "[1,]", "{\"a\" 1}", "{1:2}", "{\"a\":1,}", "{\"a\":1 \"b\":2}",
      "{\"a\":", "trux", "01", "1.a", "1ex", "-", "\"a\\x\"", "\"\\uD800\\u0041\"",
      "\"\xFF\"", "{\"k\":\"\xC3\"}", std::string("[\"\x1f\"]"), "[{\"a\":[{\"b\":x}]}]",
      "[[[[]]]", "{\"a\":{}}}", "",
  };
  // Each text must fail under parse, and the skip must report the same message, line and column.
  for (const auto& t : texts) {
    std::string read = parse_error(t);
    EXPECT_NE(read, "ok") << t;
    EXPECT_EQ(skip_error(t), read) << t;
  }
  // Numbers the float range cannot hold are syntax, not values, to a skip.
  EXPECT_EQ(skip_error("[1e400]"), "ok");
}

// Skipping stops at the 128th opening instead of walking a million brackets, so closing them
// changes nothing. Each "{\"k\":[" is 6 bytes and opens two levels, so 64 repeats reach 128 levels
// and the 64th "[" is byte 384.
TEST(JsonScanner, SkipIsBoundedOnHostileNesting) {
  std::string deep(1000000, '[');
  EXPECT_EQ(skip_error(deep), "recursion limit exceeded at line 1 column 128");
  std::string closed = std::string(1000000, '[') + std::string(1000000, ']');
  EXPECT_EQ(skip_error(closed), "recursion limit exceeded at line 1 column 128");
  std::string mixed;
  for (int i = 0; i < 200000; ++i) mixed += "{\"k\":[";
  EXPECT_EQ(skip_error(mixed), "recursion limit exceeded at line 1 column 384");
  EXPECT_EQ(skip_error(std::string(127, '[') + std::string(127, ']')), "ok");
}

// raw_value returns the value's bytes from its first to its last, without the whitespace around it
// or the comma after it. The escaped quote inside "x\"y" does not end the span.
TEST(JsonScanner, RawValueSpansFirstToLastByte) {
  std::string_view text = R"({"a":   [1, {"b": "x\"y"}] , "c": -2.5e3 ,"d":"s"})";
  Scanner s(text);
  ASSERT_TRUE(s.enter_object());
  std::vector<std::string> raws;
  // first is true only on the first call, telling next_key whether this is the object's first key.
  for (bool first = true;; first = false) {
    StringRef key;
    Step step = s.next_key(first, &key);
    ASSERT_NE(step, Step::Failed) << s.error().text();
    if (step == Step::End) break;
    ASSERT_TRUE(s.colon());
    std::string_view raw;
    ASSERT_TRUE(s.raw_value(&raw)) << s.error().text();
    raws.emplace_back(raw);
  }
  EXPECT_TRUE(s.finish());
  ASSERT_EQ(raws.size(), 3u);
  EXPECT_EQ(raws[0], R"([1, {"b": "x\"y"}])");
  EXPECT_EQ(raws[1], "-2.5e3");
  EXPECT_EQ(raws[2], "\"s\"");
}

// A string without escapes comes back borrowed, as a view into the input, and an escaped string is
// decoded into owned text. text.data() + 2 steps past "[" and the opening quote, so the view
// starts at the string's first content byte.
TEST(JsonScanner, StringsWithoutEscapesAreViewsIntoTheBuffer) {
  std::string text = R"(["plain", "esc\naped"])";
  Scanner s(text);
  ASSERT_TRUE(s.enter_array());
  ASSERT_EQ(s.next_element(true), Step::Item);
  StringRef a;
  ASSERT_TRUE(s.read_string(&a));
  EXPECT_TRUE(a.borrowed);
  EXPECT_EQ(a.text.data(), text.data() + 2);
  ASSERT_EQ(s.next_element(false), Step::Item);
  StringRef b;
  ASSERT_TRUE(s.read_string(&b));
  EXPECT_FALSE(b.borrowed);
  EXPECT_EQ(b.text, "esc\naped");
}

TEST(JsonScanner, WhiteSpaceRunsOfAnyLength) {
  // Pad lengths fall below, at and just past 16, and beyond 32.
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 40u}) {
    std::string pad(n, ' ');
    std::string text = "{" + pad + "\n\t\r" + pad + "\"k\"" + pad + ":" + pad + "[" + pad + "1" + pad + "]" +
                       pad + "}" + pad;
    Value v;
    Error e;
    EXPECT_TRUE(parse(text, &v, &e)) << n << e.text();
    EXPECT_EQ(parse_error(text + "x"), "trailing characters at line 2 column " +
                                           std::to_string(11 + 7 * n))
        << n;
  }
}

}  // namespace
}  // namespace zemlor::json
