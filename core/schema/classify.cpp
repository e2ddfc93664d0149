/*
 * Sorts diagnostics into categories by matching fixed phrases against the lower-cased message,
 * then pulls names out of the original message for the categories that carry them: a cycle's path,
 * a quoted bad name, or a did-you-mean target. Each diagnostic is consumed, and its message and
 * detail are moved into the result after the extractions have read them.
 */
#include "core/schema/classify.h"

#include <initializer_list>

#include "core/text/text.h"
#include "core/unicode/unicode.h"

namespace zemlor::schema {

namespace {

using Category = DiagnosticCategory;

bool has(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (has(text, w)) return true;
  return false;
}

// The rules in order, on the lower-cased message; the first that holds wins.
Category category_of(std::string_view lower) {
  // Order decides overlaps: "'x' is not defined, did you mean 'y'" matches this rule before the
  // unknown-property one, and "runtime field required but missing" is MissingField, not
  // MissingRequired.
  if (has(lower, "circular dependency")) return Category::CircularDep;
  if (has(lower, "is not defined")) return Category::InvalidReference;
  if (has_any(lower, {"duplicate node name", "defined in both"})) return Category::DuplicateName;
  if (has(lower, "reserved name")) return Category::ReservedName;
  if (has(lower, "runtime") && has_any(lower, {"missing", "required"})) return Category::MissingField;
  if (has(lower, "type") && has_any(lower, {"mismatch", "expected"})) return Category::TypeMismatch;
  if (has_any(lower, {"jinja", "template"})) return Category::JinjaError;
  if (has_any(lower, {"syntax", "indent", "mapping"})) return Category::SyntaxError;
  if (has(lower, "config") && has_any(lower, {"missing", "undeclared"})) return Category::MissingConfig;
  if (has_any(lower, {"unknown property", "did you mean"})) return Category::UnknownProperty;
  // Only "required" together with "missing" counts here, and "required" alone stays Unknown.
  if (has(lower, "required")) return has(lower, "missing") ? Category::MissingRequired : Category::Unknown;
  return Category::Unknown;
}

ClassifiedDiagnostic classify(diag::Diagnostic&& d) {
  ClassifiedDiagnostic out;
  out.category = category_of(unicode::to_lower(d.message));
  switch (out.category) {
    case Category::CircularDep:
      out.cycle_path = cycle_path_of(d.message);
      break;
    case Category::InvalidReference:
      out.bad_ref = first_quoted_name(d.message);
      // Invalid references also take the did-you-mean target. The marker is matched
      // case-sensitively on the original message, so "Did you mean 'y'" classifies as
      // UnknownProperty but yields no best match.
      [[fallthrough]];
    case Category::UnknownProperty:
      out.best_match = did_you_mean_target(d.message);
      if (out.best_match) out.suggestions.push_back(*out.best_match);
      break;
    case Category::DuplicateName:
      out.bad_ref = first_quoted_name(d.message);
      break;
    default:
      break;
  }
  // Moved only after the switch, since every extraction reads d.message.
  out.message = std::move(d.message);
  out.detail = std::move(d.detail);
  return out;
}

}  // namespace

std::string_view category_key(DiagnosticCategory category) {
  static constexpr std::string_view kKeys[] = {
      "missing_field",     "type_mismatch", "syntax_error",     "jinja_error",   "missing_config",
      "invalid_reference", "circular_dep",  "invalid_resource", "duplicate_name", "reserved_name",
      "unknown_property",  "missing_required", "unknown"};
  // Indexed by the enumerator's value, so the 13 keys must stay in the enum's declaration order.
  return kKeys[static_cast<size_t>(category)];
}

std::vector<ClassifiedDiagnostic> classify_diagnostics(diag::Diagnostics diagnostics) {
  std::vector<ClassifiedDiagnostic> out;
  out.reserve(diagnostics.size());
  for (diag::Diagnostic& d : diagnostics) out.push_back(classify(std::move(d)));
  return out;
}

std::optional<std::string> first_quoted_name(std::string_view message) {
  // Example: "a '' b 'c'" skips the empty pair at offsets 2 and 3 and returns "c"; "name 'abc"
  // returns the cut-off "abc", and a lone trailing quote gives none.
  for (size_t open = message.find('\''); open != std::string_view::npos;) {
    size_t close = message.find('\'', open + 1);
    if (close == std::string_view::npos) {
      std::string_view rest = message.substr(open + 1);
      if (rest.empty()) return std::nullopt;
      return std::string(rest);
    }
    if (close > open + 1) return std::string(message.substr(open + 1, close - open - 1));
    open = message.find('\'', close + 1);  // an empty pair is skipped
  }
  return std::nullopt;
}

std::optional<std::string> did_you_mean_target(std::string_view message) {
  constexpr std::string_view kMarker = "did you mean '";
  size_t at = message.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = message.substr(at + kMarker.size());
  size_t close = rest.find('\'');
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, close));
}

std::vector<std::string> cycle_path_of(std::string_view message) {
  std::vector<std::string> path;
  // Example: "circular dependency: a (f.yaml) -> b -> a" gives a, b, a; only the first colon
  // counts, so an earlier colon in the message moves where splitting starts.
  size_t colon = message.find(':');
  if (colon == std::string_view::npos) return path;
  constexpr std::string_view kArrow = " -> ";
  std::string_view rest = text::trim(message.substr(colon + 1));
  for (;;) {
    size_t arrow = rest.find(kArrow);
    std::string_view piece = rest.substr(0, arrow);
    path.emplace_back(text::trim(piece.substr(0, piece.find(" ("))));
    if (arrow == std::string_view::npos) return path;
    rest.remove_prefix(arrow + kArrow.size());
  }
}

}  // namespace zemlor::schema
