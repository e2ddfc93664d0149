#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/yaml/yaml.h"
#include "tests/cpp/small_stack.h"

namespace zemlor::yaml {
namespace {

// A compact text form of a tree: null, true, i:5, u:5, f:1.5, 's', [a, b],
// {k: v}, !tag(v); with `positions`, every node followed by @line:column.
std::string dump(const Node& n, bool positions = false) {
  std::string out;
  switch (n.kind) {
    case NodeKind::Null: out = "null"; break;
    case NodeKind::Bool: out = n.bool_value ? "true" : "false"; break;
    case NodeKind::Int: out = "i:" + std::to_string(n.int_value); break;
    case NodeKind::UInt: out = "u:" + std::to_string(n.uint_value); break;
    case NodeKind::Float: {
      char buffer[40];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, n.float_value).ptr;
      out = "f:" + std::string(buffer, end);
      break;
    }
    case NodeKind::String: out = "'" + std::string(n.text()) + "'"; break;
    case NodeKind::Sequence:
      out = "[";
      for (size_t i = 0; i < n.items().size(); ++i) {
        out += (i ? ", " : "") + dump(n.items()[i], positions);
      }
      out += "]";
      break;
    case NodeKind::Mapping:
      out = "{";
      for (size_t i = 0; i < n.entries().size(); ++i) {
        out += (i ? ", " : "") + dump(n.entries()[i].key, positions) + ": " +
               dump(n.entries()[i].value, positions);
      }
      out += "}";
      break;
    case NodeKind::Tagged:
      out = std::string(n.tag()) + "(" + dump(n.inner(), positions) + ")";
      break;
  }
  if (positions) out += "@" + std::to_string(n.line) + ":" + std::to_string(n.column);
  return out;
}

// The dump of the document, or "error: " and the message.
std::string load_dump(std::string_view text) {
  LoadResult r = load(text);
  return r.ok() ? dump(*r.document) : "error: " + r.error.message();
}

Error load_error(std::string_view text) {
  LoadResult r = load(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.error;
}

TEST(YamlReader, ResolvesPlainScalars) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      // null
      {"", "null"}, {"~", "null"}, {"null", "null"}, {"Null", "null"}, {"NULL", "null"},
      {"nULL", "'nULL'"}, {"~~", "'~~'"},
      // only six spellings are booleans
      {"true", "true"}, {"True", "true"}, {"TRUE", "true"},
      {"false", "false"}, {"False", "false"}, {"FALSE", "false"},
      {"tRUE", "'tRUE'"}, {"yes", "'yes'"}, {"no", "'no'"}, {"on", "'on'"}, {"y", "'y'"},
      // decimal integers
      {"0", "i:0"}, {"-0", "i:0"}, {"+5", "i:5"}, {"-17", "i:-17"}, {"42", "i:42"},
      {"0123", "'0123'"}, {"-0123", "'-0123'"}, {"00", "'00'"}, {"1_000", "'1_000'"},
      {"+", "'+'"}, {"-1-", "'-1-'"}, {"1 2", "'1 2'"},
      {"9223372036854775807", "i:9223372036854775807"},
      {"-9223372036854775808", "i:-9223372036854775808"},
      {"9223372036854775808", "u:9223372036854775808"},
      {"18446744073709551615", "u:18446744073709551615"},
      {"18446744073709551616", "f:18446744073709551616"},
      {"-9223372036854775809", "f:-9223372036854775808"},
      // prefixed integers, without a sign
      {"0x1F", "i:31"}, {"0x1f", "i:31"}, {"0o17", "i:15"}, {"0b101", "i:5"},
      {"0xFFFFFFFFFFFFFFFF", "u:18446744073709551615"},
      {"0o1777777777777777777777", "u:18446744073709551615"},
      {"0x10000000000000000", "f:18446744073709551616"},
      // beyond 64 bits: rounded to nearest, ties to even
      {"0x10000000000000801", "f:18446744073709555712"},
      {"0x10000000000000800", "f:18446744073709551616"},
      {"0x10000000000001800", "f:18446744073709559808"},
      {"0o20000000000000000000000", "f:147573952589676412928"},
      {"0b1" "0000000000000000000000000000000000000000000000000000000000000000",
       "f:18446744073709551616"},
      {"0x", "'0x'"}, {"0x1G", "'0x1G'"}, {"0X1F", "'0X1F'"}, {"0o8", "'0o8'"}, {"0b2", "'0b2'"},
      {"-0x1F", "'-0x1F'"}, {"+0b1", "'+0b1'"},
      // decimal floats
      {"1.5", "f:1.5"}, {"-2.5e3", "f:-2500"}, {".5", "f:0.5"}, {"-.5", "f:-0.5"}, {"1.", "f:1"},
      {"1e3", "f:1000"}, {"1E-2", "f:0.01"}, {"+1.5e+2", "f:150"}, {"-0.0", "f:-0"},
      {"1e-400", "f:0"}, {"4.9e-324", "f:5e-324"},
      {"1e400", "'1e400'"}, {"-1e400", "'-1e400'"}, {".", "'.'"}, {"1e", "'1e'"}, {"e3", "'e3'"},
      {"1.5.2", "'1.5.2'"}, {"1,5", "'1,5'"}, {"0x1.8p1", "'0x1.8p1'"},
      // special floats
      {".inf", "f:inf"}, {".Inf", "f:inf"}, {".INF", "f:inf"}, {"+.inf", "f:inf"},
      {"-.inf", "f:-inf"}, {"-.Inf", "f:-inf"}, {"-.INF", "f:-inf"},
      {".nan", "f:nan"}, {".NaN", "f:nan"}, {".NAN", "f:nan"},
      {".iNF", "'.iNF'"}, {"-.nan", "'-.nan'"}, {"inf", "'inf'"}, {"-inf", "'-inf'"},
      {"nan", "'nan'"}, {"NaN", "'NaN'"}, {"infinity", "'infinity'"},
      // quoted and block scalars are always strings
      {"\"true\"", "'true'"}, {"'5'", "'5'"}, {"''", "''"}, {"\"~\"", "'~'"},
      {"'null'", "'null'"}, {"|\n  12\n", "'12\n'"}, {">-\n  .inf\n", "'.inf'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load_dump(std::string("v: ") + c.text), std::string("{'v': ") + c.expected + "}")
        << "scalar: " << c.text;
  }
  // An integer too large even for a float stays a string, like 1e400.
  const std::string huge = "1" + std::string(400, '0');
  EXPECT_EQ(load_dump("v: " + huge), "{'v': '" + huge + "'}");
  const std::string huge_hex = "0x1" + std::string(300, '0');
  EXPECT_EQ(load_dump("v: " + huge_hex), "{'v': '" + huge_hex + "'}");
  // A document may be a lone scalar.
  EXPECT_EQ(load_dump("0x1F"), "i:31");
  EXPECT_EQ(load_dump("'0x1F'"), "'0x1F'");
}

TEST(YamlReader, KeepsMappingOrderAndPositions) {
  LoadResult r = load("zeta: 1\nalpha:\n  - x\n  - {b: 2, a: 3}\nmid: 'q'\n");
  ASSERT_TRUE(r.ok()) << r.error.message();
  const Node& root = *r.document;
  EXPECT_EQ(dump(root), "{'zeta': i:1, 'alpha': ['x', {'b': i:2, 'a': i:3}], 'mid': 'q'}");
  EXPECT_EQ(root.line, 1u);
  EXPECT_EQ(root.column, 1u);
  const auto& alpha = root.entries()[1];
  EXPECT_EQ(alpha.key.line, 2u);
  EXPECT_EQ(alpha.key.column, 1u);
  EXPECT_EQ(alpha.value.line, 3u);  // a block sequence starts at its first dash
  EXPECT_EQ(alpha.value.column, 3u);
  const Node& x = alpha.value.items()[0];
  EXPECT_EQ(x.line, 3u);
  EXPECT_EQ(x.column, 5u);
  const Node& flow = alpha.value.items()[1];
  EXPECT_EQ(flow.line, 4u);
  EXPECT_EQ(flow.column, 5u);
  EXPECT_EQ(flow.entries()[1].value.line, 4u);
  EXPECT_EQ(flow.entries()[1].value.column, 15u);
  EXPECT_EQ(root.entries()[2].value.line, 5u);
  EXPECT_EQ(root.entries()[2].value.column, 6u);
  // Columns count characters, not bytes.
  LoadResult wide = load("\xC3\xA9t\xC3\xA9: v\n");
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide.document->entries()[0].value.column, 6u);
}

