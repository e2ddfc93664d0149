/*
 * Renders diagnostics as "error: message; detail" lines with warnings listed before errors, tells
 * whether a list holds an error, trims a long list to a limit that ends in one summary warning,
 * and appends a repeat count to a recorded warning.
 */
#include "core/diag/diag.h"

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

void cap_diagnostics(Diagnostics& list, size_t omitted, size_t limit) {
  // Example: ten entries, none omitted, limit 5: kept is 4, omitted grows to 6, and the list keeps
  // four entries plus the summary, five in all.
  if (limit == 0 || list.size() + omitted <= limit) return;
  const size_t kept = limit - 1;
  if (list.size() > kept) {
    omitted += list.size() - kept;
    list.resize(kept);
  }
  list.push_back(Diagnostic::warning(
      "diagnostics exceed " + std::to_string(limit) + "; " + std::to_string(omitted) +
          " further diagnostics omitted",
      "a call returns the first " + std::to_string(kept) + " diagnostics and this one"));
}

void RepeatedWarning::finish(Diagnostics& list) const {
  // The recorded index must still be inside the list; a count of 3 appends " (2 more times)" to
  // that entry's detail.
  if (count_ < 2 || index_ >= list.size()) return;
  const size_t more = count_ - 1;
  list[index_].detail += " (" + std::to_string(more) + (more == 1 ? " more time)" : " more times)");
}

}  // namespace zemlor::diag
