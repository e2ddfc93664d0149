/*
 * Turns core diagnostics into Python dicts and gathers them into a list that is sized first and
 * filled by index. When interruptions are given, each diagnostic counts as one step.
 */
#include "python/diagnostics.h"

namespace native {

Ref diagnostic_to_py(const zemlor::diag::Diagnostic& d) {
  Ref dict = new_dict();
  dict_set(dict.get(), "message", new_str(d.message));
  dict_set(dict.get(), "detail", new_str(d.detail));
  dict_set(dict.get(), "is_error", new_bool(d.is_error()));
  // `severity` is derived from is_error alone, so it is only ever "error" or "warning".
  dict_set(dict.get(), "severity", new_str(d.is_error() ? "error" : "warning"));
  return dict;
}

Ref diagnostics_to_py(const zemlor::diag::Diagnostics& list, ResultInterrupts* interrupts) {
  Ref out = new_list(static_cast<Py_ssize_t>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) {
    if (interrupts) interrupts->step();
    list_fill(out.get(), static_cast<Py_ssize_t>(i), diagnostic_to_py(list[i]));
  }
  return out;
}

}  // namespace native