TEST(YamlReader, KeepsTagsAsWrappersThatReadersLookThrough) {
  LoadResult r = load("!k key: !!str 12\nseq: !list [!x a]\nmap: !m {b: !y ~}\n");
  ASSERT_TRUE(r.ok()) << r.error.message();
  EXPECT_EQ(dump(*r.document),
            "{!k('key'): tag:yaml.org,2002:str(i:12), 'seq': !list([!x('a')]), "
            "'map': !m({'b': !y(null)})}");
  const Node& key = r.document->entries()[0].key;
  EXPECT_EQ(key.kind, NodeKind::Tagged);
  EXPECT_TRUE(key.is_string());
  EXPECT_EQ(key.untagged().text(), "key");
  EXPECT_EQ(key.untagged().line, 1u);
  EXPECT_TRUE(r.document->entries()[1].value.is_sequence());
  EXPECT_TRUE(r.document->entries()[2].value.is_mapping());
  // A tagged quoted scalar is still a string.
  EXPECT_EQ(load_dump("!t '12'"), "!t('12')");
}

TEST(YamlReader, CopiesAliasesAndKeepsMergeKeysOrdinary) {
  EXPECT_EQ(load_dump("a: &x {k: [1, two]}\nb: *x\nc: *x\n"),
            "{'a': {'k': [i:1, 'two']}, 'b': {'k': [i:1, 'two']}, 'c': {'k': [i:1, 'two']}}");
  EXPECT_EQ(load_dump("base: &b {x: 1}\nderived:\n  <<: *b\n  y: 2\n"),
            "{'base': {'x': i:1}, 'derived': {'<<': {'x': i:1}, 'y': i:2}}");
  // Anchors on keys and scalars, tags kept in the copy, a redefined anchor,
  // anchors nested in anchored nodes, and the root itself anchored.
  EXPECT_EQ(load_dump("&k key: *k\n"), "{'key': 'key'}");
  EXPECT_EQ(load_dump("- &t !x 5\n- *t\n"), "[!x(i:5), !x(i:5)]");
  EXPECT_EQ(load_dump("- &a 1\n- *a\n- &a 2\n- *a\n"), "[i:1, i:1, i:2, i:2]");
  EXPECT_EQ(load_dump("- &o [&i x, y]\n- *i\n- *o\n- [*o]\n"),
            "[['x', 'y'], 'x', ['x', 'y'], [['x', 'y']]]");
  EXPECT_EQ(load_dump("&r [1, [2]]"), "[i:1, [i:2]]");
  // An inner anchor of the same name is complete when the alias names it.
  EXPECT_EQ(load_dump("&x [&x 1, *x]"), "[i:1, i:1]");

  // The copy is independent of the original and keeps the original's positions.
  LoadResult r = load("a: &x [1]\nb: *x\n");
  ASSERT_TRUE(r.ok());
  const Node& copy = r.document->entries()[1].value;
  EXPECT_EQ(copy.line, 1u);
  EXPECT_EQ(copy.column, 4u);  // a node starts with its anchor or tag
  EXPECT_NE(&copy.items()[0], &r.document->entries()[0].value.items()[0]);
}

