/*
 * Checks the YAML writer, which turns a stream of calls into block-style text appended to the
 * caller's string. The calls are collection begins and ends, scalars, and keys given as plain
 * scalars before their values. Inside a mapping the calls alternate key and value, so a call's
 * role depends on where it falls. ok() reports whether the calls formed one complete document, and
 * tests assert it before comparing text. One test reads the output back with load to show that it
 * round-trips.
 */
#include "core/yaml/writer.h"

#include <gtest/gtest.h>

#include "core/yaml/yaml.h"

#include <cmath>
#include <limits>

namespace zemlor::yaml {
namespace {

// A mapping under a key is indented two spaces, but a sequence under a key starts at the key's
// column ("ports:" then "- 80"). A mapping or sequence that is a sequence item opens on its "- "
// line, as in "- port: 443" and "- - a". Empty collections fall back to the flow forms {} and [].
TEST(YamlWriter, NestedBlockStyle) {
  std::string out;
  Writer w(out);
  w.begin_mapping();
  w.string("name");
  w.string("svc");
  w.string("ports");
  w.begin_sequence();
  w.int_value(80);
  w.begin_mapping();
  w.string("port");
  w.int_value(443);
  w.string("tls");
  w.bool_value(true);
  w.end_mapping();
  w.begin_sequence();
  w.string("a");
  w.string("b");
  w.end_sequence();
  w.end_sequence();
  w.string("meta");
  w.begin_mapping();
  w.string("empty");
  w.begin_mapping();
  w.end_mapping();
  w.string("none");
  w.begin_sequence();
  w.end_sequence();
  w.string("inner");
  w.begin_mapping();
  w.string("x");
  w.null_value();
  w.end_mapping();
  w.end_mapping();
  w.end_mapping();
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(out,
            "name: svc\n"
            "ports:\n"
            "- 80\n"
            "- port: 443\n"
            "  tls: true\n"
            "- - a\n"
            "  - b\n"
            "meta:\n"
            "  empty: {}\n"
            "  none: []\n"
            "  inner:\n"
            "    x: null\n");
}

TEST(YamlWriter, DocumentsOfOneValue) {
  // Writes one value as a whole document and returns the text, checking ok() for each case.
  auto one = [](auto&& write) {
    std::string out;
    Writer w(out);
    write(w);
    EXPECT_TRUE(w.ok());
    return out;
  };
  EXPECT_EQ(one([](Writer& w) { w.string("plain"); }), "plain\n");
  EXPECT_EQ(one([](Writer& w) { w.begin_sequence(); w.end_sequence(); }), "[]\n");
  EXPECT_EQ(one([](Writer& w) { w.float_value(1.0); }), "1.0\n");
  // Large magnitudes switch to exponent form. Whole values keep ".0" so that 1.0 and 1e21 do not
  // read back as integers.
  EXPECT_EQ(one([](Writer& w) { w.float_value(1e21); }), "1.0e+21\n");
  EXPECT_EQ(one([](Writer& w) { w.float_value(-0.5); }), "-0.5\n");
  EXPECT_EQ(one([](Writer& w) { w.float_value(std::numeric_limits<double>::infinity()); }), ".inf\n");
  EXPECT_EQ(one([](Writer& w) { w.float_value(std::nan("")); }), ".nan\n");
  EXPECT_EQ(one([](Writer& w) { w.uint_value(UINT64_MAX); }), "18446744073709551615\n");
}

// A string stays plain only when a reader would give back the same string. Text that would resolve
// to a boolean, null, number or special float, or that holds an indicator such as ": ", " #", a
// trailing colon or a leading "- ", goes in single quotes with any quotes inside doubled. Control
// characters switch to double quotes with escapes, but a tab stays inside single quotes.
TEST(YamlWriter, QuotesWhatWouldReadBackDifferently) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  const Case cases[] = {
      {"hello world", "hello world"},
      {"", "''"},
      {"true", "'true'"},
      {"yes", "'yes'"},
      {"null", "'null'"},
      {"~", "'~'"},
      {"0123", "'0123'"},
      {"1.5", "'1.5'"},
      {"-1", "'-1'"},
      {".inf", "'.inf'"},
      {"a: b", "'a: b'"},
      {"a #c", "'a #c'"},
      {"key:", "'key:'"},
      {"- item", "'- item'"},
      {"{x}", "'{x}'"},
      {"it's", "it's"},
      {"'q'", "'''q'''"},
      {" lead", "' lead'"},
      {"tab\there", "'tab\there'"},
      {"bell\a", "\"bell\\a\""},
      {"line\u2028sep", "\"line\\Lsep\""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\x7F", "\"\\x7F\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_scalar(c.text), c.written) << c.text;
  // The string is built with an explicit length because a literal would end at the NUL. The NUL is
  // then written as the \0 escape.
  EXPECT_EQ(quote_scalar(std::string("nul\0x", 5)), "\"nul\\0x\"");
}

// A string with a line feed becomes a literal block, and its chomping mark records the trailing
// line feeds: "|-" for none, "|" for one, "|+" for more. Text that starts with a space or tab is
// double-quoted instead.
TEST(YamlWriter, MultiLineStringsAsLiteralBlocks) {
  std::string out;
  Writer w(out);
  w.begin_mapping();
  w.string("strip");
  w.string("a\n\nb");
  w.string("clip");
  w.string("a\n");
  w.string("keep");
  w.string("a\n\n");
  w.string("spaced");
  w.string(" a\nb");
  w.string("tabbed");
  w.string("\ta\nb");
  w.string("list");
  w.begin_sequence();
  w.string("x\ny");
  w.end_sequence();
  w.end_mapping();
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(out,
            "strip: |-\n  a\n\n  b\n"
            "clip: |\n  a\n"
            "keep: |+\n  a\n\n"
            "spaced: \" a\\nb\"\n"
            "tabbed: \"\\ta\\nb\"\n"
            "list:\n- |-\n  x\n  y\n");
}

// ok() is false for a collection used as a key, a key with no value, no value at all, and a
// collection left open. The writers share one output string because only ok() is checked.
TEST(YamlWriter, RefusesEventsThatAreNoDocument) {
  std::string out;
  Writer collection_key(out);
  collection_key.begin_mapping();
  collection_key.begin_sequence();
  collection_key.end_sequence();
  collection_key.end_mapping();
  EXPECT_FALSE(collection_key.ok());

  Writer dangling(out);
  dangling.begin_mapping();
  dangling.string("k");
  dangling.end_mapping();
  EXPECT_FALSE(dangling.ok());

  Writer nothing(out);
  EXPECT_FALSE(nothing.ok());

  Writer unbalanced(out);
  unbalanced.begin_sequence();
  EXPECT_FALSE(unbalanced.ok());
}

// A reader takes "key:" as a key only within 1024 characters, so longer keys
// (counted in characters, not bytes) take the explicit "? key" form; every
// document must read back as the value that was written.
TEST(YamlWriter, KeysTooLongForTheImplicitForm) {
  // A key of 1024 single-byte characters sits exactly at the limit. accented_at_limit is 1025
  // bytes yet still expects the implicit form.
  const std::string at_limit(1024, 'k');
  const std::string accented_at_limit = "\xC3\xA9" + std::string(1023, 'k');
  const std::string over = "\xC3\xA9" + std::string(1024, 'k');
  struct Case {
    std::string key;
    bool explicit_form;
  };
  const Case cases[] = {{at_limit, false}, {accented_at_limit, false}, {over, true}};
  for (const Case& c : cases) {
    std::string out;
    Writer w(out);
    w.begin_mapping();
    w.string("outer");
    w.begin_mapping();
    w.string(c.key);
    w.begin_sequence();
    w.string("a");
    w.end_sequence();
    // A second entry after the long key checks that the explicit form leaves the rest of the
    // mapping readable.
    w.string("z");
    w.string("v");
    w.end_mapping();
    w.end_mapping();
    ASSERT_TRUE(w.ok());
    // Any "? " in the output marks the explicit key form.
    EXPECT_EQ(out.find("? ") != std::string::npos, c.explicit_form) << c.key.size();
    LoadResult back = load(out);
    ASSERT_TRUE(back.ok()) << back.error.message();
    ASSERT_EQ(back.document->entries().size(), 1u);
    std::span<const Entry> inner = back.document->entries()[0].value.entries();
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0].key.text(), c.key);
    ASSERT_EQ(inner[0].value.items().size(), 1u);
    EXPECT_EQ(inner[0].value.items()[0].text(), "a");
    EXPECT_EQ(inner[1].key.text(), "z");
    EXPECT_EQ(inner[1].value.text(), "v");
  }
}

}  // namespace
}  // namespace zemlor::yaml
