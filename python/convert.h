// Conversions between the core's records and plain Python objects. All of
// them run with the interpreter lock held and build new objects.
#pragma once

#include "core/diag/diagnostic.h"
#include "core/eval/value.h"
#include "core/json/value.h"
#include "core/project/road.h"
#include "python/frame.h"

namespace native {

// One dict per diagnostic, keys `message`, `detail`, `is_error`, `severity`.
Ref diagnostic_to_py(const zemlor::diag::Diagnostic& d);
Ref diagnostics_to_py(const zemlor::diag::Diagnostics& list);

}  // namespace native

// ---- evaluation values ---------------------------------------------------------
// Python objects to EvalValue and back, for the evaluation functions.

namespace native {

// A Python object as an EvalValue, tested in this order: None, bool (exact
// type), int (the signed 64-bit range, else OverflowError; then the nearest
// double), float, str, list, dict; anything else becomes the text of its
// str(). Each open list or dict counts against the interpreter's recursion
// limit, so cycles and extreme depth raise RecursionError; the conversion
// itself needs no C stack per level. Failures throw PyErrorSet with the
// interpreter's error.
zemlor::eval::EvalValue py_to_value(PyObject* o);

// An EvalValue as a new Python object: numbers as int when integral and
// below 2^63 in magnitude, else float; a secret as {"__secret": True,
// "value": ...}; resource, asset, archive and unknown as None. Built without
// recursion, so any depth converts.
Ref value_to_py(const zemlor::eval::EvalValue& value);

// A number as int when it is integral and below 2^63 in magnitude, else as
// float (so 5.0 gives 5, -0.0 gives 0, 1e19 and the non-finite values float).
Ref number_to_py(double x);

// Raises RuntimeError with the interpreter's wording for a dict that changed
// while it was walked, and throws PyErrorSet.
[[noreturn]] void raise_dict_changed(bool size_changed);

// Calls visit(key, value) for each item of a dict in iteration order, with
// strong references held for the call. A change of the dict during the walk
// (only possible through code the visit runs) raises RuntimeError:
// "dictionary changed size during iteration" or "dictionary keys changed
// during iteration".
template <class Visit>
void for_each_dict_item(PyObject* dict, Visit&& visit) {
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  Py_ssize_t pos = 0;
  Py_ssize_t seen = 0;
  PyObject* k = nullptr;
  PyObject* v = nullptr;
  while (PyDict_Next(dict, &pos, &k, &v)) {
    if (++seen > size) raise_dict_changed(false);
    Ref key = Ref::borrow(k);
    Ref value = Ref::borrow(v);
    visit(key.get(), value.get());
    if (PyDict_GET_SIZE(dict) != size) raise_dict_changed(true);
  }
}

}  // namespace native

// ---- JSON values -------------------------------------------------------------

namespace native {

// A JSON value tree as plain Python objects: null None, booleans, integers
// as int (unsigned ones up to 2^64 - 1), floats as float (1.0 stays a
// float), strings, lists; objects become dicts with their keys in ascending
// byte order, the later value winning for a key given twice.
Ref json_to_py(const zemlor::json::Value& value);

}  // namespace native

// ---- project roads -------------------------------------------------------------

namespace native {

// The value of a project road, or its failure raised as ValueError.
template <class T>
T loaded_or_raise(zemlor::project::Outcome<T, zemlor::project::LoadFailure> outcome) {
  if (!outcome.ok()) raise_value_error(outcome.error.message);
  return std::move(*outcome.value);
}

}  // namespace native