TEST(YamlReader, RefusesUnknownAndSelfContainingAliases) {
  Error unknown = load_error("a: 1\nb: *nowhere\n");
  EXPECT_EQ(unknown.message(), "alias *nowhere refers to an unknown anchor at line 2 column 4");
  EXPECT_FALSE(unknown.duplicate_key);
  // An alias may only follow its anchor.
  EXPECT_EQ(load_error("- *a\n- &a 1\n").problem, "alias *a refers to an unknown anchor");

  for (const char* text : {"a: &x [*x]", "a: &x {k: *x}", "&x [1, [2, *x]]", "&x {*x : 1}",
                           "&x [&x [*x]]"}) {
    Error e = load_error(text);
    EXPECT_EQ(e.problem, "alias *x refers to a node that contains it") << text;
    EXPECT_NE(e.line, 0u) << text;
  }
}

TEST(YamlReader, RefusesRepeatedKeys) {
  Error e = load_error("a: 1\nb: 2\na: 3\n");
  EXPECT_TRUE(e.duplicate_key);
  EXPECT_EQ(e.message(), "duplicate entry with key \"a\" at line 3 column 1");

  // Compared as resolved values, through tags and aliases; a nested repeat
  // fails the whole text.
  struct Case {
    const char* text;
    const char* problem;
  };
  const Case repeated[] = {
      {"{1: a, 1: b}", "duplicate entry with key 1"},
      {"{0x1: a, 1: b}", "duplicate entry with key 1"},
      {"{true: a, True: b}", "duplicate entry with key true"},
      {"{~: a, null: b}", "duplicate entry with key null"},
      {"{.nan: a, .NaN: b}", "duplicate entry with key nan"},
      {"{0.0: a, -0.0: b}", "duplicate entry with key -0"},
      {"{a: 1, !t a: 2}", "duplicate entry with key \"a\""},
      {"{a: 1, 'a': 2}", "duplicate entry with key \"a\""},
      {"{&k a: 1, *k : 2}", "duplicate entry with key \"a\""},
      {"{[1, {x: y}]: a, [1, {x: y}]: b}", "duplicate entry with a sequence key"},
      {"{{x: 1}: a, {x: 1}: b}", "duplicate entry with a mapping key"},
      {"outer:\n  inner: {q: 1, q: 2}\n", "duplicate entry with key \"q\""},
      {"\"a\\\"b\\tc\": 1\n'a\"b\tc': 2\n", "duplicate entry with key \"a\\\"b\\tc\""},
  };
  for (const Case& c : repeated) {
    Error err = load_error(c.text);
    EXPECT_EQ(err.problem, c.problem) << c.text;
    EXPECT_TRUE(err.duplicate_key) << c.text;
  }
  // Keys that only look alike are distinct.
  EXPECT_EQ(load_dump("{1: a, '1': b, 1.0: c, a: d, A: e, [1]: f, [1, 2]: g, {x: 1}: h, "
                      "{x: 2}: i}"),
            "{i:1: 'a', '1': 'b', f:1: 'c', 'a': 'd', 'A': 'e', [i:1]: 'f', [i:1, i:2]: 'g', "
            "{'x': i:1}: 'h', {'x': i:2}: 'i'}");

  // Large mappings: every key is still checked against every other.
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "key" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  LoadResult ok = load(big);
  ASSERT_TRUE(ok.ok()) << ok.error.message();
  EXPECT_EQ(ok.document->entries().size(), 5000u);
  EXPECT_EQ(ok.document->entries()[4999].key.text(), "key4999");
  Error late = load_error(big + "key17: again\n");
  EXPECT_TRUE(late.duplicate_key);
  EXPECT_EQ(late.message(), "duplicate entry with key \"key17\" at line 5001 column 1");
  // A huge key is cut short in the message.
  std::string long_key(1000, 'k');
  EXPECT_EQ(load_error(long_key + ": 1\n" + long_key + ": 2\n").problem,
            "duplicate entry with key \"" + std::string(200, 'k') + "...\"");
}

