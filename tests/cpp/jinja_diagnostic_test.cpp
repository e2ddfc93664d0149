/*
 * These tests cover the textual form of Jinja diagnostics and how template-engine errors are
 * turned into them. format_jinja_diagnostic writes a "file:line:column: error:" header, then a
 * numbered gutter with the source line, then a caret row and any suggestion. Each part after the
 * header appears only when its data is present. source_line_at, provider_scope_diagnostic and
 * include_refused_suggestion supply the line and suggestion text. jinja_error_to_diagnostic
 * chooses the kind from the error category and sometimes from the detail text. It keeps an
 * expression and columns only where the span's bytes really appear in the source line.
 */
#include "core/jinja/diagnostic.h"

#include <gtest/gtest.h>

#include "core/template_engine/template_engine.h"

namespace zemlor::jinja {
namespace {

// Columns are 1-based. The caret row reuses the gutter's width, so with column 6 there are five
// pad spaces after "| ", and end_column - column = 3 carets.
TEST(JinjaDiagnosticText, HeaderGutterCaretsAndSuggestion) {
  JinjaDiagnostic d;
  d.message = "undefined value";
  d.source_line = "  {{ abc";
  d.expression = "abc";
  d.line = 12;
  d.column = 6;
  d.end_column = 9;
  EXPECT_EQ(format_jinja_diagnostic(d, "Zemlor.yaml"),
            "Zemlor.yaml:12:6: error: undefined value\n"
            "  12 |   {{ abc\n"
            "     |      ^^^");
  // A suggestion adds one more line, "  suggestion: ...", after the caret row.
  d.suggestion = "fix it";
  EXPECT_EQ(format_jinja_diagnostic(d, "f"),
            "f:12:6: error: undefined value\n  12 |   {{ abc\n     |      ^^^\n  suggestion: fix it");
}

TEST(JinjaDiagnosticText, EdgeForms) {
  JinjaDiagnostic d;
  d.message = "m";
  // Line and column default to 0; with no source line, the header stands alone.
  EXPECT_EQ(format_jinja_diagnostic(d, ""), ":0:0: error: m");  // no source line
  d.source_line = "x";
  // With a source line but column 0, the gutter line is shown without a caret row.
  EXPECT_EQ(format_jinja_diagnostic(d, "f"), "f:0:0: error: m\n  0 | x");  // no column
  // A multi-byte character before the column is one caret space; an empty
  // expression still gets one caret.
  d.source_line = "\xC3\xA9{{ y }}";
  d.line = 3;
  d.column = 6;
  // Byte column 6 points at y: é (2 bytes), "{{" and a space come before it and give four pad
  // spaces.
  EXPECT_EQ(format_jinja_diagnostic(d, "f"), "f:3:6: error: m\n  3 | \xC3\xA9{{ y }}\n    |     ^");
  // A column inside a character counts bytes.
  d.column = 2;
  d.expression = "\xC3\xA9";
  EXPECT_EQ(format_jinja_diagnostic(d, "f"), "f:3:2: error: m\n  3 | \xC3\xA9{{ y }}\n    |  ^");
}

TEST(JinjaDiagnosticText, SourceLineLookup) {
  const std::string_view text = "one\r\ntwo\nthree\n";
  EXPECT_EQ(source_line_at(text, 0), "one");
  EXPECT_EQ(source_line_at(text, 1), "one");
  EXPECT_EQ(source_line_at(text, 2), "two");
  EXPECT_EQ(source_line_at(text, 3), "three");
  EXPECT_EQ(source_line_at(text, 4), "");
  // Only "\r\n" is trimmed, so a lone "\r" with no newline after it stays in the line.
  EXPECT_EQ(source_line_at("a\r", 1), "a\r");
  EXPECT_EQ(source_line_at("", 1), "");
}

TEST(JinjaDiagnosticText, ProviderScopeDiagnostics) {
  JinjaDiagnostic d =
      provider_scope_diagnostic("a\n\tb\n", {ProviderScopeFault::TabInIndentation, 2});
  EXPECT_EQ(d.kind, JinjaDiagnosticKind::ProviderScope);
  EXPECT_EQ(kind_key_text(d.kind), "provider_scope");
  EXPECT_EQ(d.source_line, "\tb");
  EXPECT_EQ(d.line, 2u);
  EXPECT_EQ(d.column, 0u);
  EXPECT_TRUE(d.expression.empty());
  EXPECT_TRUE(d.message.starts_with("line 2: tab in indentation inside a provider-templated"));
  ASSERT_TRUE(d.suggestion);
  EXPECT_TRUE(d.suggestion->starts_with("provider-templated block scalars are left unrendered"));
  // The message always starts "line N: " with the fault's line number, here 9.
  EXPECT_EQ(provider_scope_diagnostic("x", {ProviderScopeFault::MarkerNamesNoRegion, 9}).message,
            "line 9: internal error \xE2\x80\x94 a provider-scope marker names no region");
}

TEST(JinjaDiagnosticText, IncludeRefusalSuggestions) {
  EXPECT_FALSE(include_refused_suggestion("[absolute]"));
  EXPECT_FALSE(include_refused_suggestion("include refused: x"));
  // The bracketed tag right after "include refused " picks the suggestion; the first two calls
  // show that there is no suggestion without both the prefix and a known tag.
  EXPECT_EQ(*include_refused_suggestion("include refused [too large]: big.txt"),
            "the file is over 1 MiB, the most an include inlines; keep large data beside the stack "
            "and read it at deploy time with fn::readFile, or split it");
  // The first tag of the fixed order wins, wherever it stands.
  EXPECT_EQ(*include_refused_suggestion("include refused [binary]: [escape]"),
            include_refused_suggestion("include refused [escape]: a"));
}

}  // namespace
}  // namespace zemlor::jinja

