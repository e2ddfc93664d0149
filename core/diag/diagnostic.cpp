#include "core/diag/diagnostic.h"

namespace zemlor::diag {

void format_diagnostic(const Diagnostic& d, std::string& out) {
  out += d.severity == Severity::Error ? "error" : "warning";
  out += ": ";
  out += d.message;
  if (!d.detail.empty()) {
    out += "; ";
    out += d.detail;
  }
}

void format_diagnostics(const Diagnostics& list, std::string& out) {
  // Two passes over the list give the stable warnings-first order without
  // sorting or copying anything.
  for (Severity pass : {Severity::Warning, Severity::Error}) {
    for (const Diagnostic& d : list) {
      if (d.severity != pass) continue;
      format_diagnostic(d, out);
      out += '\n';
    }
  }
}

std::string format_diagnostics(const Diagnostics& list) {
  std::string out;
  format_diagnostics(list, out);
  return out;
}

bool has_errors(const Diagnostics& list) {
  for (const Diagnostic& d : list)
    if (d.is_error()) return true;
  return false;
}

}  // namespace zemlor::diag
