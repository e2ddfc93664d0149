// The conversion of a template engine error into a JinjaDiagnostic: the kind
// and suggestion chosen by the error's category and detail, the source line
// by its line number, and the expression by its span.
#include "core/jinja/diagnostic.h"
#include "core/template_engine/template_engine.h"

namespace zemlor::jinja {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The end of the text counts as a boundary; a position past the end does not.
bool is_boundary(std::string_view text, size_t pos) {
  return pos == text.size() || (pos < text.size() && !is_continuation(text[pos]));
}

using template_engine::ErrorCategory;

struct KindAndSuggestion {
  JinjaDiagnosticKind kind;
  std::optional<std::string_view> suggestion;
};

KindAndSuggestion classify(const template_engine::Error& error) {
  std::string_view detail = error.detail ? std::string_view(*error.detail) : std::string_view{};
  // Checked before the category, so a readFile failure of any category becomes a filter error with
  // the path suggestion.
  if (detail.find("readFile:") != std::string_view::npos)
    return {JinjaDiagnosticKind::JinjaFilterError,
            "Check the file path. Relative paths are resolved from the project directory."};
  switch (error.category) {
    case ErrorCategory::InvalidOperation:
      return {JinjaDiagnosticKind::JinjaFilterError, "Check filter arguments and types"};
    case ErrorCategory::SyntaxError:
      return {JinjaDiagnosticKind::JinjaSyntax,
              "Check Jinja syntax: {{ var }}, {% block %}, {# comment #}"};
    case ErrorCategory::TemplateNotFound:
      return {JinjaDiagnosticKind::JinjaTemplateNotFound,
              "the include was looked for relative to the stack directory and the render root; "
              "check the path, and that the file is in the tree"};
    case ErrorCategory::UndefinedValue:
      return {JinjaDiagnosticKind::JinjaUndefinedVariable,
              "Check variable name. Available context: config.*, zemlor_*, env.*"};
    case ErrorCategory::IncludeNotRendered:
      // The suggestion may still be none if no known tag is in the detail.
      if (detail.starts_with("include refused"))
        return {JinjaDiagnosticKind::JinjaTemplateNotFound, include_refused_suggestion(detail)};
      break;
    default:
      break;
  }
  // Any other category, and an IncludeNotRendered without the refusal prefix, falls back to syntax
  // with no suggestion.
  return {JinjaDiagnosticKind::JinjaSyntax, std::nullopt};
}

// The expression and its columns, when the error's span (in the engine
// text) lies on one line and the source line holds the same bytes there.
void place_expression(JinjaDiagnostic& d, std::string_view engine_text,
                      const template_engine::Error& error) {
  if (!error.span) return;
  const size_t start = error.span->start;
  const size_t end = error.span->end;
  // An empty, reversed or out-of-range span leaves the column at 0, so no caret line is printed.
  if (start >= end || end > engine_text.size()) return;
  if (!is_boundary(engine_text, start) || !is_boundary(engine_text, end)) return;
  if (engine_text.substr(start, end - start).find('\n') != std::string_view::npos) return;
  // The search starts one byte before the span, so it finds the newline that ends the previous
  // line. For "ab\n{{ x }}" with span 3..10, it finds 2, so u is 0, t is 7, column is 1 and
  // end_column is 8.
  size_t line_start = engine_text.rfind('\n', start == 0 ? 0 : start - 1);
  line_start = line_start == std::string_view::npos || start == 0 ? 0 : line_start + 1;
  const size_t u = start - line_start;
  const size_t t = end - line_start;
  const std::string_view line = d.source_line;
  // The source line can differ from the engine text, for example in a masked copy. The bytes are
  // compared at the same offsets, and any difference leaves no expression.
  if (line.size() < t || !is_boundary(line, u) || !is_boundary(line, t)) return;
  if (line.substr(u, t - u) != engine_text.substr(start, end - start)) return;
  d.expression = line.substr(u, t - u);
  d.column = to_u32(u + 1);
  d.end_column = to_u32(t + 1);
}

}  // namespace

JinjaDiagnostic jinja_error_to_diagnostic(std::string_view source, std::string_view engine_text,
                                          const template_engine::Error& error) {
  JinjaDiagnostic d;
  d.line = error.line;
  // Must be set before place_expression, which slices d.source_line and checks its bytes.
  d.source_line = source_line_at(source, error.line);
  d.message = error.message();
  KindAndSuggestion ks = classify(error);
  d.kind = ks.kind;
  d.suggestion = ks.suggestion;
  // Runs last; when it rejects the span, the record keeps column 0 and an empty expression.
  place_expression(d, engine_text, error);
  return d;
}

}  // namespace zemlor::jinja
