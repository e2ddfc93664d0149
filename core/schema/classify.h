// Classification of diagnostics: what kind of fault each one is, chosen by
// the words of its message, and the names it concerns, pulled out of the
// message so that tools need not parse texts themselves.
//
// The rules rely on the wording of the producers' messages (the dependency
// graph, project loading and merging, the type checks); the detail is never
// read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diag/diag.h"

namespace zemlor::schema {

enum class DiagnosticCategory : uint8_t {
  MissingField,
  TypeMismatch,
  SyntaxError,
  JinjaError,
  MissingConfig,
  InvalidReference,
  CircularDep,
  InvalidResource,  // never chosen by the rules
  DuplicateName,
  ReservedName,
  UnknownProperty,
  MissingRequired,
  Unknown,
};

// "missing_field", "type_mismatch", ..., "unknown": the category's key text.
std::string_view category_key(DiagnosticCategory category);

struct ClassifiedDiagnostic {
  DiagnosticCategory category = DiagnosticCategory::Unknown;
  std::string message;
  std::string detail;
  // The best match alone, for invalid references and unknown properties
  // that have one; else empty.
  std::vector<std::string> suggestions;
  std::optional<std::string> bad_ref;     // invalid references and duplicate names
  std::optional<std::string> best_match;  // invalid references and unknown properties
  std::optional<std::vector<std::string>> cycle_path;  // present exactly for cycles
};

// One record per diagnostic, in order; the severity is not carried over.
std::vector<ClassifiedDiagnostic> classify_diagnostics(diag::Diagnostics diagnostics);

// ---- extractions, on the message as written ----------------------------------------

// The first non-empty run between single quotes (a run cut off by the end of
// the message counts).
std::optional<std::string> first_quoted_name(std::string_view message);
// The text after the first "did you mean '" up to the next single quote.
std::optional<std::string> did_you_mean_target(std::string_view message);
// The names of "...: a (file) -> b -> a": the pieces after the first ':',
// each without its " (...)" and trimmed. Empty without a ':'.
std::vector<std::string> cycle_path_of(std::string_view message);

}  // namespace zemlor::schema
