// Lexing: token kinds and byte ranges, whitespace control, comments, raw
// blocks and the final line break.
#include "core/template_engine/internal/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/template_engine/template_engine.h"

namespace zemlor::template_engine {
namespace {

// Every token up to End, or the lexer's fault.
bool tokenize(std::string_view source, std::vector<Token>& tokens, Error& error) {
  Lexer lexer(source, source.size());
  Token token;
  // The do-while pushes the End token too, so on success the vector ends with End; a lexing
  // failure stops the loop before anything more is pushed.
  do {
    // On failure the tokens already pushed stay in the vector, and the lexer's error is copied out
    // for the caller.
    if (!lexer.next(token)) {
      error = lexer.error();
      return false;
    }
    tokens.push_back(token);
  } while (token.kind != TokenKind::End);
  return true;
}

std::vector<Token> lex(std::string_view source) {
  std::vector<Token> tokens;
  Error error;
  // EXPECT_TRUE fails the test without stopping it, so callers still get the tokens lexed before
  // any failure.
  EXPECT_TRUE(tokenize(source, tokens, error)) << error.message();
  return tokens;
}

Error lex_error(std::string_view source) {
  std::vector<Token> tokens;
  Error error;
  // If lexing succeeds, the returned Error is the default-constructed one, and this expectation is
  // what flags the test.
  EXPECT_FALSE(tokenize(source, tokens, error));
  return error;
}

// Compiles under the name t.yaml and renders with an empty Value as context; failures come back as
// prefixed strings, so a comparison on the result prints the engine's message.
std::string render(std::string_view source, Environment env = Environment()) {
  Result<Template> t = env.compile(source, "t.yaml");
  if (!t) return "compile error: " + std::string(t.error().message());
  Result<std::string> out = t.value().render(Value());
  if (!out) return "render error: " + std::string(out.error().message());
  return out.value();
}

TEST(TemplateLexer, TokensCarryTheirByteRanges) {
  std::string_view src = "ab {{ user.name | upper(1) }}";
  std::vector<Token> t = lex(src);
  struct Expected {
    TokenKind kind;
    std::string_view text;
  };
  std::vector<Expected> expected = {
      {TokenKind::Data, "ab "},   {TokenKind::VariableBegin, "{{"}, {TokenKind::Name, "user"},
      {TokenKind::Dot, "."},      {TokenKind::Name, "name"},        {TokenKind::Pipe, "|"},
      {TokenKind::Name, "upper"}, {TokenKind::LParen, "("},         {TokenKind::Integer, "1"},
      {TokenKind::RParen, ")"},   {TokenKind::VariableEnd, "}}"},   {TokenKind::End, ""},
  };
  ASSERT_EQ(t.size(), expected.size());
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].kind, expected[i].kind) << i;
    EXPECT_EQ(t[i].text, expected[i].text) << i;
    // The text is exactly the source bytes of the span.
    EXPECT_EQ(src.substr(t[i].span.start, t[i].span.end - t[i].span.start), t[i].text) << i;
  }
  // "ab " takes bytes 0 to 3, "{{" 3 to 5 and a space 5 to 6, so the name "user" spans bytes 6 to
  // 10, end exclusive.
  EXPECT_EQ(t[2].span, (Span{6, 10}));
}

TEST(TemplateLexer, OperatorsNumbersAndStrings) {
  std::vector<Token> t = lex("{{ a ** 2 // 3 != 'x\\'y' ~ 1.5e3 <= 0x1F }}");
  std::vector<TokenKind> kinds;
  for (const Token& tok : t) kinds.push_back(tok.kind);
  std::vector<TokenKind> expected = {TokenKind::VariableBegin, TokenKind::Name,  TokenKind::Power,
                                     TokenKind::Integer,       TokenKind::FloorDiv, TokenKind::Integer,
                                     TokenKind::Ne,            TokenKind::String, TokenKind::Tilde,
                                     TokenKind::Float,         TokenKind::Le,     TokenKind::Integer,
                                     TokenKind::VariableEnd,   TokenKind::End};
  EXPECT_EQ(kinds, expected);
  // Index 7 is the string literal; its text keeps the quotes and the backslash as written, not the
  // decoded value.
  EXPECT_EQ(t[7].text, "'x\\'y'");
}

TEST(TemplateLexer, ClosingBracesInsideNestedMapsDoNotEndTheTag) {
  std::vector<Token> t = lex("{{ {'a': {'b': 1}} }}x");
  // The last three tokens are VariableEnd, the Data "x" and End; the closing braces of the nested
  // maps must not end the tag early.
  EXPECT_EQ(t[t.size() - 3].kind, TokenKind::VariableEnd);
  EXPECT_EQ(t[t.size() - 2].text, "x");
}

