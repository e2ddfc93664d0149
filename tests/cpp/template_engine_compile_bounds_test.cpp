// Compiling within bounds: the memory of the syntax tree, counted as it
// grows; the stop check; the lexer's faults reported as if the whole text
// were lexed first; the templates a render loads sharing one bound.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/template_engine/template_engine.h"

namespace zemlor::template_engine {
namespace {

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

Result<Template> compile(std::string_view source, const CompileOptions& options = {}) {
  return Environment().compile(source, "t.yaml", options);
}

constexpr size_t kSmallLimit = size_t{1} << 20;

CompileOptions small_limit() {
  CompileOptions options;
  options.size_limit = kSmallLimit;
  return options;
}

// Texts of every shape that makes many nodes, or much literal text, from
// few bytes: each would take several times the lowered limit.
std::vector<std::string> dense_texts() {
  std::string names;
  std::string blocks;
  for (int i = 0; i < 100'000; ++i) {
    names += (i ? ",a" : "a") + std::to_string(i);
    blocks += "{% block b" + std::to_string(i) + " %}{% endblock %}";
  }
  return {
      repeat("{{ n }}\n", 40'000),
      repeat("{% if x %}a{% elif y %}b{% endif %}\n", 20'000),
      repeat("{% for i in x %}{{ i }}{% endfor %}\n", 20'000),
      "{{ [" + repeat("a,", 200'000) + "] }}",
      "{{ {" + repeat("1: 2,", 100'000) + "} }}",
      "{{ x" + repeat("|e", 100'000) + " }}",
      "{{ a" + repeat(".b", 200'000) + " }}",
      "{{ f(" + repeat("a, ", 200'000) + ") }}",
      "{{ 1" + repeat(" < 1", 100'000) + " }}",
      "{{ '" + std::string(4 << 20, 'y') + "' }}",
      "{{ 'a' " + repeat("'b' ", 1'000'000) + "}}",
      "{% macro m(" + names + ") %}{% endmacro %}",
      "{% from 'x' import " + names + " %}",
      blocks,
  };
}

TEST(TemplateCompileBounds, TreeOutgrowingTheLimitIsRefusedAsItGrows) {
  for (const std::string& src : dense_texts()) {
    Result<Template> t = compile(src, small_limit());
    ASSERT_FALSE(t) << src.substr(0, 40);
    const Error& e = t.error();
    EXPECT_EQ(e.category, ErrorCategory::InvalidOperation) << src.substr(0, 40);
    EXPECT_EQ(e.message(), "compiled template is larger than the limit of 1048576 bytes") << src.substr(0, 40);
    // Met where the tree outgrew the limit, well before the end of the text:
    // the tree is never built whole first.
    ASSERT_TRUE(e.span) << src.substr(0, 40);
    EXPECT_LT(e.span->start, src.size() / 2) << src.substr(0, 40);
    EXPECT_GE(e.line, 1u);
    // The usual limit holds every one of them.
    EXPECT_TRUE(compile(src)) << src.substr(0, 40);
  }
}

TEST(TemplateCompileBounds, TextsOfFewNodesCompileAtAnyLength) {
  // Data, comments and raw blocks make a node or none, whatever their size.
  const std::string cases[] = {
      std::string(8 << 20, 'x') + "{{ 1 }}",
      "{# " + std::string(8 << 20, 'x') + " #}{{ 1 }}",
      "{% raw %}" + repeat("{{ x }}", 1 << 20) + "{% endraw %}",
  };
  for (const std::string& src : cases) EXPECT_TRUE(compile(src, small_limit())) << src.substr(0, 20);
}

TEST(TemplateCompileBounds, LexerFaultsComeFirstWhereverTheyAre) {
  // As when the whole text was lexed before it was parsed: a fault of the
  // lexer after a parse error, after the nesting bound or after the tree's
  // bound is the error.
  struct Case {
    std::string source;
    std::string message;
  };
  const std::string unclosed = "\n{# never closed";
  const Case cases[] = {
      {"{{ 1 + }}" + unclosed, "missing end of comment tag"},
      {repeat("{% if x %}", 300) + unclosed, "missing end of comment tag"},
      {repeat("{{ n }}\n", 40'000) + "{{ 'x }}", "unexpected end of string: the literal is never closed"},
      {"{% endif %}{{ (1 }}", "unexpected '}'"},
      // Without a fault of the lexer the parser's own error stands.
      {"{{ 1 + }}\n{# closed #}", "unexpected end of print statement, expected an expression"},
  };
  for (const Case& c : cases) {
    Result<Template> t = compile(c.source, small_limit());
    ASSERT_FALSE(t) << c.source.substr(0, 40);
    EXPECT_EQ(t.error().category, ErrorCategory::SyntaxError) << c.source.substr(0, 40);
    EXPECT_EQ(t.error().message(), c.message) << c.source.substr(0, 40);
  }
}

TEST(TemplateCompileBounds, StopCheckEndsTheCompile) {
  const std::string src = repeat("{{ n }}\n", 100'000);  // 400,000 tokens
  int asked = 0;
  CompileOptions count;
  count.should_stop = [&] { return ++asked, false; };
  ASSERT_TRUE(compile(src, count));
  EXPECT_GT(asked, 50);   // every few thousand tokens
  EXPECT_LT(asked, 200);

  CompileOptions stop_later;
  stop_later.should_stop = [&] { return ++asked >= 3; };
  asked = 0;
  Result<Template> t = compile(src, stop_later);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().category, ErrorCategory::InvalidOperation);
  EXPECT_EQ(t.error().message(), "compiling was interrupted");
  EXPECT_EQ(asked, 3);  // not asked again once it said stop
  EXPECT_LT(t.error().line, 100'000u);

  // The rest of the text, lexed after a parse error, is asked for too.
  asked = 0;
  t = compile("{{ 1 + }}" + src, stop_later);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "compiling was interrupted");
}

TEST(TemplateCompileBounds, RepeatedNamesAreFoundInLongLists) {
  std::string names;
  for (int i = 0; i < 100'000; ++i) names += "a" + std::to_string(i) + ", ";
  Result<Template> macro = compile("{% macro m(" + names + "a99999) %}{% endmacro %}");
  ASSERT_FALSE(macro);
  EXPECT_EQ(macro.error().message(), "duplicate argument 'a99999' in macro");
  std::string keywords;
  for (int i = 0; i < 100'000; ++i) keywords += "k" + std::to_string(i) + "=1, ";
  Result<Template> call = compile("{{ f(" + keywords + "k17=2) }}");
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error().message(), "keyword argument 'k17' repeated");
  EXPECT_TRUE(compile("{{ f(" + keywords + "last=2) }}"));
}

// A loader that serves one dense template under every name: each name is
// compiled anew and kept for the render.
TEST(TemplateCompileBounds, TemplatesARenderLoadsShareTheLimit) {
  const std::string dense = "{{ [" + repeat("x, ", 200'000) + "] | length }}";  // a tree of some 20 MB
  Environment env;
  env.set_loader([&](std::string_view) -> Result<std::optional<std::string>> {
    return std::optional<std::string>(dense);
  });
  ValueMap vars;
  vars.insert("x", Value::string("v"));
  Result<Template> t =
      env.compile("{% for i in range(200) %}{% include 'dense' ~ i %}{% endfor %}", "t.yaml");
  ASSERT_TRUE(t);
  Result<std::string> out = t.value().render(Value::map(std::move(vars)));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().category, ErrorCategory::InvalidOperation);
  EXPECT_EQ(out.error().message(),
            "the templates loaded by one rendering are larger than the limit of 268435456 bytes");
  EXPECT_EQ(out.error().template_name.substr(0, 5), "dense");
  // Some of them fit, not all 200.
  std::string_view name = out.error().template_name;
  int failed_at = std::stoi(std::string(name.substr(5)));
  EXPECT_GT(failed_at, 5);
  EXPECT_LT(failed_at, 30);
}

}  // namespace
}  // namespace zemlor::template_engine
