// Diagnostics as values. The layer answers what went wrong in a template,
// a project, a type or a graph, and offers the `Diagnostic` list that
// producers append to, its rendering, the cap on how many one call returns,
// and `Bound`, the budget of work that announces itself with one warning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Diagnostics: faults in templates, projects, types and graphs are values.
// Producers append to a list their caller hands them; only the Python frame
// decides when a list becomes a raised error.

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

// An amount of work or text that one build may spend, with the warning that
// announces the bound. It lives beside the diagnostics rather than in the
// ground because reaching it is itself a finding: the first refusal appends
// its warning to the caller's list, so every producer that bounds what a
// short input can multiply (the resource graph, the lineage) says so in the
// same way.

namespace zemlor::diag {

// Once a request is refused every later one is too, so what is left out is
// everything past one point.
class Bound {
 public:
  Bound(size_t limit, std::string message, std::string detail)
      : limit_(limit), left_(limit), message_(std::move(message)), detail_(std::move(detail)) {}
  // The bound whose warning reads "{what} exceeds {limit} {past}": what is
  // counted, then the unit it is counted in and what the build does past it.
  static Bound exceeding(size_t limit, std::string_view what, std::string_view past,
                         std::string detail);

  // Spends n when it fits and says whether it did; the first refusal appends
  // the bound's warning.
  bool spend(size_t n, Diagnostics& diags);
  bool reached() const { return reached_; }
  size_t spent() const { return limit_ - left_; }
  size_t limit() const { return limit_; }

 private:
  size_t limit_;
  size_t left_;
  bool reached_ = false;
  std::string message_;
  std::string detail_;
};

}  // namespace zemlor::diag