TEST(YamlReader, LoadsExactlyOneDocument) {
  for (const char* text : {"", "   \n\n", "# only a comment\n# and another\n"}) {
    Error e = load_error(text);
    EXPECT_EQ(e.message(), "no YAML document: the text is empty or only comments") << text;
    EXPECT_FALSE(e.duplicate_key);
  }
  Error several = load_error("a: 1\n---\nb: 2\n");
  EXPECT_EQ(several.message(),
            "expected a single YAML document, found another one at line 2 column 1");
  EXPECT_EQ(load_error("--- 1\n--- 2\n").problem,
            "expected a single YAML document, found another one");
  // One explicit document, an empty one, and a leading byte-order mark are fine.
  EXPECT_EQ(load_dump("---\na: 1\n...\n"), "{'a': i:1}");
  EXPECT_EQ(load_dump("---\n"), "null");
  EXPECT_EQ(load_dump("--- # nothing\n"), "null");
  EXPECT_EQ(load_dump("\xEF\xBB\xBF" "a: 1\n"), "{'a': i:1}");
}

TEST(YamlReader, ReportsTheParsersOwnProblemWithPosition) {
  Error values = load_error("name: x\nkey: value: other\n");
  EXPECT_EQ(values.problem, "mapping values are not allowed in this context");
  EXPECT_EQ(values.line, 2u);
  EXPECT_EQ(values.column, 11u);
  EXPECT_EQ(values.message(), "mapping values are not allowed in this context at line 2 column 11");
  EXPECT_FALSE(values.duplicate_key);

  Error entries = load_error("a: - b\n");
  EXPECT_EQ(entries.message(),
            "block sequence entries are not allowed in this context at line 1 column 4");

  Error unclosed = load_error("a: [1, 2\n");
  EXPECT_FALSE(unclosed.problem.empty());
  EXPECT_NE(unclosed.line, 0u);
}

