#include "core/text/space.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/decimal.h"
#include "core/text/measure.h"
#include "core/text/search.h"
#include "core/text/table.h"

namespace zemlor::text {
namespace {

TEST(TextSpace, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("\t\xE2\x80\x83 a b\xE3\x80\x80\n"), "a b");
  EXPECT_EQ(trim("\xC2"), "\xC2");  // a broken sequence is not white space
  EXPECT_EQ(trim_start(" \x85x"), "\x85x");
  EXPECT_EQ(trim_end("x \xC2\x85"), "x");
  EXPECT_EQ(trim_end("x\xE2\x80"), "x\xE2\x80");  // a cut sequence at the end stays
  EXPECT_EQ(trim(" \xC2\xA0 "), "");
  EXPECT_EQ(trim("\x1C" "a\x1F"), "\x1C" "a\x1F");
}

TEST(TextSpace, SeparatorsCountOnlyInTheirSet) {
  constexpr Spaces kWide = Spaces::UnicodeAndSeparators;
  EXPECT_EQ(trim("\x1C a \x1F\xE2\x80\xA8", kWide), "a");
  EXPECT_TRUE(is_space(0x1D, kWide));
  EXPECT_FALSE(is_space(0x1D));
  EXPECT_FALSE(is_space(0x200B, kWide));  // zero width space is no White_Space
  EXPECT_TRUE(is_space(0x3000));
}

TEST(TextSpace, LengthOfTheSpaceAtAPosition) {
  const std::string s = "a\xE3\x80\x80 b";
  EXPECT_EQ(space_length_at(s, 0), 0u);
  EXPECT_EQ(space_length_at(s, 1), 3u);
  EXPECT_EQ(space_length_at(s, 4), 1u);
  EXPECT_EQ(space_length_at(s, s.size()), 0u);
  EXPECT_EQ(space_length_at("\xE3\x80", 0), 0u);
}

TEST(TextSearch, FindsFromAPosition) {
  EXPECT_EQ(find_text("abcabc", "bc"), 1u);
  EXPECT_EQ(find_text("abcabc", "bc", 2), 4u);
  EXPECT_EQ(find_text("abcabc", "", 3), 3u);
  EXPECT_EQ(find_text("abc", "", 4), std::string_view::npos);
  EXPECT_EQ(find_text("abc", "abcd"), std::string_view::npos);
  EXPECT_EQ(find_text(std::string_view("a\0b", 3), std::string_view("\0b", 2)), 1u);
  // A long needle that nearly matches everywhere in a repetitive text.
  const std::string text(1 << 20, 'x');
  EXPECT_EQ(find_text(text, std::string(1 << 16, 'x') + "y"), std::string_view::npos);
  EXPECT_EQ(find_text(text + "y", std::string(1 << 16, 'x') + "y"), text.size() - (1 << 16));
}

TEST(TextTable, SearchesByView) {
  TextTable<int> table{{"alpha", 1}};
  std::string_view key = "alpha beta";
  EXPECT_EQ(table.find(key.substr(0, 5))->second, 1);
  TextSet set{"beta"};
  EXPECT_TRUE(set.contains(key.substr(6)));
}

// Property paths take "+0" as the first item, so the "+" stays part of the
// number; a sign of any other kind, a blank or an overflow is no number.
TEST(TextDecimal, UnsignedDecimals) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"+0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"+18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-0", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1a", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // a digit of another script
  };
  for (const Case& c : cases) EXPECT_EQ(parse_unsigned_decimal(c.text), c.value) << c.text;
}

// One writer, three sinks: the text it appends, its size, and the same text
// filled into room made at that size.
TEST(TextMeasure, SizedAndFilledTextsAgreeWithTheAppendedOne) {
  auto write = [](auto& out) {
    out.append(std::string_view("ab"));
    out.push_back('c');
    out.append(3, '-');
    out += std::string_view("");
    out += 'z';
  };
  std::string appended;
  write(appended);
  EXPECT_EQ(appended, "abc---z");
  EXPECT_EQ(measured_size(write), appended.size());
  EXPECT_EQ(made_at_size(measured_size(write), write), appended);
  EXPECT_TRUE(text_fits(kMaxTextBytes - 1, 1));
  EXPECT_FALSE(text_fits(kMaxTextBytes, 1));
  EXPECT_FALSE(text_fits(0, SIZE_MAX));
  EXPECT_TRUE(text_fits(3, 4, 7));
  EXPECT_FALSE(text_fits(3, 5, 7));
}

}  // namespace
}  // namespace zemlor::text
