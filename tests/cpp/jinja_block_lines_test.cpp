#include "core/jinja/block_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "core/jinja/internal/jinja_text.h"

namespace zemlor::jinja {
namespace {

TEST(JinjaBlockLines, StripsLinesHoldingOneBlockTag) {
  struct Case {
    std::string_view text;
    std::string_view stripped;
  };
  const Case cases[] = {
      {"{% if x %}\nname: a\n", "name: a\n"},
      {"  {% set y = 1 %}  \nk: v\n", "k: v\n"},
      {"text {% if x %}\n", "text {% if x %}\n"},
      {"{% if a %} mid {% endif %}\nk: v", "k: v"},
      {"{%}\n{%\n", "{%\n"},
      {"a\r\n{% x %}\r\nb\r\n", "a\nb\n"},
      {"a\n\n{% x %}\n\nb", "a\n\n\nb"},
      {"", ""},
      {"{% only %}\n", "\n"},
      {"\xE3\x80\x80{% x %}\xC2\xA0\nk", "k"},  // Unicode spaces around the tag
  };
  for (const Case& c : cases) EXPECT_EQ(strip_block_lines(c.text), c.stripped) << c.text;
}

// A stop check that says yes ends the stripping within a few thousand
// lines of its first ask, with the lines kept so far.
TEST(JinjaBlockLines, AStopCheckEndsTheStripping) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "{% if x %}\nline\n";
  int asked = 0;
  const base::StopCheck stop = [&] { return ++asked > 1; };
  const std::string kept = strip_block_lines(text, stop);
  EXPECT_EQ(asked, 2);
  EXPECT_LT(kept.size(), 10 * 4096u);
  EXPECT_TRUE(kept.starts_with("line\nline\n"));
  EXPECT_EQ(strip_block_lines(text).size(), 100000 * 5u);
}

TEST(JinjaBlockLines, FindsExpressionRoots) {
  auto root = expression_root("  config.region  ");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->root, "config");
  EXPECT_FALSE(root->called);

  root = expression_root(" ref  ('model') ");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->root, "ref");
  EXPECT_TRUE(root->called);

  root = expression_root("9lives");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->root, "9lives");

  root = expression_root("n\xC3\xA4me_\xE0\xA4\xA8\xE0\xA5\x87|upper");  // letters and a vowel sign
  ASSERT_TRUE(root);
  EXPECT_EQ(root->root, "n\xC3\xA4me_\xE0\xA4\xA8\xE0\xA5\x87");

  // A number, a letter new in Unicode 15.0, then a combining accent, which
  // is neither.
  root = expression_root("x\xC2\xB2\xF0\x91\xBC\x84\xCC\x81y");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->root, "x\xC2\xB2\xF0\x91\xBC\x84");

  for (std::string_view none : {"'quoted'", "\"q\"", "", "   ", "[1]", "-x", "(a)"})
    EXPECT_FALSE(expression_root(none)) << none;
}

TEST(JinjaBlockLines, DetectsDelimiters) {
  EXPECT_TRUE(has_jinja_delimiters("{#"));
  EXPECT_TRUE(has_jinja_delimiters("a {{ b"));
  EXPECT_TRUE(has_jinja_delimiters("{{%"));
  EXPECT_FALSE(has_jinja_delimiters("{ {"));
  EXPECT_FALSE(has_jinja_delimiters("a: {b: c}\n{"));
}

TEST(JinjaText, NameCharacters) {
  EXPECT_FALSE(is_name_char(U'-'));
  EXPECT_TRUE(is_name_char(U'\u0663'));  // Arabic-Indic digit three
  EXPECT_FALSE(is_name_char(U'\u00B7'));
}

}  // namespace
}  // namespace zemlor::jinja