// A stop check is asked every few thousand events: one that says yes ends
// the load with the interruption; one that never does changes nothing.
TEST(YamlReader, AStopCheckEndsTheLoad) {
  std::string text;
  for (int i = 0; i < 20'000; ++i) text += "k" + std::to_string(i) + ": [1, 2]\n";
  int asked = 0;
  const base::StopCheck never = [&asked] { return ++asked < 0; };
  EXPECT_TRUE(load(text, nullptr, never).ok());
  EXPECT_GT(asked, 2);
  asked = 0;
  const base::StopCheck soon = [&asked] { return ++asked == 2; };
  LoadResult stopped = load(text, nullptr, soon);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error.problem, kInterruptedProblem);
  EXPECT_EQ(asked, 2);
}

TEST(YamlReader, RefusesMalformedText) {
  struct Case {
    std::string text;
    const char* problem;
    uint32_t line, column;
  };
  const Case cases[] = {
      {"a: \xFF\n", "invalid leading UTF-8 octet", 1, 4},
      {"a: b\nc: d\xC3", "incomplete UTF-8 octet sequence", 2, 5},
      {"a: \xC3\x28\n", "invalid trailing UTF-8 octet", 1, 5},  // at the bad octet
      {"\xC0\xAF: x\n", "invalid length of a UTF-8 sequence", 1, 1},
      {"a: \xED\xA0\x80\n", "invalid Unicode character", 1, 4},
      // read as UTF-8 whatever the first bytes say
      {std::string("\xFF\xFE" "a\0:\0", 6), "invalid leading UTF-8 octet", 1, 1},
      {std::string("a: b\0c\n", 8), "control characters are not allowed", 1, 5},
      {"\xC3\xA9\xC3\xA9: \x01\n", "control characters are not allowed", 1, 5},
      // lines counted as libyaml counts them in its own marks
      {"a: 1\r\nb: 2\rc: \"x\xC2\x85y\"\nd: \x02", "control characters are not allowed", 5, 4},
      {"a: 1\r\nb: 2\rc: \"x\xC2\x85y\"\nd: - e",
       "block sequence entries are not allowed in this context", 5, 4},
  };
  for (const Case& c : cases) {
    Error e = load_error(c.text);
    EXPECT_EQ(e.problem, c.problem) << c.text;
    EXPECT_EQ(e.line, c.line) << c.text;
    EXPECT_EQ(e.column, c.column) << c.text;
  }
}

TEST(YamlReader, RefusesNestingDeeperThanTheLimit) {
  // Exactly at the limit is fine, one more level is not.
  std::string at_limit = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  ASSERT_TRUE(load(at_limit).ok());
  Error over = load_error(std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']'));
  EXPECT_EQ(over.message(), "nesting deeper than 1000 levels at line 1 column 1001");

  // Far too deep, in flow and in block style, never reaches the end of the text.
  EXPECT_EQ(load_error(std::string(100000, '[')).problem, "nesting deeper than 1000 levels");
  EXPECT_EQ(load_error(std::string(100000, '{')).problem, "nesting deeper than 1000 levels");
  std::string dashes;
  for (int i = 0; i < 100000; ++i) dashes += "- ";
  EXPECT_EQ(load_error(dashes + "x\n").problem, "nesting deeper than 1000 levels");
  std::string keys;
  for (size_t i = 0; i <= kMaxDepth; ++i) keys += std::string(i, ' ') + "k:\n";
  EXPECT_EQ(load_error(keys).problem, "nesting deeper than 1000 levels");

  // An alias that would carry nesting past the limit is refused too.
  const size_t half = kMaxDepth / 2 + 1;
  std::string via_alias = "a: &deep " + std::string(half, '[') + std::string(half, ']') +
                          "\nb: " + std::string(half, '[') + "*deep" + std::string(half, ']');
  EXPECT_EQ(load_error(via_alias).problem, "nesting deeper than 1000 levels through alias *deep");
}

TEST(YamlReader, RefusesAliasExpansionBeyondTheBudget) {
  // Nine levels of ten aliases each would be a billion strings.
  std::string bomb = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string prev(1, char(c - 1));
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += (i ? ", *" : "*") + prev;
    bomb += "]\n";
  }
  Error e = load_error(bomb);
  EXPECT_EQ(e.problem, "aliases expand to more than 1000000 nodes");
  EXPECT_NE(e.line, 0u);

  // Many small aliases within the budget are fine.
  std::string fine = "base: &b {x: 1}\nlist:\n";
  for (int i = 0; i < 1000; ++i) fine += "  - *b\n";
  LoadResult r = load(fine);
  ASSERT_TRUE(r.ok()) << r.error.message();
  EXPECT_EQ(r.document->entries()[1].value.items().size(), 1000u);
  EXPECT_EQ(dump(r.document->entries()[1].value.items()[999]), "{'x': i:1}");
}

