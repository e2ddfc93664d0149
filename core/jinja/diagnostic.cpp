/*
 * Builds the diagnostic record for provider-scope faults, picks the suggestion for a refused
 * include, and prints any record as a compiler-style error line with its source line and a caret
 * line. provider_scope_diagnostic joins a fixed fault text with the line found by source_line_at.
 * format_jinja_diagnostic only reads a finished record. It counts UTF-8 code points rather than
 * bytes, so carets sit under characters. The record's views slice the caller's source, so the
 * source must stay alive while the record is used.
 */
#include "core/jinja/diagnostic.h"

namespace zemlor::jinja {

namespace {

constexpr std::string_view kProviderScopeSuggestion =
    "provider-templated block scalars are left unrendered; move the SQL to a file and load it "
    "with fn::readFile if this cannot be fixed";

// Each fault has one fixed sentence, which follows the "line N: " prefix.
std::string_view provider_scope_text(ProviderScopeFault kind) {
  switch (kind) {
    case ProviderScopeFault::TabInIndentation:
      return "tab in indentation inside a provider-templated resource; YAML forbids tabs as "
             "indentation, so the extent of the block scalar below it cannot be determined "
             "\xE2\x80\x94 use spaces";
    case ProviderScopeFault::IndicatorMismatch:
      return "the block scalar's indentation indicator does not match its content; remove the "
             "indicator and let YAML infer it";
    case ProviderScopeFault::MovedByWhitespaceControl:
      return "a provider-templated block was moved by Jinja whitespace control; remove the `-` "
             "from the surrounding tag";
    case ProviderScopeFault::MarkerNamesNoRegion:
      return "internal error \xE2\x80\x94 a provider-scope marker names no region";
  }
  // Reached only for a value outside the enumerators; the message then ends right after "line N:
  // ".
  return {};
}

struct RefusalTag {
  std::string_view tag;
  std::string_view suggestion;
};

// Searched in this order, so when a detail holds several tags, the earliest entry here wins.
constexpr RefusalTag kRefusalTags[] = {
    {"[absolute]", "use a path relative to the stack directory or the render root"},
    {"[escape]",
     "the file resolves outside both the stack directory and the render root, so it is not "
     "served; move it inside the tree the render root contains"},
    {"[binary]",
     "an include inlines text, and this file is not UTF-8; keep the value as text, or read the "
     "file at deploy time with fn::readFile"},
    {"[too large]",
     "the file is over 1 MiB, the most an include inlines; keep large data beside the stack and "
     "read it at deploy time with fn::readFile, or split it"},
};

// A UTF-8 continuation byte has the bit pattern 10xxxxxx. Skipping those counts code points: "é"
// is two bytes and counts as one.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t count_chars(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if (!is_continuation(c)) ++n;
  return n;
}

}  // namespace

std::string_view kind_key_text(JinjaDiagnosticKind kind) {
  switch (kind) {
    case JinjaDiagnosticKind::JinjaSyntax: return "jinja_syntax";
    case JinjaDiagnosticKind::JinjaUndefinedVariable: return "jinja_undefined_variable";
    case JinjaDiagnosticKind::JinjaFilterError: return "jinja_filter_error";
    case JinjaDiagnosticKind::JinjaTypeError: return "jinja_type_error";
    case JinjaDiagnosticKind::JinjaTemplateNotFound: return "jinja_template_not_found";
    case JinjaDiagnosticKind::YamlSyntax: return "yaml_syntax";
    case JinjaDiagnosticKind::YamlIndentation: return "yaml_indentation";
    case JinjaDiagnosticKind::YamlDuplicateKey: return "yaml_duplicate_key";
    case JinjaDiagnosticKind::ProviderScope: return "provider_scope";
  }
  // Reached only for a value outside the enumerators.
  return "jinja_syntax";
}

std::string_view source_line_at(std::string_view text, uint32_t line) {
  uint32_t wanted = line == 0 ? 1 : line;
  size_t start = 0;
  // Skips wanted-1 newlines; if the text runs out first, the line does not exist.
  for (uint32_t n = 1; n < wanted; ++n) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  if (start >= text.size()) return {};
  size_t nl = text.find('\n', start);
  std::string_view found = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
  // A "\r" is stripped only before a newline; a final line without one keeps its "\r".
  if (nl != std::string_view::npos && found.ends_with('\r')) found.remove_suffix(1);
  return found;
}

// Column stays 0, so the formatter prints no caret line for this kind.
JinjaDiagnostic provider_scope_diagnostic(std::string_view source, ProviderScopeError error) {
  JinjaDiagnostic d;
  d.message = "line " + std::to_string(error.line) + ": ";
  d.message += provider_scope_text(error.kind);
  d.source_line = source_line_at(source, error.line);
  d.suggestion = kProviderScopeSuggestion;
  d.line = error.line;
  d.kind = JinjaDiagnosticKind::ProviderScope;
  return d;
}

std::optional<std::string_view> include_refused_suggestion(std::string_view detail) {
  // Only a detail with this prefix qualifies, even if it holds a tag.
  if (!detail.starts_with("include refused")) return std::nullopt;
  for (const RefusalTag& t : kRefusalTags)
    if (detail.find(t.tag) != std::string_view::npos) return t.suggestion;
  return std::nullopt;
}

std::string format_jinja_diagnostic(const JinjaDiagnostic& d, std::string_view file_name) {
  std::string out;
  out += file_name;
  out += ':' + std::to_string(d.line) + ':' + std::to_string(d.column) + ": error: ";
  out += d.message;
  if (!d.source_line.empty()) {
    std::string gutter = "  " + std::to_string(d.line) + " | ";
    out += '\n';
    out += gutter;
    out += d.source_line;
    // A column of 0 means no place is known, so the caret line is left out.
    if (d.column != 0) {
      size_t before = d.column - 1;
      const std::string_view line = d.source_line;
      // Falls back to the byte offset when the column lands inside a multibyte sequence or past
      // the line's end. On a boundary it counts characters instead: for "é x" at column 4, before
      // is 3 and there are 2 spaces.
      size_t spaces = before;
      if (before == line.size() || (before < line.size() && !is_continuation(line[before])))
        spaces = count_chars(line.substr(0, before));
      // At least one caret, so an empty expression still marks its column.
      size_t carets = std::max<size_t>(count_chars(d.expression), 1);
      out += '\n';
      // Two fewer spaces than the gutter, then "| ", puts this bar under the gutter's bar.
      out.append(gutter.size() - 2, ' ');
      out += "| ";
      out.append(spaces, ' ');
      out.append(carets, '^');
    }
  }
  if (d.suggestion) {
    out += "\n  suggestion: ";
    out += *d.suggestion;
  }
  return out;
}

}  // namespace zemlor::jinja
