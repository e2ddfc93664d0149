// Diagnostics: faults in templates, projects, types and graphs are values.
// Producers append to a list their caller hands them; only the Python frame
// decides when a list becomes a raised error.
#pragma once

#include <cstddef>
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

// ---- the number of diagnostics one call returns ---------------------------------
// A short input can make a finding recur without end (a component bomb makes
// a hundred thousand duplicate ids); a person or a tool acts on the first
// thousand just as well.

inline constexpr size_t kMaxDiagnostics = 1000;

// Whether a producer that may recur without end should still add to the
// list; one that should not counts what it leaves out for cap_diagnostics.
inline bool has_room(const Diagnostics& list, size_t limit = kMaxDiagnostics) {
  return list.size() < limit;
}

// Keeps the list within `limit` entries: when the list and the `omitted`
// diagnostics its producers already left out are more than that, the first
// limit - 1 stay and a last warning says how many were left out.
void cap_diagnostics(Diagnostics& list, size_t omitted = 0, size_t limit = kMaxDiagnostics);

// A warning that announces a bound once per call, however often the bound
// is met: the first occurrence is added to the list, and finish() appends the
// number of the later ones to its detail, " (N more times)".
class RepeatedWarning {
 public:
  // Adds make() the first time; only counts after that.
  template <class Make>
  void note(Diagnostics& list, Make&& make) {
    if (count_++ > 0) return;
    index_ = list.size();
    list.push_back(make());
  }
  size_t count() const { return count_; }
  // Once the list is complete and before it is capped.
  void finish(Diagnostics& list) const;

 private:
  size_t count_ = 0;
  size_t index_ = 0;
};

}  // namespace zemlor::diag
