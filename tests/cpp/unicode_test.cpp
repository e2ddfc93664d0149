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
