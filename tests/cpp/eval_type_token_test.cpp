/*
 * Checks how package type tokens are rewritten. canonical_type_token adds "/lowered member" to the
 * module, with "index" standing in for a missing module. expand_type_token leaves "index" bare but
 * adds the member for named modules. Tokens that are malformed or already qualified pass through
 * both unchanged, and the canonical form is idempotent. Also checks lower_first_char, which
 * lowercases only the first character.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/packages/packages.h"
#include "core/unicode/case.h"

namespace zemlor::packages {
namespace {

struct TokenCase {
  const char* token;
  const char* canonical;  // nullptr: unchanged
  const char* expanded;   // nullptr: unchanged
};

TEST(TypeToken, CanonicalAndExpandedForms) {
  const TokenCase cases[] = {
      {"aws:Bucket", "aws:index/bucket:Bucket", "aws:index:Bucket"},
      {"aws:s3:Bucket", "aws:s3/bucket:Bucket", "aws:s3/bucket:Bucket"},
      {"aws:s3/bucket:Bucket", nullptr, nullptr},
      {"zemlor:zemlor:StackReference", nullptr, nullptr},
      {"zemlor:Thing", nullptr, nullptr},
      {"Zemlor:Thing", "Zemlor:index/thing:Thing", "Zemlor:index:Thing"},
      {"a:b:c:d", nullptr, nullptr},
      {"Bucket", nullptr, nullptr},
      {"", nullptr, nullptr},
      {":", ":index/:", ":index:"},
      {"a::Name", "a:/name:Name", "a:/name:Name"},
      {"pkg:mod:\xC3\x84" "B", "pkg:mod/\xC3\xA4" "B:\xC3\x84" "B", "pkg:mod/\xC3\xA4" "B:\xC3\x84" "B"},
      // U+0130 lowers to two characters: i and a combining dot above.
      {"pkg:\xC4\xB0x", "pkg:index/i\xCC\x87x:\xC4\xB0x", "pkg:index:\xC4\xB0x"},
      {"pkg:mod:9lives", "pkg:mod/9lives:9lives", "pkg:mod/9lives:9lives"},
      // A slash in the module only protects three-part tokens.
      {"a/b:Name", "a/b:index/name:Name", "a/b:index:Name"},
  };
  for (const TokenCase& c : cases) {
    std::string canonical = c.canonical ? c.canonical : c.token;
    std::string expanded = c.expanded ? c.expanded : c.token;
    EXPECT_EQ(canonical_type_token(c.token), canonical) << c.token;
    EXPECT_EQ(expand_type_token(c.token), expanded) << c.token;
  }
}

TEST(TypeToken, CanonicalFormIsStable) {
  // Applying canonical_type_token to its own output must give the same text back.
  for (const char* token : {"aws:Bucket", "aws:s3:Bucket", "pkg:\xC4\xB0x", ":", "a::Name"}) {
    std::string once = canonical_type_token(token);
    EXPECT_EQ(canonical_type_token(once), once) << token;
  }
}

TEST(TypeToken, LowerFirstCharOfMemberNames) {
  EXPECT_EQ(unicode::lower_first_char("Name"), "name");
  EXPECT_EQ(unicode::lower_first_char("name"), "name");
  // A leading digit has no lowercase form and is kept as is.
  EXPECT_EQ(unicode::lower_first_char("1Name"), "1Name");
  EXPECT_EQ(unicode::lower_first_char("\xC4\xB0"), "i\xCC\x87");
}

}  // namespace
}  // namespace zemlor::packages