TEST(YamlReader, RefusesAliasTextsBeyondTheByteBudget) {
  // The copies share the anchored text in the tree, but a reader of the
  // tree makes each its own.
  const std::string mib(size_t{1} << 20, 'x');
  auto aliased = [&](int copies) {
    std::string text = "a: &a " + mib + "\nb: [*a";
    for (int i = 1; i < copies; ++i) text += ", *a";
    return text + "]\n";
  };
  EXPECT_TRUE(load(aliased(64)).ok());  // exactly the budget
  Error e = load_error(aliased(65));
  EXPECT_EQ(e.problem, "aliases expand to more than 67108864 bytes of text");
  EXPECT_NE(e.line, 0u);
  // Texts inside an aliased collection count, keys as well as values.
  std::string nested = "a: &a\n  ? " + mib + "\n  : " + mib + "\nb: [*a";
  for (int i = 1; i < 33; ++i) nested += ", *a";
  EXPECT_EQ(load_error(nested + "]\n").problem, "aliases expand to more than 67108864 bytes of text");
}

// Alias copies and key comparisons keep the nodes still to visit on lists
// of their own, so values nested to the limit copy and compare on a thread
// of 64 KiB.
TEST(YamlReader, DeepValuesCopyAndCompareOnASmallStack) {
  auto deep = [](const std::string& inner) {
    return std::string(kMaxDepth - 10, '[') + inner + std::string(kMaxDepth - 10, ']');
  };
  // Nine keys before the deep ones put the mapping's hash index to use.
  const std::string keys = "k1: 1\nk2: 2\nk3: 3\nk4: 4\nk5: 5\nk6: 6\nk7: 7\nk8: 8\nk9: 9\n";
  auto key = [](const std::string& text) { return "? " + text + "\n: v\n"; };
  const std::string distinct = keys + key(deep("1")) + key(deep("2"));
  const std::string repeated = keys + key(deep("1")) + key(deep("1"));
  const std::string copied = "a: &a " + deep("x") + "\nb: *a\n";
  zemlor::test::run_with_stack(size_t{64} << 10, [&] {
    EXPECT_TRUE(load(distinct).ok());
    EXPECT_TRUE(load(repeated).error.duplicate_key);
    LoadResult r = load(copied);
    ASSERT_TRUE(r.ok()) << r.error.message();
    const Node* copy = &r.document->entries()[1].value;
    size_t depth = 0;
    for (; copy->kind == NodeKind::Sequence; copy = &copy->items()[0]) ++depth;
    EXPECT_EQ(depth, kMaxDepth - 10);
    EXPECT_EQ(copy->text(), "x");
  });
}

TEST(YamlReader, LargeDocuments) {
  // Many arena blocks and libyaml buffer refills.
  std::string text = "items:\n";
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    text += "  - {name: item" + n + ", size: " + n + ", tags: [a, b]}\n";
  }
  LoadResult r = load(text + "end: true\n");
  ASSERT_TRUE(r.ok()) << r.error.message();
  const Node& items = r.document->entries()[0].value;
  ASSERT_EQ(items.items().size(), 20000u);
  EXPECT_EQ(dump(items.items()[19999]), "{'name': 'item19999', 'size': i:19999, 'tags': ['a', 'b']}");
  EXPECT_EQ(items.items()[19999].line, 20001u);

  // A fault at the very end, and one at the start with much text after it.
  EXPECT_EQ(load_error(text + "end: \xFF\n").message(),
            "invalid leading UTF-8 octet at line 20002 column 6");
  EXPECT_EQ(load_error("a: 1\na: 2\n" + text).message(),
            "duplicate entry with key \"a\" at line 2 column 1");
  EXPECT_EQ(load_error(text + "items: again\n").problem, "duplicate entry with key \"items\"");
}

// A text that takes a block of its own leaves the block all but full, so the
// next aligned request must start a new block rather than land past the end.
TEST(YamlReader, ArenaRequestsAfterANearlyFullBlockStayInBounds) {
  for (size_t size : {4095u, 4097u, 65533u, 65534u, 65535u, 1048577u}) {
    Arena arena;
    std::string_view text = arena.copy_text(std::string(size, 'a'));
    Entry* entry = arena.allocate<Entry>(1);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(entry) % alignof(Entry), 0u);
    new (entry) Entry{arena.string("k"), arena.string("v")};
    EXPECT_EQ(text, std::string(size, 'a')) << size;
    EXPECT_EQ(entry->key.text(), "k");
  }
  // The same through the reader: a one-entry mapping whose key fills a block.
  for (size_t size = 65528; size <= 65536; ++size) {
    LoadResult r = load("{" + std::string(size, 'a') + "}");
    ASSERT_TRUE(r.ok()) << r.error.message();
    EXPECT_EQ(r.document->entries()[0].key.text().size(), size);
  }
}

