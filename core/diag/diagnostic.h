// Diagnostics: faults in templates, projects, types and graphs are values.
// Producers append to a list their caller hands them; only the Python frame
// decides when a list becomes a raised error.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zemlor::diag {

enum class Severity : uint8_t { Warning = 0, Error = 1 };

struct Diagnostic {
  std::string message;
  std::string detail;  // empty when there is none
  Severity severity = Severity::Error;

  static Diagnostic error(std::string message, std::string detail = {}) {
    return Diagnostic{std::move(message), std::move(detail), Severity::Error};
  }
  static Diagnostic warning(std::string message, std::string detail = {}) {
    return Diagnostic{std::move(message), std::move(detail), Severity::Warning};
  }
  bool is_error() const { return severity == Severity::Error; }
};

using Diagnostics = std::vector<Diagnostic>;

// "{severity}: {message}" or "{severity}: {message}; {detail}", no newline.
void format_diagnostic(const Diagnostic& d, std::string& out);

// Warnings first (stable within a severity), one line each, every line ending
// in a newline. The list itself is not reordered.
void format_diagnostics(const Diagnostics& list, std::string& out);
std::string format_diagnostics(const Diagnostics& list);

bool has_errors(const Diagnostics& list);

}  // namespace zemlor::diag
