/*
 * Tests the native string functions (regex match, split and replace, plain-text replace, and
 * prefix and suffix trims) as they are reached through type tokens. The helpers build an argument
 * map, expand the token with packages::expand_type_token, and pass both to evaluate_str_function
 * with optional bounds. call accepts NotHandled as an ordinary "no" and flags any other refusal,
 * while result_of also requires a handled result. The tests cover token spellings, rejected
 * arguments, regex semantics on UTF-8 text, template expansion, named-group rewriting, the byte
 * bound and the periodic stop check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/eval/native_str.h"
#include "core/packages/packages.h"

namespace zemlor::eval {
namespace {

using V = EvalValue;

// insert_or_assign lets a later entry with the same key overwrite an earlier one.
StrArguments args(std::initializer_list<std::pair<const char*, V>> items) {
  StrArguments out;
  for (const auto& [k, v] : items) out.insert_or_assign(k, v);
  return out;
}

// The token is expanded first, so short spellings such as "str:replace" reach the same function as
// "str:index:replace".
StrOutcome evaluate(const char* token, const StrArguments& a, const EvalBounds& bounds = {}) {
  return evaluate_str_function(packages::expand_type_token(token), a, bounds);
}

std::optional<StrOutput> call(const char* token, const StrArguments& a) {
  StrOutcome out = evaluate(token, a);
  // NotHandled yields an empty optional, so EXPECT_FALSE(call(...)) reads as "not handled". A
  // TooLarge or Stopped refusal reaching this point is reported as a failure.
  if (!out.ok()) EXPECT_EQ(out.error, StrRefusal::NotHandled) << token;
  return out.value;
}

V result_of(const char* token, const StrArguments& a) {
  std::optional<StrOutput> out = call(token, a);
  // A default value is returned after ADD_FAILURE so the calling assertion still runs and reports
  // its own mismatch.
  if (!out) {
    ADD_FAILURE() << token << " not handled";
    return V();
  }
  return out->value;
}

V strings(std::initializer_list<const char*> texts) {
  EvalValue::List items;
  for (const char* t : texts) items.push_back(V::string(t));
  return V::list(std::move(items));
}

std::string replace(const char* text, const char* pattern, const char* tmpl) {
  V r = result_of("str:regexp:replace",
                  args({{"string", V::string(text)}, {"old", V::string(pattern)},
                        {"new", V::string(tmpl)}}));
  // A non-string result becomes a sentinel text, so the comparison fails visibly instead of
  // calling as_string on the wrong kind.
  return r.is(ValueKind::String) ? r.as_string() : "<not a string>";
}

// A null count means no limit, which splits at every match (see the first split case).
V split(const char* text, const char* pattern, V count = V::null()) {
  return result_of("str:regexp:split",
                   args({{"string", V::string(text)}, {"on", V::string(pattern)}, {"count", count}}));
}

TEST(StrTokens, EverySpellingReachesTheSameFunction) {
  // A module written as "name/member" collapses to "name" only when the part after the slash
  // equals the member exactly. "Match" differs in case and stays unchanged, and other packages are
  // left alone.
  EXPECT_EQ(canonical_str_token("str:regexp/match:match"), "str:regexp:match");
  EXPECT_EQ(canonical_str_token("str:regexp/match:Match"), "str:regexp/match:Match");
  EXPECT_EQ(canonical_str_token("str:index:replace"), "str:index:replace");
  EXPECT_EQ(canonical_str_token("other:regexp/match:match"), "other:regexp/match:match");
  // The module's tail "b/c" equals the member "b/c", so only the "a" before the first slash is
  // kept.
  EXPECT_EQ(canonical_str_token("str:a/b/c:b/c"), "str:a:b/c");
  const StrArguments a = args({{"string", V::string("abc")}, {"pattern", V::string("b")}});
  for (const char* token : {"str:regexp:match", "str:regexp/match:match"}) {
    std::optional<StrOutput> out = call(token, a);
    ASSERT_TRUE(out) << token;
    EXPECT_EQ(out->name, "matches");
    EXPECT_EQ(out->value, V::boolean(true));
  }
  EXPECT_FALSE(call("str:regexp:Match", a));
  // "str:match" expands to "str:index:match", for which there is no function, so it is not
  // handled.
  EXPECT_FALSE(call("str:match", a));
  const StrArguments r = args({{"string", V::string("a-b")}, {"old", V::string("-")},
                               {"new", V::string("+")}});
  for (const char* token : {"str:replace", "str:index:replace", "str:index/replace:replace"})
    EXPECT_EQ(result_of(token, r), V::string("a+b")) << token;
  // Through the regexp module, "." is a pattern that matches every character, so all three
  // characters of "a.b" are replaced. The index module treats it as literal text.
  EXPECT_EQ(result_of("str:regexp/replace:replace",
                      args({{"string", V::string("a.b")}, {"old", V::string(".")},
                            {"new", V::string("+")}})),
            V::string("+++"));
}

TEST(StrFunctions, ArgumentsThatDoNotFitAreNotHandled) {
  // Refusals here come from a missing string, a non-string, an invalid pattern, and lookbehind and
  // backreferences, which the matcher does not accept.
  EXPECT_FALSE(call("str:regexp:match", args({{"pattern", V::string("b")}})));
  EXPECT_FALSE(call("str:regexp:match", args({{"string", V::number(1)}, {"pattern", V::string("b")}})));
  EXPECT_FALSE(call("str:regexp:match", args({{"string", V::string("a")}, {"pattern", V::string("(")}})));
  EXPECT_FALSE(call("str:regexp:match", args({{"string", V::string("ab")}, {"pattern", V::string("(?<=a)b")}})));
  EXPECT_FALSE(call("str:regexp:match", args({{"string", V::string("aa")}, {"pattern", V::string("(a)\\1")}})));
  EXPECT_FALSE(call("str:index:trimPrefix", args({{"string", V::string("a")}})));
  // The count must be a positive whole number. Strings and booleans are not converted, and 2^63 is
  // refused while 9e18, just below it, is accepted in the split test.
  for (V count : {V::number(0), V::number(-1), V::number(1.5), V::string("2"), V::number(NAN),
                  V::number(9223372036854775808.0), V::boolean(true)}) {
    EXPECT_FALSE(call("str:regexp:split", args({{"string", V::string("a,b")}, {"on", V::string(",")},
                                                {"count", count}})));
  }
  // Arguments a function does not use are ignored.
  EXPECT_EQ(result_of("str:index:trimSuffix", args({{"string", V::string("name.txt")},
                                                    {"suffix", V::string(".txt")},
                                                    {"extra", V::unknown()}})),
            V::string("name"));
}

TEST(StrFunctions, MatchIsUnanchoredAndLinearTime) {
  auto matches = [](const char* text, const char* pattern) {
    return result_of("str:regexp:match", args({{"string", V::string(text)}, {"pattern", V::string(pattern)}}));
  };
  // Matching is unanchored, so "b" is found inside "abc" and only an explicit ^ ties the match to
  // the start.
  EXPECT_EQ(matches("abc", "b"), V::boolean(true));
  EXPECT_EQ(matches("abc", "^b"), V::boolean(false));
  EXPECT_EQ(matches("ABC", "(?i)b"), V::boolean(true));
  EXPECT_EQ(matches("\xC3\xA9", "^.$"), V::boolean(true));  // one character, two bytes
  // Unicode property classes such as \p{Greek} are supported.
  EXPECT_EQ(matches("\xCE\xA9", "\\p{Greek}"), V::boolean(true));
  // Exponential for a backtracking engine; answered at once here.
  EXPECT_EQ(matches(std::string(30, 'a').c_str(), "(a*)*b"), V::boolean(false));
}

TEST(StrFunctions, SplitAroundMatches) {
  EXPECT_EQ(split("a1b22c", "[0-9]+"), strings({"a", "b", "c"}));
  // With a count of n, there are at most n pieces, and the last piece holds the rest of the text
  // unsplit.
  EXPECT_EQ(split("a1b22c", "[0-9]+", V::number(2)), strings({"a", "b22c"}));
  EXPECT_EQ(split("a,b,c", ",", V::number(2)), strings({"a", "b,c"}));
  EXPECT_EQ(split("a,b,c", ",", V::number(1)), strings({"a,b,c"}));
  EXPECT_EQ(split("a,b,c", ",", V::number(9e18)), strings({"a", "b", "c"}));
  EXPECT_EQ(split("a,", ","), strings({"a", ""}));
  EXPECT_EQ(split(",a", ","), strings({"", "a"}));
  // An empty text split on a non-empty pattern gives one empty piece, but split on the empty
  // pattern it gives no pieces at all, while "x*" gives one empty piece.
  EXPECT_EQ(split("", ","), strings({""}));
  EXPECT_EQ(split("", ""), strings({}));
  EXPECT_EQ(split("", "x*"), strings({""}));
  // Empty matches: none at position 0 adds a piece, and the search moves on
  // by whole characters, never into the middle of one.
  EXPECT_EQ(split("h\xC3\xA9\xE2\x82\xAC", ""), strings({"h", "\xC3\xA9", "\xE2\x82\xAC"}));
  EXPECT_EQ(split("abc", "x*"), strings({"a", "b", "c"}));
  // The non-empty match of the two-byte character consumes it, so no empty match is reported
  // inside or after it.
  EXPECT_EQ(split("a\xC3\xA9" "b", "\xC3\xA9*"), strings({"a", "b"}));
}

TEST(StrFunctions, ReplaceVisitsEmptyMatchesOncePerPosition) {
  // For "baaa": the empty match at 0 gives "-", "b" is copied, "aaa" matches as a whole and gives
  // "-". No further empty match is taken at the end, right after that match.
  EXPECT_EQ(replace("baaa", "a*", "-"), "-b-");
  EXPECT_EQ(replace("\xC3\xA9\xC3\xA9", "x*", "-"), "-\xC3\xA9-\xC3\xA9-");
  // An empty pattern matches at each of the four positions of "abc", including the end.
  EXPECT_EQ(replace("abc", "", "."), ".a.b.c.");
  EXPECT_EQ(replace("", "", "."), ".");
  // Each "a" is matched by the first alternative, and the empty alternative is not used at the
  // end, which directly follows the last match.
  EXPECT_EQ(replace("aaa", "a|", "-"), "---");
  // Later searches still see the text before them: anchors and word
  // boundaries keep their meaning.
  EXPECT_EQ(replace("aaa", "^a", "-"), "-aa");
  // Both b's follow a word character, so both are at non-boundaries. This holds only because each
  // search sees the whole text rather than a cut-off remainder.
  EXPECT_EQ(replace("xb ab", "\\Bb", "-"), "x- a-");
  EXPECT_EQ(replace("John Smith", "(\\w+)\\s(\\w+)", "$2 $1"), "Smith John");
  // "$$" gives a literal "$", and the "1" after it stays plain text, so each of the two matches
  // becomes "$1".
  EXPECT_EQ(replace("ab", "[ab]", "$$1"), "$1$1");
  // The (?<name>) group syntax is accepted, and $m and $y refer to the groups by name.
  EXPECT_EQ(replace("2024-05", "(?<y>\\d{4})-(?<m>\\d\\d)", "$m/$y"), "05/2024");
  EXPECT_EQ(replace("2024-05", "(?P<y>\\d{4})-(?P<m>\\d\\d)", "${m}/${y}"), "05/2024");
}

TEST(StrFunctions, ReplacementTemplates) {
  // Pattern (?P<first>\w+) (\w+) on "ab cd": group 1 (first) is ab, group 2 cd.
  const std::pair<const char*, const char*> cases[] = {
      {"$1", "ab"},          {"${1}x", "abx"},       {"$1x", ""},
      {"$first", "ab"},      {"${first}", "ab"},     {"$first_x", ""},
      {"${first}_x", "ab_x"}, {"$2", "cd"},          {"$0", "ab cd"},
      {"$01", "ab"},         {"$3", ""},             {"$99999999999999999999", ""},
      {"$$", "$"},           {"$$$1", "$ab"},        {"$", "$"},
      {"a$", "a$"},          {"$-", "$-"},           {"${", "${"},
      {"${}", "${}"},        {"${1", "${1"},         {"${no such}", ""},
      {"[$2|$1]", "[cd|ab]"}, {"\xC3\xA9$1", "\xC3\xA9" "ab"},
  };
  // A bare name after $ is read as far as word characters go, so "$1x" and "$first_x" name groups
  // that do not exist and expand to nothing. Braces end the name early, as in "${1}x". Unfinished
  // forms such as "$", "$-", "${" and "${1" are copied literally.
  for (const auto& [tmpl, expected] : cases)
    EXPECT_EQ(replace("ab cd", "(?P<first>\\w+) (\\w+)", tmpl), expected) << tmpl;
  // A group that takes no part in the match inserts nothing.
  EXPECT_EQ(replace("b", "(a)|(b)", "[$1|$2]"), "[|b]");
}

TEST(StrFunctions, NamedGroupRewriteStaysOutOfEscapesAndClasses) {
  // Only a real "(?<name>" opener becomes "(?P<name>". Openers inside escapes, character classes
  // (where a leading "]" or "^]" and POSIX "[:alpha:]" do not close the class), \Q...\E quoted
  // spans (an unclosed \Q quotes to the end), lookbehinds and a truncated "(?<" are left as
  // written.
  const std::pair<const char*, const char*> cases[] = {
      {"(?<n>a)", "(?P<n>a)"},
      {"(?P<n>a)", "(?P<n>a)"},
      {"\\(?<n>a)", "\\(?<n>a)"},
      {"[(?<n>]", "[(?<n>]"},
      {"[]](?<n>x)", "[]](?P<n>x)"},
      {"[^]](?<n>x)", "[^]](?P<n>x)"},
      {"[[:alpha:]](?<n>x)", "[[:alpha:]](?P<n>x)"},
      {"[a\\]](?<n>x)", "[a\\]](?P<n>x)"},
      {"\\Q(?<n>\\E(?<m>x)", "\\Q(?<n>\\E(?P<m>x)"},
      {"\\Q(?<n>", "\\Q(?<n>"},
      {"(?<=a)(?<!b)", "(?<=a)(?<!b)"},
      {"(?<", "(?<"},
  };
  for (const auto& [pattern, rewritten] : cases) EXPECT_EQ(rewrite_named_groups(pattern), rewritten);
}

TEST(StrFunctions, PlainTextReplaceAndTrims) {
  auto text_replace = [](const char* s, const char* old, const char* with) {
    return result_of("str:index:replace", args({{"string", V::string(s)}, {"old", V::string(old)},
                                                 {"new", V::string(with)}}));
  };
  // An empty "old" inserts the new text before each whole character and at the end, never between
  // the bytes of one character.
  EXPECT_EQ(text_replace("ab", "", "-"), V::string("-a-b-"));
  EXPECT_EQ(text_replace("h\xC3\xA9", "", "."), V::string(".h.\xC3\xA9."));
  // Occurrences are replaced left to right without overlap, so "aaa" holds one "aa" followed by a
  // left-over "a".
  EXPECT_EQ(text_replace("aaa", "aa", "b"), V::string("ba"));
  EXPECT_EQ(text_replace("a.b", ".", ""), V::string("ab"));
  auto trim = [](const char* token, const char* key, const char* s, const char* affix) {
    return result_of(token, args({{"string", V::string(s)}, {key, V::string(affix)}}));
  };
  EXPECT_EQ(trim("str:index:trimPrefix", "prefix", "prefix-name", "prefix-"), V::string("name"));
  EXPECT_EQ(trim("str:index:trimPrefix", "prefix", "name", "x"), V::string("name"));
  // A trim removes the affix once, not repeatedly, and an affix longer than the string leaves the
  // string unchanged.
  EXPECT_EQ(trim("str:index:trimPrefix", "prefix", "aab", "a"), V::string("ab"));
  EXPECT_EQ(trim("str:index:trimSuffix", "suffix", "abb", "b"), V::string("ab"));
  EXPECT_EQ(trim("str:index:trimSuffix", "suffix", "b", "abb"), V::string("b"));
}

// The results that can outgrow what they are given, each with a bound just
// above and just below its weight (its texts, and kElementBytes for each
// element of a list).
TEST(StrFunctions, ResultsAreHeldToTheirBound) {
  // weight is the exact byte size of the expected result, counted as the text bytes plus
  // kElementBytes for each list element.
  struct Case {
    const char* token;
    StrArguments args;
    size_t weight;
  };
  const V abc = V::string("abc");
  const Case cases[] = {
      // "-a-b-c-": an empty pattern inserts before every character and at the end.
      {"str:index:replace", args({{"string", abc}, {"old", V::string("")}, {"new", V::string("-")}}), 7},
      {"str:index:replace", args({{"string", abc}, {"old", V::string("b")}, {"new", V::string("xyz")}}), 5},
      {"str:regexp:replace", args({{"string", abc}, {"old", V::string("")}, {"new", V::string("-")}}), 7},
      {"str:regexp:replace", args({{"string", abc}, {"old", V::string(".")}, {"new", V::string("$0$0")}}), 6},
      // "a", "b", "c": three pieces of one byte.
      {"str:regexp:split", args({{"string", abc}, {"on", V::string("")}}), 3 * (1 + kElementBytes)},
      {"str:index:trimPrefix", args({{"string", abc}, {"prefix", V::string("a")}}), 2},
  };
  for (const Case& c : cases) {
    // A bound equal to the weight must pass, and the bound one below it must be refused with
    // TooLarge.
    StrOutcome fits = evaluate(c.token, c.args, EvalBounds{.max_bytes = c.weight});
    EXPECT_TRUE(fits.ok()) << c.token << " " << c.weight;
    if (std::string_view(c.token) == "str:index:trimPrefix") continue;  // makes no more than it is given
    StrOutcome over = evaluate(c.token, c.args, EvalBounds{.max_bytes = c.weight - 1});
    EXPECT_FALSE(over.ok()) << c.token << " " << c.weight;
    EXPECT_EQ(over.error, StrRefusal::TooLarge) << c.token << " " << c.weight;
  }
}

TEST(StrFunctions, ResultsPastTheBoundAreRefusedInBoundedWork) {
  // 2^20 characters, each preceded by 2^24 bytes: 2^44 bytes, refused before
  // anything is made.
  const StrArguments big = args({{"string", V::string(std::string(1 << 20, 'a'))},
                                 {"old", V::string("")},
                                 {"new", V::string(std::string(1 << 24, 'x'))}});
  // The plain replace refuses before building anything: the size, 2^20 insertions of 2^24 bytes,
  // is computed up front.
  EXPECT_EQ(evaluate("str:index:replace", big).error, StrRefusal::TooLarge);
  // The same through a pattern, checked as it grows: under a bound of 2^26
  // the replacement stops at the fourth match, long before the first ask
  // for a stop (every 4096 matches).
  StrArguments regex = big;
  regex.insert_or_assign("old", V::string("x*"));
  size_t asked = 0;
  StrOutcome out = evaluate("str:regexp:replace", regex,
                            EvalBounds{.max_bytes = 1 << 26, .should_stop = [&] { return ++asked, false; }});
  EXPECT_EQ(out.error, StrRefusal::TooLarge);
  EXPECT_EQ(asked, 0u);
}

TEST(StrFunctions, SearchesEndWhenTheStopCheckSaysSo) {
  // 2^18 matches: the check is asked every 4096 of them, and the work ends
  // at the first yes.
  const StrArguments a = args({{"string", V::string(std::string(1 << 18, 'a'))},
                               {"old", V::string("a")}, {"new", V::string("b")}, {"on", V::string("a")}});
  // One argument map serves all three functions, because each function ignores the keys it does
  // not use.
  for (const char* token : {"str:regexp:replace", "str:regexp:split", "str:index:replace"}) {
    size_t asked = 0;
    // The check answers yes on its third call. The result must then be Stopped, with no further
    // calls.
    StrOutcome out = evaluate(token, a, EvalBounds{.should_stop = [&] { return ++asked == 3; }});
    EXPECT_FALSE(out.ok()) << token;
    EXPECT_EQ(out.error, StrRefusal::Stopped) << token;
    EXPECT_EQ(asked, 3u) << token;
    size_t never = 0;
    EXPECT_TRUE(evaluate(token, a, EvalBounds{.should_stop = [&] { return ++never, false; }}).ok()) << token;
    // 2^18 matches at one check per 4096 allows 64 checks. One fewer is accepted, in case the last
    // interval is not checked.
    EXPECT_GE(never, (1u << 18) / 4096 - 1) << token;
  }
}

}  // namespace
}  // namespace zemlor::eval
