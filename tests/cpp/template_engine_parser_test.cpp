// Compiling: syntax errors with their categories, lines and spans, and the
// bound on nesting.
#include <gtest/gtest.h>

#include <string>

#include "core/template_engine/template_engine.h"
#include "tests/cpp/small_stack.h"

namespace zemlor::template_engine {
namespace {

// Compiles under the name file.yaml, which the cases check back; if the compile succeeds, the test
// has already failed and a default Error is returned so the loop can go on.
Error compile_error(std::string_view source, Environment env = Environment()) {
  Result<Template> t = env.compile(source, "file.yaml");
  EXPECT_FALSE(t) << source;
  if (t) return Error();
  return t.error();
}

// Without a span, the marker text makes the comparison fail with a readable value.
std::string text_of(std::string_view source, const Error& e) {
  if (!e.span) return "<no span>";
  return std::string(source.substr(e.span->start, e.span->end - e.span->start));
}

TEST(TemplateParser, SyntaxErrorsCarryCategoryLineAndSpan) {
  struct Case {
    const char* source;
    uint32_t line;
    const char* offending;  // the source text of the span
  };
  // Each span is the offending token, not the whole tag: an expression that ends too early points
  // at "}}", a misplaced end tag or statement at its name, a repeated parameter, keyword or block
  // at that name, and an integer too large for the engine at its digits.
  const Case cases[] = {
      {"a\n{{ 1 + }}", 2, "}}"},
      {"{% if x %}\n{% endfor %}", 2, "endfor"},
      {"{% frobnicate %}", 1, "frobnicate"},
      {"{{ x | }}", 1, "}}"},
      {"{% for in xs %}{% endfor %}", 1, "in"},
      {"{% set = 1 %}", 1, "="},
      {"{% macro m(a=1, b) %}{% endmacro %}", 1, "b"},
      {"{% macro m(a, a) %}{% endmacro %}", 1, "a"},
      {"{{ f(a=1, 2) }}", 1, "2"},
      {"{{ f(a=1, a=2) }}", 1, "a"},
      {"{{ 99999999999999999999 }}", 1, "99999999999999999999"},
      {"{% for x in xs recursive foo %}{% endfor %}", 1, "foo"},
      {"{% block a %}{% endblock %}\n{% block a %}{% endblock %}", 2, "a"},
      {"{% block a %}{% block b %}{% endblock a %}{% endblock %}", 1, "a"},
      {"{% for x in y %}{% extends 'b' %}{% endfor %}", 1, "extends"},
      {"{% macro m() %}{% extends 'b' %}{% endmacro %}", 1, "extends"},
      {"{% call x %}{% endcall %}", 1, "x"},
      {"{% call(a, a) m() %}{% endcall %}", 1, "a"},
      {"{% endblock %}", 1, "endblock"},
      {"{% autoescape true %}{% endblock %}", 1, "endblock"},
      {"{{ [1, 2 }}", 1, "}"},
  };
  for (const Case& c : cases) {
    Error e = compile_error(c.source);
    EXPECT_EQ(e.category, ErrorCategory::SyntaxError) << c.source;
    EXPECT_EQ(e.line, c.line) << c.source;
    EXPECT_EQ(text_of(c.source, e), c.offending) << c.source;
    EXPECT_EQ(e.template_name, "file.yaml");
    EXPECT_TRUE(e.detail) << c.source;
  }
}

TEST(TemplateParser, BlockLeftOpenIsReportedAtTheEnd) {
  std::string_view src = "{% if a %}\n{% for x in y %}\nz";
  Error e = compile_error(src);
  EXPECT_EQ(e.category, ErrorCategory::SyntaxError);
  EXPECT_EQ(e.line, 3u);
  ASSERT_TRUE(e.detail);
  EXPECT_NE(e.detail->find("'endfor'"), std::string::npos) << *e.detail;
  EXPECT_NE(e.detail->find("line 2"), std::string::npos) << *e.detail;
  // When a detail is present, the message is the detail itself.
  EXPECT_EQ(e.message(), *e.detail);
}

TEST(TemplateParser, BadEscapesHaveTheirOwnCategory) {
  for (const char* src : {"{{ '\\x4' }}", "{{ '\\u12g4' }}", "{{ '\\ud800' }}", "{{ '\\U00110000' }}",
                          "{{ '\\N{DASH}' }}"}) {
    Error e = compile_error(src);
    EXPECT_EQ(e.category, ErrorCategory::BadStringEscape) << src;
    // The span covers the whole literal, quotes included: for the 11-byte source {{ '\x4' }} it is
    // {3, 8}, the text '\x4'.
    EXPECT_EQ(e.span, (Span{3, static_cast<uint32_t>(std::string_view(src).size() - 3)})) << src;
  }
  // Known escapes decode; unknown ones stay as written.
  Environment env;
  Result<Template> t = env.compile(R"({{ 'a\tb\x41\u00e9\101\q' }})", "t");
  ASSERT_TRUE(t);
  EXPECT_EQ(t.value().render(Value()).value(), "a\tbA\xc3\xa9" "A\\q");
}

TEST(TemplateParser, UnknownFiltersAndTestsAreOnlyRenderErrors) {
  Environment lenient;
  lenient.set_undefined_behavior(UndefinedBehavior::Lenient);
  // Lenient mode stops the undefined x from failing first, so the first error met is the unknown
  // filter, which comes before the unknown test.
  Result<Template> t = lenient.compile("{{ x | nosuchfilter }}{% if y is nosuchtest %}{% endif %}", "t");
  ASSERT_TRUE(t);
  Result<std::string> out = t.value().render(Value());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().category, ErrorCategory::UnknownFilter);
  // Bytes 7 to 19 hold the filter's name, "nosuchfilter".
  EXPECT_EQ(out.error().span, (Span{7, 19}));
  EXPECT_FALSE(out.error().detail);
  EXPECT_EQ(out.error().message(), "unknown filter");
}

TEST(TemplateParser, DeepNestingIsAnErrorNotACrash) {
  auto repeat = [](std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // Each case passes the nesting bound in a different construct: parentheses, lists, maps, nested
  // block tags, unclosed for tags, long unary chains, chained conditionals and nested subscripts.
  const std::string cases[] = {
      "{{ " + repeat("(", 5000) + "1" + repeat(")", 5000) + " }}",
      "{{ " + repeat("[", 5000) + repeat("]", 5000) + " }}",
      "{{ " + repeat("{'a': ", 3000) + "1" + repeat("}", 3000) + " }}",
      repeat("{% if true %}", 5000) + repeat("{% endif %}", 5000),
      repeat("{% for x in y %}", 5000),
      "{{ " + repeat("- ", 100000) + "1 }}",
      "{{ " + repeat("not ", 100000) + "1 }}",
      "{{ 1" + repeat(" if a else 1", 100000) + " }}",
      "{{ x[" + repeat("x[", 5000) + repeat("]", 5001) + " }}",
  };
  for (const std::string& src : cases) {
    Error e = compile_error(src);
    EXPECT_EQ(e.category, ErrorCategory::SyntaxError) << src.substr(0, 40);
  }
  // Chains of operators are fine at any sensible length, and a render that
  // would nest too deeply for its stack is an error. Joins with `~` do not
  // nest at all.
  Environment env;
  {
    Result<Template> joined = env.compile("{{ 'a'" + repeat(" ~ 'b'", 100000) + " }}", "t");
    ASSERT_TRUE(joined);
    // 'a' plus 100,000 copies of 'b' is 100,001 characters.
    EXPECT_EQ(joined.value().render(Value()).value().size(), 100001u);
  }
  Result<Template> t = env.compile("{{ 1" + repeat(" + 1", 2000) + " }}", "t");
  ASSERT_TRUE(t);
  EXPECT_EQ(t.value().render(Value()).value(), "2001");
  // A million additions still compile; evaluating them nests too deeply for the render, which
  // returns an error.
  t = env.compile("{{ 1" + repeat(" + 1", 1000000) + " }}", "t");
  ASSERT_TRUE(t);
  Result<std::string> out = t.value().render(Value());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().category, ErrorCategory::InvalidOperation);
  // Moderate nesting is within the bound.
  std::string nested = repeat("{% if true %}", 100) + "x" + repeat("{% endif %}", 100);
  // A hundred nested ifs stay under the nesting bound.
  ASSERT_TRUE(env.compile(nested, "t"));
}

// An expression takes a dozen frames a bracket: on a thread of 32 KiB (a
// Python thread may be given that little) twenty brackets already overflowed
// the stack. Within the depth bound, the parser stops where the stack does.
TEST(TemplateParser, NestingStopsWhereASmallStackEnds) {
  const std::string cases[] = {
      "{{ " + std::string(150, '(') + "1" + std::string(150, ')') + " }}",
      "{{ " + std::string(150, '[') + std::string(150, ']') + " }}",
  };
  for (const std::string& src : cases) {
    // 32 << 10 is 32,768 bytes, the 32 KiB thread described above; the whole compile happens
    // inside the lambda given to run_with_stack.
    test::run_with_stack(32 << 10, [&] {
      Error e = compile_error(src);
      EXPECT_EQ(e.category, ErrorCategory::SyntaxError) << src.substr(0, 10);
      // The detail is matched word for word, so rewording the engine's message breaks this test.
      EXPECT_EQ(e.detail.value_or(""),
                "nesting too deep: more levels of blocks and brackets than the stack of this thread can hold");
    });
  }
}

TEST(TemplateParser, LiteralsInBothCapitalisations) {
  Environment env;
  Result<Template> t = env.compile(
      "{{ true }} {{ True }} {{ false }} {{ False }} {{ none }} {{ None }} {{ (1, 2) }} {{ () }} "
      "{{ (1,) }} {{ [1, 'a', 2.5] }} {{ {'k': [none]} }} {{ 1_000 }} {{ 0b101 }} {{ 0o17 }} {{ 2.5e1 if false else 1e3 }}",
      "t");
  ASSERT_TRUE(t);
  // none and the booleans print in lower case whatever their spelling; tuples print as lists;
  // 1_000, 0b101 and 0o17 are 1000, 5 and 15; 1e3 is a float and prints as 1000.0.
  EXPECT_EQ(t.value().render(Value()).value(),
            "true true false false none none [1, 2] [] [1] [1, \"a\", 2.5] {\"k\": [none]} 1000 5 15 1000.0");
}

}  // namespace
}  // namespace zemlor::template_engine
