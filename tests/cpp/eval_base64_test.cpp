/*
 * Base64 is checked in both directions: encode pads with '=' to a multiple of four, and each
 * result must decode back to its bytes. decode accepts only the canonical form. It reports the
 * first fault with the offending byte's value and offset, including unused low bits left set in
 * the last symbol.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/base64/base64.h"

namespace zemlor::base64 {
namespace {

TEST(Base64, EncodesWithCanonicalPadding) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"h", "aA=="}, {"he", "aGU="}, {"hel", "aGVs"}, {"hello", "aGVsbG8="},
      {"\xFF\xFE\xFD", "//79"}, {"\xFB\xEF", "++8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encode(bytes), text);
    std::string out, error;
    ASSERT_TRUE(decode(text, out, error)) << text << ": " << error;
    EXPECT_EQ(out, bytes);
  }
}

TEST(Base64, RefusesEverythingButTheCanonicalForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"aGVsbG8", "Invalid padding"},
      {"aGVsbG8==", "Invalid padding"},
      {"aGVsbA=", "Invalid padding"},
      {"aGVs=", "Invalid padding"},
      {"====", "Invalid padding"},
      {"a", "Invalid input length: 1"},
      {"aGVsb", "Invalid input length: 5"},
      {"aGVsb===", "Invalid input length: 5"},
      {"aGV sbG8=", "Invalid symbol 32, offset 3."},
      {"aGVsbG8=\n", "Invalid symbol 61, offset 7."}, {"aGVsbG8\n", "Invalid symbol 10, offset 7."},
      {"aG=sbG8=", "Invalid symbol 61, offset 2."},
      {"aGVs-G8=", "Invalid symbol 45, offset 4."},
      {"aGVsbG9=", "Invalid last symbol 57, offset 6."},
      {"aB==", "Invalid last symbol 66, offset 1."},
      {"\xC3\xA9", "Invalid symbol 195, offset 0."},
  };
  for (const auto& [text, message] : cases) {
    std::string out, error;
    EXPECT_FALSE(decode(text, out, error)) << text;
    EXPECT_EQ(error, message) << text;
  }
}

}  // namespace
}  // namespace zemlor::base64
