/*
 * Tests parse_interpolation, which splits a string into parts of literal text, each optionally
 * followed by a property path, along with has_interpolation, parse_list_index and path_root. A
 * table of inputs is checked by rendering the parts and comparing any single diagnostic with the
 * shared fault-text constants. The remaining tests pin down the accessor kinds, the
 * present-but-empty path, reference detection, the 64-bit index range and how a path's root is
 * found.
 */
#include <gtest/gtest.h>

#include "core/ast/internal/interpolation.h"
#include "core/ast/property.h"
#include "tests/cpp/ast_test_support.h"

namespace zemlor::ast {
namespace {

using test::render;

// One table row: the input, its rendered parts with " | " between parts, and the expected fault.
struct InterpCase {
  const char* text;
  const char* parts;  // rendered: text{path} | text
  const char* error;  // the one diagnostic, or nullptr
};

// Literal text, "$$", paths, quoted keys and indices, and every fault text;
// on a fault, what came before the faulty "${" survives.
const InterpCase kInterpCases[] = {
    {"${a}", "{a}", nullptr},
    {"x${a.b[0]}y", "x{a.b[0]} | y", nullptr},
    {R"(${a["c d"]})", R"({a["c d"]})", nullptr},
    {"a$$b${c}", "a$b{c}", nullptr},
    {"$x", "$x", nullptr},
    {"a$", "a$", nullptr},
    {"$", "$", nullptr},
    {"${a}$${b}", "{a} | ${b}", nullptr},
    {"$$$${a}", "$${a}", nullptr},
    {"$${a}", "${a}", nullptr},
    {R"(${a["x\"y"]})", R"({a["x"y"]})", nullptr},
    {R"(${a["x\y"]})", R"({a["x\y"]})", nullptr},
    {"${a[-1]}", "{a[-1]}", nullptr},
    {"${a[+7]}", "{a[7]}", nullptr},
    {"${a[007]}", "{a[7]}", nullptr},
    {"${a[-9223372036854775808]}", "{a[-9223372036854775808]}", nullptr},
    {"${a[9223372036854775807]}", "{a[9223372036854775807]}", nullptr},
    {"${a[0]b}", "{a[0].b}", nullptr},
    {"${a[0][1]}", "{a[0][1]}", nullptr},
    {R"(${["k"][0]})", R"({["k"][0]})", nullptr},
    {"${}", "{}", nullptr},
    {"${.a}", "{a}", nullptr},
    {"${a..b}", "{a.b}", nullptr},
    {"${a.}", "{a}", nullptr},
    {"${a b}", "{a b}", nullptr},
    {"${a$b]\"}", "{a$b]\"}", nullptr},
    {"${a${b}}", "{a${b} | }", nullptr},
    // faults
    {"${a[9223372036854775808]}", "", kInvalidListIndex},
    {"${a[-9223372036854775809]}", "", kInvalidListIndex},
    {"${a[]}", "", kInvalidListIndex},
    {"${a[+]}", "", kInvalidListIndex},
    {"${a[1 ]}", "", kInvalidListIndex},
    {"${a[0x1]}", "", kInvalidListIndex},
    {"${[x]}", "", kInvalidListIndex},
    {"${a[1}", "", kMissingIndexBracket},
    {"${a[", "", kMissingIndexBracket},
    {"${[0]}", "", kRootMustBeName},
    {R"(${a["b})", "", kMissingClosingQuote},
    {R"(${a["b\"]})", "", kMissingClosingQuote},
    {R"(${a["x\\"]})", "", kMissingClosingQuote},  // the second backslash escapes the quote
    {R"(${a["b"x]})", "", kMissingPropertyBracket},
    {R"(${a["b")", "", kMissingPropertyBracket},
    {R"(${a["b"])", "", kUnterminatedInterpolation},
    {"${a[0]", "", kUnterminatedInterpolation},
    {"${a", "", kUnterminatedInterpolation},
    {"${", "", kUnterminatedInterpolation},
    {"${a.b", "", kUnterminatedInterpolation},
    {"${a.", "", kUnterminatedInterpolation},
    {"x${a}y${b", "x{a} | y", kUnterminatedInterpolation},
    {"x${a}y${b}z${[0]}${c}", "x{a} | y{b} | z", kRootMustBeName},
};

// Accepted quirks in the table: "${a[0]b}" reads as a[0].b; empty names in "${.a}" and "${a..b}"
// are skipped; indices lose their plus sign and leading zeros; spaces and "$" stay inside a name.
// On a fault, later references are dropped: the last row keeps x{a}, y{b} and z but never reaches
// ${c}.
TEST(Interpolation, PartsAndFaults) {
  for (const InterpCase& c : kInterpCases) {
    SCOPED_TRACE(c.text);
    diag::Diagnostics diags;
    std::vector<InterpolationPart> parts = parse_interpolation(c.text, diags);
    EXPECT_EQ(render(parts), c.parts);
    if (c.error == nullptr) {
      EXPECT_TRUE(diags.empty());
    } else {
      ASSERT_EQ(diags.size(), 1u);
      EXPECT_EQ(diags[0].message, c.error);
      // Fault diagnostics carry no detail and are always errors, so only the message tells faults
      // apart.
      EXPECT_EQ(diags[0].detail, "");
      EXPECT_TRUE(diags[0].is_error());
    }
  }
}

TEST(Interpolation, StepKindsAreKeptApart) {
  diag::Diagnostics diags;
  // A quoted "0" stays a string subscript and a bare 0 an integer subscript, so a["0"] and a[0]
  // yield different paths.
  std::vector<InterpolationPart> parts = parse_interpolation(R"(${a["0"][0]})", diags);
  ASSERT_EQ(parts.size(), 1u);
  const PropertyPath expected = {PropertyAccessor::name("a"), PropertyAccessor::str_sub("0"),
                                 PropertyAccessor::int_sub(0)};
  EXPECT_EQ(parts[0].path, expected);
  // A reference at the very start gives its part empty text.
  EXPECT_EQ(parts[0].text, "");
}

// "${}" yields a path that is present but empty, unlike a text-only part, whose path is absent.
TEST(Interpolation, EmptyReferenceHasPresentEmptyPath) {
  diag::Diagnostics diags;
  std::vector<InterpolationPart> parts = parse_interpolation("${}", diags);
  ASSERT_EQ(parts.size(), 1u);
  ASSERT_TRUE(parts[0].path.has_value());
  EXPECT_TRUE(parts[0].path->empty());
}

// Only an opening "${" not escaped by a preceding "$$" counts, and it counts even when
// unterminated. In "$$$${a}" all the "$" are escaped, while in "$$${a}" the third "$" starts a
// reference.
TEST(Interpolation, DetectsOnlyUnescapedReferences) {
  EXPECT_FALSE(has_interpolation(""));
  EXPECT_FALSE(has_interpolation("$"));
  EXPECT_FALSE(has_interpolation("a$$b"));
  EXPECT_FALSE(has_interpolation("$${a}"));
  EXPECT_FALSE(has_interpolation("{a}$"));
  EXPECT_TRUE(has_interpolation("${"));
  EXPECT_TRUE(has_interpolation("x$${y}${z}"));
  EXPECT_TRUE(has_interpolation("$$${a}"));
  EXPECT_TRUE(has_interpolation("$x${a}"));
}

// The full int64 range is accepted, with one optional sign and any number of leading zeros;
// overflow, a bare sign, a doubled sign and spaces give nullopt.
TEST(Interpolation, ListIndexRange) {
  EXPECT_EQ(parse_list_index("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_list_index("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_list_index("-0"), 0);
  EXPECT_EQ(parse_list_index("00000000000000000000001"), 1);
  EXPECT_EQ(parse_list_index("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_list_index("-"), std::nullopt);
  EXPECT_EQ(parse_list_index("+-1"), std::nullopt);
  EXPECT_EQ(parse_list_index(" 1"), std::nullopt);
}

// A path's root is what it refers to: a leading index names nothing, and a
// quoted key is a root as a name is.
TEST(Interpolation, PathRoots) {
  struct Case {
    PropertyPath path;
    const char* root;  // null: none
  };
  // An empty path, or one that starts with an index, has no root. A name or a quoted key is the
  // root, even when that key is the empty string.
  const Case cases[] = {
      {{}, nullptr},
      {{PropertyAccessor::int_sub(0), PropertyAccessor::name("a")}, nullptr},
      {{PropertyAccessor::name("a"), PropertyAccessor::int_sub(1)}, "a"},
      {{PropertyAccessor::str_sub("b c"), PropertyAccessor::name("d")}, "b c"},
      {{PropertyAccessor::str_sub("")}, ""},
  };
  for (const Case& c : cases) {
    const std::string* root = path_root(c.path);
    if (!c.root) {
      EXPECT_EQ(root, nullptr);
      continue;
    }
    ASSERT_NE(root, nullptr) << c.root;
    EXPECT_EQ(*root, c.root);
    // The pointer is valid only while c.path lives and is left unchanged.
    EXPECT_EQ(root, &c.path.front().text);  // a view of the path, not a copy
  }
}

}  // namespace
}  // namespace zemlor::ast
