// Python objects as evaluation values and back, for the evaluation
// functions; the number rule the expression dicts share. All of it runs with
// the interpreter lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "core/eval/eval.h"
#include "python/frame.h"

namespace native {

// What the conversion of one call's arguments may make. A value of a few
// objects can stand for a tree of billions (a list holding the same list
// twice, thirty times over), and its conversion copies every one: the
// weight of what is made (zemlor::eval::kElementBytes) is counted as it is
// made, against the bound of one evaluation.
class ValueBudget {
 public:
  // `what` names the argument in the error: "{what} is too large: ...".
  explicit ValueBudget(std::string what, size_t max_bytes = zemlor::text::kMaxTextBytes)
      : what_(std::move(what)), left_(max_bytes), max_bytes_(max_bytes) {}

  // Takes `bytes` from what is left, or raises ValueError and throws
  // PyErrorSet when they are not there.
  void charge(size_t bytes);
  // Counts one value converted; every few thousand, runs the pending signal
  // handlers, and throws PyErrorSet when one raised (Ctrl-C): a conversion
  // of millions of values takes a second.
  void step();
  // Whether the error pending is the conversion's own (the bound, or what a
  // signal handler raised), which ends the call whatever the argument.
  bool ended() const { return ended_; }

 private:
  std::string what_;
  size_t left_;
  size_t max_bytes_;
  uint32_t steps_ = 0;
  bool ended_ = false;
};

// A Python object as an EvalValue, tested in this order: None, bool (exact
// type), int (the signed 64-bit range, else OverflowError; then the nearest
// double), float, str, list, dict; anything else becomes the text of its
// str(). Each open list or dict counts against the interpreter's recursion
// limit, so cycles and extreme depth raise RecursionError; the conversion
// itself needs no C stack per level. Texts, elements and entries are
// charged to the budget before they are copied. Failures throw PyErrorSet
// with the interpreter's error.
zemlor::eval::EvalValue py_to_value(PyObject* o, ValueBudget& budget);

// An EvalValue as a new Python object: numbers as int when integral and
// below 2^63 in magnitude, else float; a secret as {"__secret": True,
// "value": ...}; resource, asset, archive and unknown as None. Built without
// recursion, so any depth converts; a step of `interrupts` for every value
// made (build_interruptible_result).
Ref value_to_py(const zemlor::eval::EvalValue& value, ResultInterrupts& interrupts);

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
