/*
 * Checks the two number renderings, eval::plain_number_text for messages and json::append_number
 * for JSON. It also checks JSON string escaping and json::Writer's compact and indented layouts.
 * The two number forms differ in exponent thresholds, the trailing ".0" on integral values, and
 * how they render non-finite values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/eval/value.h"
#include "core/json/writer.h"

namespace zemlor {
namespace {

struct NumberCase {
  double value;
  // nullptr skips the plain check for values whose plain form is too long for the table.
  const char* plain;  // the form messages use
  const char* json;   // the form JSON text uses
};

TEST(NumberForms, PlainAndJsonLayouts) {
  const double inf = std::numeric_limits<double>::infinity();
  // JSON output switches to exponent form from 1e16 up and from 1e-6 down, while 1e15 and 1e-5
  // stay positional. NaN and infinities become null because JSON has no literal for them.
  const NumberCase cases[] = {
      {1e16, "10000000000000000", "1e16"},
      {1e15, "1000000000000000", "1000000000000000.0"},
      {1e-6, "0.000001", "1e-6"},
      {1e-5, "0.00001", "0.00001"},
      {1e21, "1000000000000000000000", "1e21"},
      {1e-7, "0.0000001", "1e-7"},
      {-0.0, "-0", "-0.0"},
      {0.0, "0", "0.0"},
      {std::nan(""), "NaN", "null"},
      {inf, "inf", "null"},
      {-inf, "-inf", "null"},
      {1, "1", "1.0"},
      {-1, "-1", "-1.0"},
      {0.5, "0.5", "0.5"},
      {12.5, "12.5", "12.5"},
      {1.5e-7, "0.00000015", "1.5e-7"},
      {123456789012345680.0, "123456789012345680", "1.2345678901234568e17"},
      {1234567890123456.7, "1234567890123456.8", "1234567890123456.8"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {5e-324, nullptr, "5e-324"},
      {1.7976931348623157e308, nullptr, "1.7976931348623157e308"},
      {-2.5e-3, "-0.0025", "-0.0025"},
  };
  for (const NumberCase& c : cases) {
    if (c.plain) {
      EXPECT_EQ(eval::plain_number_text(c.value), c.plain) << c.json;
    }
    std::string json;
    json::append_number(json, c.value);
    EXPECT_EQ(json, c.json);
  }
  // The plain form of the smallest subnormal is written out in full.
  std::string tiny = eval::plain_number_text(5e-324);
  EXPECT_EQ(tiny.substr(0, 4), "0.00");
  // The expected length is "0." plus 323 zeros plus the final "5", which is 326 characters.
  EXPECT_EQ(tiny.size(), 2 + 323 + 1);
  EXPECT_EQ(tiny.back(), '5');
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  std::string out;
  json::append_string(out, "q\"b\\\b\t\n\f\r\x01\x1f\x7f \xC3\xA9/");
  // Quote, backslash and control characters below 0x20 are escaped, using the short forms where
  // JSON defines them. 0x7f, UTF-8 bytes and "/" pass through unchanged.
  EXPECT_EQ(out, "\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f \xC3\xA9/\"");
  out.clear();
  json::append_string(out, std::string("a\0b", 3));
  EXPECT_EQ(out, "\"a\\u0000b\"");
}

void write_sample(json::Writer& w) {
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.int_value(-1);
  w.uint_value(18446744073709551615u);
  w.number(2.5);
  w.bool_value(true);
  w.null_value();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("b");
  w.string("x");
  w.key("c");
  w.raw_value("{\"k\":1}");
  w.end_object();
}

TEST(JsonWriter, CompactAndIndentedForms) {
  std::string compact;
  json::Writer c(compact);
  write_sample(c);
  EXPECT_EQ(compact, "{\"a\":[-1,18446744073709551615,2.5,true,null,{},[]],\"b\":\"x\",\"c\":{\"k\":1}}");

  std::string indented;
  json::Writer i(indented, 2);
  write_sample(i);
  // Empty containers stay as {} and [], and raw_value text is inserted verbatim even in the
  // indented form.
  EXPECT_EQ(indented,
            "{\n"
            "  \"a\": [\n"
            "    -1,\n"
            "    18446744073709551615,\n"
            "    2.5,\n"
            "    true,\n"
            "    null,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"b\": \"x\",\n"
            "  \"c\": {\"k\":1}\n"
            "}");

  std::string flat;
  json::Writer z(flat, 0);
  z.begin_array();
  z.int_value(1);
  z.int_value(2);
  z.end_array();
  // An indent of 0 still puts each element on its own line, with no leading spaces.
  EXPECT_EQ(flat, "[\n1,\n2\n]");
}

}  // namespace
}  // namespace zemlor