// Records what a listener is told, asking for the entries of keys that
// start with "in".
class Recorder final : public Listener {
 public:
  bool wants_entries_of(const Node& key) override {
    const bool wanted = key.untagged().text().starts_with("in");
    calls.push_back("open " + dump(key) + (wanted ? " (wanted)" : ""));
    return wanted;
  }
  void inner_entries(std::span<const Entry> run) override {
    for (const Entry& e : run) calls.push_back("inner " + dump(e.key) + ": " + dump(e.value));
    calls.push_back("end of run");
  }
  void top_level_entry(const Entry& e) override {
    calls.push_back("top " + dump(e.key) + ": " + dump(e.value));
  }
  std::vector<std::string> calls;
};

TEST(YamlReader, ListenerSeesPartsOfAMappingInDocumentOrder) {
  const std::string text =
      "a: 1\nin: {x: 1, y: [2], !t z: *w}\nb: {c: 2}\n? {in: {q: 1}}\n: &w 5\n"
      "inner: !t\n  p: [3]\nin2: [4]\nin3: *w\n";
  const std::vector<std::string> expected = {
      "top 'a': i:1",
      "open 'in' (wanted)",
      "error",
  };
  // The alias to an anchor still ahead ends the parse, and the calls with it:
  // the entries before it, which make no full run, are not told.
  {
    Recorder r;
    EXPECT_FALSE(load(text, &r).ok());
    r.calls.push_back("error");
    EXPECT_EQ(r.calls, expected);
  }
  const std::string fine =
      "a: 1\nin: {x: 1, y: [2], !t z: 3}\nb: {c: 2}\n? {in: {q: 1}}\n: &w 5\n"
      "inner: !t\n  p: [3]\nin2: [4]\nin3: *w\n";
  const std::vector<std::string> calls = {
      "top 'a': i:1",
      "open 'in' (wanted)",
      "inner 'x': i:1",
      "inner 'y': [i:2]",
      "inner !t('z'): i:3",
      "end of run",
      "top 'in': {'x': i:1, 'y': [i:2], !t('z'): i:3}",
      "open 'b'",
      "top 'b': {'c': i:2}",
      "top {'in': {'q': i:1}}: i:5",
      "open 'inner' (wanted)",
      "inner 'p': [i:3]",
      "end of run",
      "top 'inner': !t({'p': [i:3]})",
      "top 'in2': [i:4]",
      "top 'in3': i:5",
  };
  {
    Recorder r;
    EXPECT_TRUE(load(fine, &r).ok());
    EXPECT_EQ(r.calls, calls);
  }
  // A document that is not a mapping tells nothing.
  Recorder none;
  EXPECT_TRUE(load("- {in: {a: 1}}\n", &none).ok());
  EXPECT_TRUE(none.calls.empty());
}

// A listener that is done with each inner value once told of it.
class Reader final : public Listener {
 public:
  bool wants_entries_of(const Node& key) override { return key.untagged().text() == "in"; }
  void inner_entries(std::span<const Entry> run) override {
    for (const Entry& e : run) seen.push_back(dump(e.key) + ": " + dump(e.value));
  }
  void top_level_entry(const Entry& e) override {}
  bool keeps_inner_values() const override { return false; }
  std::vector<std::string> seen;
};

