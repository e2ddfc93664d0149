/*
 * Tests for the evaluation builtins. A bad argument yields one error diagnostic and no value, and
 * the cases fix the order in which arguments are checked. An unknown anywhere in the arguments
 * yields unknown without checks. Results cover strings, lists, numbers, JSON, base64, the clock,
 * UUIDs and random strings. EvalBounds limits result size and lets a stop check end long work.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/eval/builtins.h"

namespace zemlor::eval {
namespace {

using V = EvalValue;

// Shorthands for building string, number and list values in the cases.
V str(const char* s) { return V::string(s); }
V num(double x) { return V::number(x); }
V list(std::initializer_list<V> items) { return V::list(EvalValue::List(items)); }

// Runs a builtin and expects exactly one error with the message.
void expect_error(const std::function<Outcome(diag::Diagnostics&)>& run, const std::string& message) {
  diag::Diagnostics diags;
  Outcome out = run(diags);
  EXPECT_FALSE(out.has_value()) << message;
  ASSERT_EQ(diags.size(), 1u) << message;
  EXPECT_TRUE(diags[0].is_error());
  EXPECT_EQ(diags[0].message, message);
  EXPECT_EQ(diags[0].detail, "");
}

// Returns a default V when no result came back, so the caller's comparison fails instead of
// dereferencing an empty Outcome.
V expect_value(const std::function<Outcome(diag::Diagnostics&)>& run) {
  diag::Diagnostics diags;
  Outcome out = run(diags);
  EXPECT_TRUE(diags.empty()) << (diags.empty() ? "" : diags[0].message);
  if (!out) {
    ADD_FAILURE() << "no result";
    return V();
  }
  return *out;
}

// The cases fix the check order. join checks the delimiter before the list and the list before its
// elements. select checks the index's kind, then that it is an integer, then the list's kind, then
// the bounds. substring finishes the second argument's type and range before it checks the third.
// NaN prints as NaN, infinity as inf, and 1e21 in full digits.
TEST(Builtins, TypeAndRangeMessagesInCheckOrder) {
  using D = diag::Diagnostics;
  struct Case {
    std::function<Outcome(D&)> run;
    const char* message;
  };
  const Case cases[] = {
      {[](D& d) { return builtin_join(num(1), list({str("a")}), d); },
       "delimiter must be a string, not number"},
      {[](D& d) { return builtin_join(num(1), num(2), d); },  // the delimiter comes first
       "delimiter must be a string, not number"},
      {[](D& d) { return builtin_join(str(","), str("a"), d); },
       "the second argument to fn::join must be a list, found string"},
      {[](D& d) { return builtin_join(str(","), list({str("a"), num(2)}), d); },
       "the second argument to fn::join must be a list of strings, found number at index 1"},
      {[](D& d) { return builtin_split(V::null(), str("a"), d); }, "Must be a string, not null"},
      {[](D& d) { return builtin_split(str(","), list({}), d); }, "Must be a string, not list"},
      {[](D& d) { return builtin_select(str("0"), list({}), d); },
       "index must be a number, not string"},
      {[](D& d) { return builtin_select(num(1.5), list({}), d); },
       "fn::select index must be a non-negative integer, got 1.5"},
      {[](D& d) { return builtin_select(num(-1), str("x"), d); },
       "fn::select index must be a non-negative integer, got -1"},
      {[](D& d) { return builtin_select(num(NAN), list({}), d); },
       "fn::select index must be a non-negative integer, got NaN"},
      {[](D& d) { return builtin_select(num(INFINITY), list({}), d); },
       "fn::select index must be a non-negative integer, got inf"},
      {[](D& d) { return builtin_select(num(1e21), list({}), d); },
       "fn::select index must be a non-negative integer, got 1000000000000000000000"},
      {[](D& d) { return builtin_select(num(0), str("x"), d); },
       "the second argument to fn::select must be a list, found string"},
      {[](D& d) { return builtin_select(num(3), list({str("a"), str("b")}), d); },
       "list index 3 out-of-bounds for list of length 2"},
      // 2^64 stands for the largest index.
      {[](D& d) { return builtin_select(num(18446744073709551616.0), list({}), d); },
       "list index 18446744073709551615 out-of-bounds for list of length 0"},
      {[](D& d) { return builtin_to_base64(num(1), d); },
       "argument to fn::toBase64 must be a string, got number"},
      {[](D& d) { return builtin_from_base64(V::boolean(true), d); },
       "argument to fn::fromBase64 must be a string, got bool"},
      {[](D& d) { return builtin_from_base64(str("aGVsbG8"), d); },
       "fn::fromBase64 unable to decode aGVsbG8, error: Invalid padding"},
      {[](D& d) { return builtin_from_base64(str("/w=="), d); },
       "fn::fromBase64 output is not a valid UTF-8 string"},
      {[](D& d) { return builtin_abs(str("x"), d); },
       "argument to fn::abs must be a number, got string"},
      {[](D& d) { return builtin_floor(V::object(), d); },
       "argument to fn::floor must be a number, got object"},
      {[](D& d) { return builtin_ceil(V::secret(num(1)), d); },
       "argument to fn::ceil must be a number, got secret"},
      {[](D& d) { return builtin_max(num(1), d); },
       "argument to fn::max must be a list, got number"},
      {[](D& d) { return builtin_max(list({}), d); }, "fn::max requires a non-empty list"},
      {[](D& d) { return builtin_max(list({num(1), str("a")}), d); },
       "fn::max list element at index 1 must be a number, got string"},
      {[](D& d) { return builtin_min(list({}), d); }, "fn::min requires a non-empty list"},
      {[](D& d) { return builtin_min(list({V::null()}), d); },
       "fn::min list element at index 0 must be a number, got null"},
      {[](D& d) { return builtin_string_len(V::resource(), d); },
       "argument to fn::stringLen must be a string, got resource"},
      {[](D& d) { return builtin_substring(num(1), str("x"), str("y"), d); },
       "first argument to fn::substring must be a string, got number"},
      {[](D& d) { return builtin_substring(str("abc"), str("1"), num(1), d); },
       "second argument to fn::substring must be a number, got string"},
      {[](D& d) { return builtin_substring(str("abc"), num(-2), str("y"), d); },
       "fn::substring start index must be a non-negative integer, got -2"},
      {[](D& d) { return builtin_substring(str("abc"), num(0), str("y"), d); },
       "third argument to fn::substring must be a number, got string"},
      {[](D& d) { return builtin_substring(str("abc"), num(0), num(0.25), d); },
       "fn::substring length must be a non-negative integer, got 0.25"},
      {[](D& d) { return builtin_date_format(num(1), d); },
       "argument to fn::dateFormat must be a string, got number"},
      {[](D& d) { return builtin_random_string(str("8"), d); },
       "argument to fn::randomString must be a number, got string"},
      {[](D& d) { return builtin_random_string(V::unknown(), d); },
       "argument to fn::randomString must be a number, got unknown"},
      {[](D& d) { return builtin_random_string(num(-1), d); },
       "fn::randomString length must be a non-negative integer, got -1"},
      {[](D& d) { return builtin_random_string(num(1048577), d); },
       "fn::randomString length 1048577 exceeds maximum 1048576"},
  };
  for (const Case& c : cases) expect_error(c.run, c.message);
}

// Unknown wins even two lists deep, and even when another argument is invalid, such as delimiter 1
// or index -1. secret is the exception: it wraps the unknown instead of returning it bare.
TEST(Builtins, UnknownAnywhereInTheArgumentsGivesUnknownWithoutChecks) {
  using D = diag::Diagnostics;
  V nested = list({list({V::unknown()})});
  const std::function<Outcome(D&)> runs[] = {
      [&](D& d) { return builtin_join(num(1), nested, d); },
      [&](D& d) { return builtin_split(nested, num(1), d); },
      [&](D& d) { return builtin_select(num(-1), nested, d); },
      [&](D& d) { return builtin_to_json(nested, d); },
      [&](D& d) { return builtin_to_base64(nested, d); },
      [&](D& d) { return builtin_from_base64(nested, d); },
      [&](D& d) { return builtin_abs(nested, d); },
      [&](D& d) { return builtin_floor(V::secret(V::unknown()), d); },
      [&](D& d) { return builtin_ceil(nested, d); },
      [&](D& d) { return builtin_max(nested, d); },
      [&](D& d) { return builtin_min(nested, d); },
      [&](D& d) { return builtin_string_len(nested, d); },
      [&](D& d) { return builtin_substring(num(1), num(-1), nested, d); },
      [&](D& d) { return builtin_date_format(nested, d); },
  };
  for (const auto& run : runs) EXPECT_TRUE(expect_value(run).is(ValueKind::Unknown));
  V wrapped = expect_value([&](D& d) { return builtin_secret(V::unknown(), d); });
  ASSERT_TRUE(wrapped.is(ValueKind::Secret));
  EXPECT_TRUE(wrapped.secret_inner().is(ValueKind::Unknown));
}

TEST(Builtins, Results) {
  using D = diag::Diagnostics;
  // A null delimiter joins with nothing between the items.
  EXPECT_EQ(expect_value([](D& d) { return builtin_join(V::null(), list({str("a"), str("b")}), d); }),
            str("ab"));
  EXPECT_EQ(expect_value([](D& d) { return builtin_join(str(", "), list({}), d); }), str(""));
  EXPECT_EQ(expect_value([](D& d) { return builtin_split(str(","), str("a,b,,c"), d); }),
            list({str("a"), str("b"), str(""), str("c")}));
  EXPECT_EQ(expect_value([](D& d) { return builtin_split(str(","), str(""), d); }), list({str("")}));
  // An empty delimiter gives an empty piece at each end and one piece per UTF-8 character, so the
  // two-byte character stays whole.
  EXPECT_EQ(expect_value([](D& d) { return builtin_split(str(""), str("a\xC3\xA9"), d); }),
            list({str(""), str("a"), str("\xC3\xA9"), str("")}));
  EXPECT_EQ(expect_value([](D& d) { return builtin_split(str(""), str(""), d); }),
            list({str(""), str("")}));
  // Matching runs left to right without overlap: "aa" is found at the start of "aaa", leaving ""
  // and "a".
  EXPECT_EQ(expect_value([](D& d) { return builtin_split(str("aa"), str("aaa"), d); }),
            list({str(""), str("a")}));
  // -0.0 counts as index 0.
  EXPECT_EQ(expect_value([](D& d) { return builtin_select(num(-0.0), list({str("a")}), d); }),
            str("a"));
  EXPECT_EQ(expect_value([](D& d) { return builtin_to_base64(str("hello"), d); }), str("aGVsbG8="));
  EXPECT_EQ(expect_value([](D& d) { return builtin_from_base64(str("aMOpbGxv"), d); }),
            str("h\xC3\xA9llo"));
  V secret = expect_value([](D& d) { return builtin_secret(V::secret(str("s")), d); });
  // Wrapping a secret nests it rather than leaving it single.
  EXPECT_EQ(secret, V::secret(V::secret(str("s"))));

  V abs_zero = expect_value([](D& d) { return builtin_abs(num(-0.0), d); });
  // abs of -0.0 must clear the sign bit, not only compare equal to zero.
  EXPECT_FALSE(std::signbit(abs_zero.as_number()));
  EXPECT_EQ(expect_value([](D& d) { return builtin_floor(num(-1.5), d); }), num(-2));
  EXPECT_EQ(expect_value([](D& d) { return builtin_ceil(num(-1.5), d); }), num(-1));
  // NaN elements are skipped. A list of only NaN gives -inf for max and +inf for min.
  EXPECT_EQ(expect_value([](D& d) { return builtin_max(list({num(1), num(NAN), num(3), num(2)}), d); }),
            num(3));
  EXPECT_EQ(expect_value([](D& d) { return builtin_max(list({num(NAN)}), d); }), num(-INFINITY));
  EXPECT_EQ(expect_value([](D& d) { return builtin_min(list({num(NAN)}), d); }), num(INFINITY));
  EXPECT_EQ(expect_value([](D& d) { return builtin_min(list({num(2), num(-7)}), d); }), num(-7));
  // Lengths and indices count characters, not bytes: this 6-byte string has 5.
  EXPECT_EQ(expect_value([](D& d) { return builtin_string_len(str("h\xC3\xA9llo"), d); }), num(5));
  EXPECT_EQ(expect_value([](D& d) { return builtin_substring(str("h\xC3\xA9llo"), num(1), num(3), d); }),
            str("\xC3\xA9ll"));
  // A start past the end gives "", and a length of 2^64 takes the rest of the string.
  EXPECT_EQ(expect_value([](D& d) { return builtin_substring(str("h\xC3\xA9llo"), num(10), num(3), d); }),
            str(""));
  EXPECT_EQ(expect_value([](D& d) {
              return builtin_substring(str("abc"), num(1), num(18446744073709551616.0), d);
            }),
            str("bc"));
}

// Keys are sorted bytewise, and the later of two "c" entries wins. A resource renders as null and
// a secret as its inner value. Integral numbers get ".0" except 1e16, which prints as "1e16". NaN
// renders as null, and -0.0 keeps its sign.
TEST(Builtins, ToJsonSortsKeysAndWritesFloatingPointNumbers) {
  EvalValue::Entries entries;
  entries.push_back({"b", num(1)});
  entries.push_back({"a", list({V::boolean(true), V::null()})});
  entries.push_back({"c", str("old")});
  entries.push_back({"\xC3\xA9", V::resource()});
  entries.push_back({"c", V::secret(str("x\n"))});
  V object = V::object(std::move(entries));
  diag::Diagnostics d;
  EXPECT_EQ(*builtin_to_json(object, d),
            str("{\"a\":[true,null],\"b\":1.0,\"c\":\"x\\n\",\"\xC3\xA9\":null}"));
  EXPECT_EQ(*builtin_to_json(num(1e16), d), str("1e16"));
  EXPECT_EQ(*builtin_to_json(V::secret(str("x")), d), str("\"x\""));
  EXPECT_EQ(*builtin_to_json(num(NAN), d), str("null"));
  EXPECT_EQ(*builtin_to_json(list({V::object(), list({}), num(-0.0)}), d), str("[{},[],-0.0]"));
  EXPECT_TRUE(d.empty());
}

TEST(Builtins, ClockFormsOnAFixedInstant) {
  const int64_t may_6_2024 = 1714979289;  // 2024-05-06T07:08:09Z
  // utc_timestamp formats whole seconds since the Unix epoch as a 20-character UTC form ending in
  // 'Z'. The third case checks a leap day.
  EXPECT_EQ(utc_timestamp(may_6_2024), "2024-05-06T07:08:09Z");
  EXPECT_EQ(utc_timestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_timestamp(951782400), "2000-02-29T00:00:00Z");
  // %Y %m %d %H %M %S expand, and "%%" gives one '%'. An unknown "%q" and a lone trailing '%' pass
  // through as written.
  EXPECT_EQ(expand_date_format("%Y/%m/%d %%%q%", may_6_2024), "2024/05/06 %%q%");
  EXPECT_EQ(expand_date_format("%H:%M:%S %%Y", may_6_2024), "07:08:09 %Y");
  EXPECT_GE(current_unix_seconds(), may_6_2024);
  diag::Diagnostics d;
  V now = *builtin_time_utc(d);
  EXPECT_EQ(now.as_string().size(), 20u);
  EXPECT_GE(builtin_time_unix(d)->as_number(), static_cast<double>(may_6_2024));
  EXPECT_EQ(builtin_date_format(str("%%"), d)->as_string(), "%");
  EXPECT_TRUE(d.empty());
}

TEST(Builtins, UuidAndRandomString) {
  diag::Diagnostics d;
  std::string a = builtin_uuid(d)->as_string();
  std::string b = builtin_uuid(d)->as_string();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  // The hyphen positions, the '4' at index 14 and the variant character from "89ab" follow the
  // standard random UUID layout, written in lowercase hex.
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-');
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef-"), std::string::npos);

  EXPECT_EQ(builtin_random_string(num(0), d)->as_string(), "");
  std::string big = builtin_random_string(num(1048576), d)->as_string();
  ASSERT_EQ(big.size(), 1048576u);
  // seen is indexed by byte value, and total equal to big.size() shows that every byte came from
  // the 62-character alphabet.
  size_t seen[128] = {};
  for (unsigned char c : big) ++seen[c];
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  size_t total = 0;
  for (char c : alphabet) {
    // 16912 expected per character; far outside this band is not chance.
    EXPECT_GT(seen[static_cast<unsigned char>(c)], 15000u) << c;
    total += seen[static_cast<unsigned char>(c)];
  }
  EXPECT_EQ(total, big.size());
  EXPECT_TRUE(d.empty());
}

// The builtins that can make more than they are given, each with a bound
// just above and just below the weight of its result (its texts, and
// kElementBytes for each element of a list).
TEST(Builtins, ResultsAreHeldToTheirBound) {
  struct Case {
    const char* label;
    std::function<Outcome(diag::Diagnostics&, const EvalBounds&)> run;
    size_t weight;
  };
  const Case cases[] = {
      {"fn::join", [](auto& d, auto& b) { return builtin_join(str("--"), list({str("a"), str("b"), str("c")}), d, b); }, 7},
      {"fn::split", [](auto& d, auto& b) { return builtin_split(str(","), str("a,b"), d, b); }, 2 + 2 * kElementBytes},
      // An empty piece first and last, one character between.
      {"fn::split", [](auto& d, auto& b) { return builtin_split(str(""), str("ab"), d, b); }, 2 + 4 * kElementBytes},
      {"fn::toJSON", [](auto& d, auto& b) { return builtin_to_json(list({str("\x01"), num(1)}), d, b); }, 14},
      {"fn::toJSON", [](auto& d, auto& b) {
         EvalValue::Entries e;
         e.push_back({"k\n", list({})});
         return builtin_to_json(V::object(std::move(e)), d, b);
       }, 10},
      {"fn::toBase64", [](auto& d, auto& b) { return builtin_to_base64(str("hello"), d, b); }, 8},
      {"fn::dateFormat", [](auto& d, auto& b) { return builtin_date_format(str("%Y%m%%"), d, b); }, 7},
  };
  for (const Case& c : cases) {
    diag::Diagnostics d;
    Outcome fits = c.run(d, EvalBounds{.max_bytes = c.weight});
    EXPECT_TRUE(fits.has_value()) << c.label << " " << c.weight;
    EXPECT_TRUE(d.empty()) << c.label;
    // At one byte under the weight the result must be refused with the label and the limit in the
    // message.
    expect_error([&](diag::Diagnostics& diags) { return c.run(diags, EvalBounds{.max_bytes = c.weight - 1}); },
                 std::string(c.label) + " result is too large: over the limit of " + std::to_string(c.weight - 1) +
                     " bytes");
  }
}

TEST(Builtins, ToJsonEndsWhenTheStopCheckSaysSo) {
  // 10,000 elements: asked twice (every 4096 nodes); the second yes ends it.
  V many = V::list(EvalValue::List(10000, num(1)));
  size_t asked = 0;
  EvalBounds bounds{.should_stop = [&] { return ++asked == 2; }};
  expect_error([&](diag::Diagnostics& d) { return builtin_to_json(many, d, bounds); },
               std::string(kBuiltinInterrupted));
  EXPECT_EQ(asked, 2u);
  asked = 0;
  diag::Diagnostics d;
  // The comma expression counts each ask and always answers no. The walk then finishes, after
  // being asked at the same two points.
  EvalBounds never{.should_stop = [&] { return ++asked, false; }};
  ASSERT_TRUE(builtin_to_json(many, d, never).has_value());
  EXPECT_EQ(asked, 2u);
}

// The delimiter is 2^24 bytes and there are 2^20 empty items. The default limit shows in the
// message as 268435456, which is 2^28, and the error must come without the text being built.
TEST(Builtins, OversizedJoinIsRefusedBeforeBuilding) {
  V big_delimiter = V::string(std::string(1 << 24, '-'));
  EvalValue::List items(1 << 20, V::string(""));
  // 2^44 bytes of delimiters, past the default bound.
  expect_error([&](diag::Diagnostics& d) { return builtin_join(big_delimiter, V::list(std::move(items)), d); },
               "fn::join result is too large: over the limit of 268435456 bytes");
}

}  // namespace
}  // namespace zemlor::eval