TEST(TemplateLexer, WhitespaceControlTrimsTheNeighbouringData) {
  struct Case {
    const char* source;
    const char* output;
  };
  // In "a {#-#} b" the opening "{#-" trims the text before it, but "#}" carries no dash, so " b"
  // keeps its space; "{%+" keeps the spaces before its tag.
  const Case cases[] = {
      {"a  \n {{- 1 }}", "a1"},
      {"{{ 1 -}} \n\t b", "1b"},
      {"a \n{%- if true -%}\n x \n{%- endif -%}\n b", "axb"},
      {"a {#- note -#} b", "ab"},
      {"a {# note #} b", "a  b"},
      {"a {#-#} b", "a b"},  // the '-' belongs to the opening delimiter
      // Without control, block tags keep the lines around them.
      {"x\n{% if true %}\ny\n{% endif %}\nz", "x\n\ny\n\nz"},
      {"  {%+ if true %}k{% endif %}", "  k"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.source), c.output) << c.source;
}

TEST(TemplateLexer, RawBlocksKeepTheirText) {
  EXPECT_EQ(render("{% raw %}{{ x }}{% if %}{% endraw %}"), "{{ x }}{% if %}");
  EXPECT_EQ(render("a {%- raw -%}  {{ x }}  {%- endraw -%} b"), "a{{ x }}b");
  EXPECT_EQ(render("{%raw%}{#{%endraw%}"), "{#");
  Error e = lex_error("x {% raw %} {{ y }}");
  EXPECT_EQ(e.category, ErrorCategory::SyntaxError);
  // The unclosed raw block is reported at its opening tag: "{% raw %}" occupies bytes 2 to 11.
  EXPECT_EQ(e.span, (Span{2, 11}));
}

TEST(TemplateLexer, FinalLineBreakIsDroppedUnlessKept) {
  EXPECT_EQ(render("a\n"), "a");
  EXPECT_EQ(render("a\r\n"), "a");
  // Only one final line break is dropped: "a\n\n" keeps the first.
  EXPECT_EQ(render("a\n\n"), "a\n");
  EXPECT_EQ(render("{{ 1 }}\n"), "1");
  EXPECT_EQ(render("{# only #}\n"), "");
  Environment keep;
  keep.set_keep_trailing_newline(true);
  EXPECT_EQ(render("a\n", keep), "a\n");
  // Spans keep referring to the source as given.
  Environment env;
  Result<Template> t = env.compile("\n{{ x }}\n", "t");
  ASSERT_TRUE(t);
  Result<std::string> out = t.value().render(Value());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().span, (Span{4, 5}));
  EXPECT_EQ(out.error().line, 2u);
}

TEST(TemplateLexer, UnterminatedConstructsAreSyntaxErrorsAtTheirStart) {
  struct Case {
    const char* source;
    Span span;
  };
  // Unclosed tags point at their opening delimiter, bytes 3 to 5; an unclosed string runs from its
  // quote to the end of the source; in "{{ (1 }}" the span is the first closing brace, at byte 6;
  // a stray ")" or "!" is itself the span.
  const Case cases[] = {
      {"ab {{ x", {3, 5}},
      {"ab {% if x", {3, 5}},
      {"ab {# note", {3, 5}},
      {"{{ 'abc }}", {3, 10}},
      {"{{ (1 }}", {6, 7}},
      {"{{ 1) }}", {4, 5}},
      {"{{ a ! b }}", {5, 6}},
  };
  for (const Case& c : cases) {
    Error e = lex_error(c.source);
    EXPECT_EQ(e.category, ErrorCategory::SyntaxError) << c.source;
    ASSERT_TRUE(e.span) << c.source;
    EXPECT_EQ(*e.span, c.span) << c.source;
    EXPECT_TRUE(e.detail) << c.source;
  }
}

TEST(TemplateLexer, LineOfCountsLineBreaksBeforeAnOffset) {
  EXPECT_EQ(line_of("a\nb\nc", 0), 1u);
  EXPECT_EQ(line_of("a\nb\nc", 2), 2u);
  EXPECT_EQ(line_of("a\nb\nc", 4), 3u);
  // An offset past the end counts every line break in the text, which gives the last line.
  EXPECT_EQ(line_of("a\nb\nc", 99), 3u);
}

}  // namespace
}  // namespace zemlor::template_engine
