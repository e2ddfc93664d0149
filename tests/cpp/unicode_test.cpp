#include <gtest/gtest.h>

#include "core/unicode/case.h"
#include "core/unicode/utf8.h"

namespace zemlor {
namespace {

TEST(UnicodeCase, FullLowerCaseMapping) {
  EXPECT_EQ(unicode::to_lower("RESOURCES"), "resources");
  EXPECT_EQ(unicode::to_lower("\xC3\x84rger"), "\xC3\xA4rger");     // Ä -> ä
  EXPECT_EQ(unicode::to_lower("\xC4\xB0"), "i\xCC\x87");            // İ -> i + combining dot
  EXPECT_EQ(unicode::to_lower("\xE2\x84\xAA"), "k");                // KELVIN SIGN -> k
  EXPECT_EQ(unicode::to_lower("a\xFF" "B"), "a\xFF" "b");           // stray byte kept
  EXPECT_EQ(unicode::lower_first_char("\xC4\xB0stanbul"), "i\xCC\x87stanbul");
  EXPECT_EQ(unicode::lower_first_char("Bucket"), "bucket");
  EXPECT_EQ(unicode::lower_first_char(""), "");
}

TEST(UnicodeCase, FullMappingsAsPythonMakesThem) {
  struct Case {
    std::string_view text, upper;
  } cases[] = {
      {"stra\xC3\x9F" "e", "STRASSE"},          // sharp s has no one capital
      {"\xC5\x89", "\xCA\xBCN"},                // n preceded by apostrophe
      {"\xEF\xAC\x81", "FI"},                   // the fi ligature
      {"\xE1\x83\x90", "\xE1\xB2\x90"},        // Georgian, capitals since Unicode 11.0
      {"a\xFF" "b", "A\xFF" "B"},                // a stray byte is kept
  };
  for (const Case& c : cases) EXPECT_EQ(unicode::to_upper(c.text), c.upper) << c.text;
  std::string title;
  for (char32_t cp : {U'\u01C6', U'\u00DF', U'\u10D0', U'a'}) unicode::append_title(title, cp);
  EXPECT_EQ(title, "\xC7\x85" "Ss\xE1\x83\x90" "A");  // dz digraph, Ss, Georgian stays, A
}

// A capital sigma is final where a cased letter comes before it (case-
// ignorable characters between) and none after it.
TEST(UnicodeCase, CapitalSigmaTakesItsFinalFormAtTheEndOfAWord) {
  const std::string_view S = "\xCE\xA3", A = "\xCE\x91";
  const std::string_view final_sigma = "\xCF\x82", sigma = "\xCF\x83", alpha = "\xCE\xB1";
  auto cat = [](std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out += p;
    return out;
  };
  EXPECT_EQ(unicode::to_lower(S), sigma);                                          // no letter before
  EXPECT_EQ(unicode::to_lower(cat({A, S})), cat({alpha, final_sigma}));
  EXPECT_EQ(unicode::to_lower(cat({A, S, A})), cat({alpha, sigma, alpha}));        // a letter after
  EXPECT_EQ(unicode::to_lower(cat({A, "'", S, "."})), cat({alpha, "'", final_sigma, "."}));
  EXPECT_EQ(unicode::to_lower(cat({A, S, "'", A})), cat({alpha, sigma, "'", alpha}));
  EXPECT_EQ(unicode::to_lower(cat({"1", S})), cat({"1", sigma}));                  // a digit is no letter
  EXPECT_EQ(unicode::to_lower(cat({"\xFF", S})), cat({"\xFF", sigma}));            // nor a stray byte
  // The text before `from` counts as context but is not copied.
  std::string rest;
  unicode::append_lower(rest, cat({A, S}), A.size());
  EXPECT_EQ(rest, final_sigma);
}

TEST(UnicodeCase, IsLowerAndIsUpperAsPythonAnswers) {
  struct Case {
    std::string_view text;
    bool lower, upper;
  } cases[] = {
      {"abc", true, false},   {"ABC", false, true},  {"1", false, false},   {"", false, false},
      {"a1!", true, false},   {"\xC2\xAA", true, false},                    // feminine ordinal: Lowercase
      {"\xC7\x85", false, false},                                            // title-case dz digraph
      {"\xE2\x93\x90", true, false}, {"\xE2\x92\xB6", false, true},          // circled letters
      {"aB", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unicode::is_lower(c.text), c.lower) << c.text;
    EXPECT_EQ(unicode::is_upper(c.text), c.upper) << c.text;
  }
}

TEST(UnicodeCase, LowerEqualsMatchesStructuralKeys) {
  EXPECT_TRUE(unicode::lower_equals("Resources", "resources"));
  EXPECT_TRUE(unicode::lower_equals("\xE2\x84\xAA" "ey", "key"));
  EXPECT_FALSE(unicode::lower_equals("resource", "resources"));
}

TEST(Utf8, RejectsIllFormedSequences) {
  EXPECT_TRUE(utf8::is_valid("plain ascii text, long enough for the fast path"));
  EXPECT_TRUE(utf8::is_valid("\xF0\x9F\x98\x80"));
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
    EXPECT_FALSE(utf8::is_valid(bad)) << bad;
  }
}

}  // namespace
}  // namespace zemlor
