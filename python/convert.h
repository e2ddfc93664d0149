// Conversions between the core's records and plain Python objects. All of
// them run with the interpreter lock held and build new objects.
#pragma once

#include "core/base/base.h"
#include "core/diag/diag.h"
#include "core/eval/eval.h"
#include "core/json/json.h"
#include "core/project/project.h"
#include "core/resource_graph/resource_graph.h"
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

// The items of a dict in iteration order, for a walk that runs code between
// them (a value's str()), which may change the dict. A change of its size,
// or of its keys at the same size (keys replaced by others, moved, or gone),
// raises RuntimeError: "dictionary changed size during iteration" or
// "dictionary keys changed during iteration". The interpreter's own
// iteration tells the second only when more items come than the dict had;
// here each key met must be the one at that place when the walk began.
class DictWalk {
 public:
  // `dict` must outlive the walk.
  explicit DictWalk(PyObject* dict);
  // The next item, borrowed; false at the end.
  bool next(PyObject** key, PyObject** value);
  // After the code run for an item: raises when the size has changed.
  void check_size() const;

 private:
  PyObject* dict_;
  Ref keys_;  // a list of the keys when the walk began
  Py_ssize_t size_;
  Py_ssize_t pos_ = 0;
  Py_ssize_t seen_ = 0;
};

// Calls visit(key, value) for each item of a dict in iteration order, with
// strong references held for the call, under the checks of DictWalk.
template <class Visit>
void for_each_dict_item(PyObject* dict, Visit&& visit) {
  DictWalk walk(dict);
  PyObject* k = nullptr;
  PyObject* v = nullptr;
  while (walk.next(&k, &v)) {
    Ref key = Ref::borrow(k);
    Ref value = Ref::borrow(v);
    visit(key.get(), value.get());
    walk.check_size();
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

// ---- project loads -------------------------------------------------------------

namespace native {

// The value of a project load, or its failure raised as ValueError.
template <class T>
T loaded_or_raise(zemlor::base::Outcome<T, zemlor::project::LoadFailure> outcome) {
  if (!outcome.ok()) raise_value_error(outcome.error.message);
  return std::move(*outcome.value);
}

// The first five arguments of the two exports (project_dir, stack,
// organization="", jinja_context=None, schema_dir=None), converted in
// signature order into the request the core's exports take; the
// context dict's entries are read by export_request, once every argument
// has been converted, so that a key or value that is no str raises its
// TypeError after those of the arguments.
struct ExportArguments {
  zemlor::resource_graph::ExportRequest request;
  PyObject* jinja_context = nullptr;  // borrowed; null when absent or None
};
ExportArguments export_arguments(const Arguments& a);
zemlor::resource_graph::ExportRequest export_request(ExportArguments args);

}  // namespace native
