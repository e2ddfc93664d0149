// The one record a failed Jinja preprocessing hands back instead of the
// rendered text: what kind of fault, where it is in the source, the source
// line and the offending expression, and a fixed suggestion for most kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemlor::template_engine {
struct Error;
}

namespace zemlor::jinja {

enum class JinjaDiagnosticKind : uint8_t {
  JinjaSyntax = 0,
  JinjaUndefinedVariable = 1,
  JinjaFilterError = 2,
  JinjaTypeError = 3,
  JinjaTemplateNotFound = 4,
  YamlSyntax = 5,
  YamlIndentation = 6,
  YamlDuplicateKey = 7,
  ProviderScope = 8,
};

// "jinja_syntax", "jinja_undefined_variable", ... "provider_scope".
std::string_view kind_key_text(JinjaDiagnosticKind kind);

struct JinjaDiagnostic {
  std::string message;
  // Slices of the text handed to the preprocessing; the record does not
  // outlive that text.
  std::string_view source_line;
  std::string_view expression;
  std::optional<std::string_view> suggestion;  // one of the fixed texts
  uint32_t line = 0;        // 1-based; 0 when the fault has no line
  uint32_t column = 0;      // 1-based byte column of `expression` in `source_line`
  uint32_t end_column = 0;  // column + expression length; 0 without an expression
  JinjaDiagnosticKind kind = JinjaDiagnosticKind::JinjaSyntax;
};

// A fault of a provider-templated region.
enum class ProviderScopeFault : uint8_t {
  TabInIndentation = 0,
  IndicatorMismatch = 1,
  MovedByWhitespaceControl = 2,
  MarkerNamesNoRegion = 3,
};

struct ProviderScopeError {
  ProviderScopeFault kind;
  uint32_t line;  // 1-based
};

// The n-th line of a text split at "\n" (a "\r" before the "\n" excluded);
// 0 and 1 both give the first line, a number past the last line gives "".
std::string_view source_line_at(std::string_view text, uint32_t line);

// An engine error as a diagnostic. `source` is the text the caller was
// given, `engine_text` the text the engine compiled (the masked copy, or the
// same text); the line is looked up in `source`, the expression only given
// when the source line holds the span's bytes at the same place.
JinjaDiagnostic jinja_error_to_diagnostic(std::string_view source, std::string_view engine_text,
                                          const template_engine::Error& error);

JinjaDiagnostic provider_scope_diagnostic(std::string_view source, ProviderScopeError error);

// The suggestion for an "include refused [tag]: name" detail, chosen by the
// first tag it holds; none for any other detail.
std::optional<std::string_view> include_refused_suggestion(std::string_view detail);

// "{file}:{line}:{column}: error: {message}", then the source line under a
// gutter with a caret line below it, then the suggestion; no final newline.
std::string format_jinja_diagnostic(const JinjaDiagnostic& diagnostic, std::string_view file_name);

// Saturating conversion of a line or column count to the record's width.
inline uint32_t to_u32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

}  // namespace zemlor::jinja