namespace zemlor::jinja {
namespace {

using template_engine::Error;
using template_engine::ErrorCategory;
using template_engine::Span;

// Builds an engine error with only the fields these tests vary.
Error engine_error(ErrorCategory category, std::optional<std::string> detail, uint32_t line,
                   std::optional<Span> span) {
  Error e(category);
  e.detail = std::move(detail);
  e.line = line;
  e.span = span;
  return e;
}

TEST(JinjaEngineDiagnostic, KindsAndSuggestionsByCategoryAndDetail) {
  struct Case {
    ErrorCategory category;
    std::optional<std::string> detail;
    JinjaDiagnosticKind kind;
    bool has_suggestion;
  };
  // IncludeNotRendered maps by its detail: a refusal becomes TemplateNotFound, with a suggestion
  // only when tagged, and any other detail counts as syntax.
  const Case cases[] = {
      {ErrorCategory::TooManyArguments, "readFile: path 'x' escapes project directory",
       JinjaDiagnosticKind::JinjaFilterError, true},
      {ErrorCategory::InvalidOperation, std::nullopt, JinjaDiagnosticKind::JinjaFilterError, true},
      {ErrorCategory::SyntaxError, "bad", JinjaDiagnosticKind::JinjaSyntax, true},
      {ErrorCategory::TemplateNotFound, std::nullopt, JinjaDiagnosticKind::JinjaTemplateNotFound, true},
      {ErrorCategory::UndefinedValue, std::nullopt, JinjaDiagnosticKind::JinjaUndefinedVariable, true},
      {ErrorCategory::IncludeNotRendered, "include refused [too large]: a",
       JinjaDiagnosticKind::JinjaTemplateNotFound, true},
      {ErrorCategory::IncludeNotRendered, "include refused: a", JinjaDiagnosticKind::JinjaTemplateNotFound,
       false},
      {ErrorCategory::IncludeNotRendered, "other", JinjaDiagnosticKind::JinjaSyntax, false},
      {ErrorCategory::UnknownFilter, std::nullopt, JinjaDiagnosticKind::JinjaSyntax, false},
      {ErrorCategory::UnknownMethod, std::nullopt, JinjaDiagnosticKind::JinjaSyntax, false},
  };
  for (const Case& c : cases) {
    JinjaDiagnostic d = jinja_error_to_diagnostic("x", "x", engine_error(c.category, c.detail, 1, {}));
    EXPECT_EQ(d.kind, c.kind) << static_cast<int>(c.category);
    EXPECT_EQ(d.suggestion.has_value(), c.has_suggestion) << static_cast<int>(c.category);
    // With no detail, the message falls back to the category's description.
    EXPECT_EQ(d.message, c.detail ? *c.detail : std::string(template_engine::category_description(c.category)));
  }
}

TEST(JinjaEngineDiagnostic, ExpressionOnlyWhereTheSourceHoldsTheSpan) {
  const std::string source = "a: 1\nb: {{ name }}\n";
  JinjaDiagnostic d = jinja_error_to_diagnostic(
      source, source, engine_error(ErrorCategory::UndefinedValue, std::nullopt, 2, Span{11, 15}));
  EXPECT_EQ(d.source_line, "b: {{ name }}");
  EXPECT_EQ(d.expression, "name");
  EXPECT_EQ(d.column, 7u);
  EXPECT_EQ(d.end_column, 11u);

  // A span over two lines, outside the text, empty, or inside a character.
  for (Span span : {Span{3, 12}, Span{11, 99}, Span{11, 11}}) {
    d = jinja_error_to_diagnostic(source, source,
                                  engine_error(ErrorCategory::UndefinedValue, std::nullopt, 2, span));
    EXPECT_TRUE(d.expression.empty());
    EXPECT_EQ(d.column, 0u);
    EXPECT_EQ(d.end_column, 0u);
  }
  const std::string accented = "\xC3\xA9{{ x }}";
  d = jinja_error_to_diagnostic(accented, accented,
                                engine_error(ErrorCategory::UndefinedValue, std::nullopt, 1, Span{1, 6}));
  EXPECT_EQ(d.column, 0u);

  // The engine text differs from the source where a region was masked: the
  // span's bytes are looked for at the same place of the source line.
  const std::string engine_text = "a: 1\nc: {{ name }}\n";
  d = jinja_error_to_diagnostic(source, engine_text,
                                engine_error(ErrorCategory::UndefinedValue, std::nullopt, 2, Span{11, 15}));
  EXPECT_EQ(d.expression, "name");
  d = jinja_error_to_diagnostic(source, "zz: {{ name }}",
                                engine_error(ErrorCategory::UndefinedValue, std::nullopt, 1, Span{7, 11}));
  EXPECT_TRUE(d.expression.empty());

  // Line 0 is shown against the first line.
  d = jinja_error_to_diagnostic(source, source, engine_error(ErrorCategory::SyntaxError, "s", 0, {}));
  EXPECT_EQ(d.source_line, "a: 1");
  EXPECT_EQ(d.line, 0u);
}

}  // namespace
}  // namespace zemlor::jinja