// Inner values a listener is done with may be dropped from the tree (their
// storage reused), but never one an alias may still copy: one holding an
// anchor, or inside an anchored node. The listener sees each whole, kept or
// dropped.
TEST(YamlReader, InnerValuesTheListenerIsDoneWithAreDropped) {
  {
    Reader r;
    LoadResult loaded = load(
        "in: {a: [1, 2], b: &x {c: 3}, d: *x, e: !t [4]}\nlater: *x\n", &r);
    ASSERT_TRUE(loaded.ok()) << loaded.error.message();
    EXPECT_EQ(r.seen, (std::vector<std::string>{"'a': [i:1, i:2]", "'b': {'c': i:3}",
                                                "'d': {'c': i:3}", "'e': !t([i:4])"}));
    std::span<const Entry> top = loaded.document->entries();
    EXPECT_EQ(dump(top[0].value.entries()[1].value), "{'c': i:3}");
    EXPECT_EQ(dump(top[0].value.entries()[3].value), "null");
    EXPECT_EQ(dump(top[1].value), "{'c': i:3}");

    Reader inside;
    loaded = load("in: &m {a: [1]}\ncopy: *m\n", &inside);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(dump(*loaded.document), "{'in': {'a': [i:1]}, 'copy': {'a': [i:1]}}");

    // Many values, over several arena blocks: nearly all are dropped, and
    // each was seen whole.
    std::string many = "in:\n";
    for (int i = 0; i < 3000; ++i) {
      many += "  k" + std::to_string(i) + ": {a: [" + std::to_string(i) + ", x], b: " +
              std::string(300, 'y') + "}\n";
    }
    Reader all;
    loaded = load(many, &all);
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(all.seen.size(), 3000u);
    EXPECT_EQ(all.seen[2999], "'k2999': {'a': [i:2999, 'x'], 'b': '" + std::string(300, 'y') + "'}");
    size_t dropped = 0;
    for (const Entry& e : loaded.document->entries()[0].value.entries()) {
      dropped += e.value.kind == NodeKind::Null;
    }
    EXPECT_GE(dropped, 2990u);
  }
}

// Inner entries come in runs: every full run is told while the mapping is
// still being read, and when a run's values are dropped, the keys after its
// first value, whose storage is reused, stay whole in the tree and for the
// search for repeated keys, whatever they are.
TEST(YamlReader, InnerEntriesComeInRuns) {
  std::string counted = "in:\n";
  for (size_t i = 0; i < 2 * kInnerRunEntries + 1; ++i) {
    counted += "  k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  }
  Recorder early;
  EXPECT_FALSE(load(counted + "  k0: again\n", &early).ok());
  // The opening, two full runs of entries, each with its end; not the last entry.
  ASSERT_EQ(early.calls.size(), 1 + 2 * (kInnerRunEntries + 1));
  EXPECT_EQ(std::count(early.calls.begin(), early.calls.end(), "end of run"), 2);
  EXPECT_EQ(early.calls[kInnerRunEntries + 1], "end of run");
  const std::string last = std::to_string(2 * kInnerRunEntries - 1);
  EXPECT_EQ(early.calls[2 * kInnerRunEntries + 1], "inner 'k" + last + "': i:" + last);

  const std::string value = ": {a: [1, '" + std::string(600, 'v') + "']}\n";
  struct Case {
    std::string key;     // the key of the 50th of 100 entries, written
    std::string dumped;  // ... and as the tree has it
  };
  const Case cases[] = {
      {"plain", "'plain'"},         {"''", "''"},           {"7", "i:7"},
      {"~", "null"},                {"!t tagged", "!t('tagged')"},
      {"&k anchored", "'anchored'"}, {"[1, x]", "[i:1, 'x']"}, {"*s", "['s']"},
  };
  for (const Case& c : cases) {
    std::string text = "s: &s [s]\nin:\n";
    std::vector<std::string> keys;
    for (int i = 0; i < 100; ++i) {
      const std::string key = i == 50 ? c.key : "k" + std::to_string(i);
      text += "  " + key + value;
      keys.push_back(i == 50 ? c.dumped : "'" + key + "'");
    }
    Reader r;
    LoadResult loaded = load(text + "later: *s\n", &r);
    ASSERT_TRUE(loaded.ok()) << c.key << ": " << loaded.error.message();
    ASSERT_EQ(r.seen.size(), 100u);
    EXPECT_EQ(r.seen[50], c.dumped + ": {'a': [i:1, '" + std::string(600, 'v') + "']}");
    std::vector<std::string> kept;
    for (const Entry& e : loaded.document->entries()[1].value.entries()) {
      kept.push_back(dump(e.key));
    }
    EXPECT_EQ(kept, keys) << c.key;
    EXPECT_EQ(dump(loaded.document->entries()[2].value), "['s']") << c.key;
    Reader repeated;
    loaded = load(text + "  k99: again\n", &repeated);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error.problem, "duplicate entry with key \"k99\"") << c.key;
  }
}

TEST(YamlReader, MessageHasNoPositionWhenThereIsNone) {
  Error e;
  e.problem = "something";
  EXPECT_EQ(e.message(), "something");
  e.line = 3;
  e.column = 9;
  EXPECT_EQ(e.message(), "something at line 3 column 9");
}

}  // namespace
}  // namespace zemlor::yaml
