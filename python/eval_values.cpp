#include "python/eval_values.h"

#include <cmath>
#include <deque>
#include <optional>
#include <vector>

namespace native {

using zemlor::eval::EvalValue;
using zemlor::eval::ValueKind;

namespace {

[[noreturn]] void raise_dict_changed(bool size_changed) {
  PyErr_SetString(PyExc_RuntimeError, size_changed
                                          ? "dictionary changed size during iteration"
                                          : "dictionary keys changed during iteration");
  throw PyErrorSet{};
}

// Keys are the same when they are one object or equal texts; the text test
// runs no code of a str subclass.
bool same_key(PyObject* a, PyObject* b) {
  if (a == b) return true;
  return PyUnicode_Check(a) && PyUnicode_Check(b) && PyUnicode_Compare(a, b) == 0;
}

}  // namespace

DictWalk::DictWalk(PyObject* dict)
    : dict_(dict), keys_(Ref::steal(PyDict_Keys(dict))), size_(PyDict_GET_SIZE(dict)) {
  if (!keys_) throw PyErrorSet{};
}

bool DictWalk::next(PyObject** key, PyObject** value) {
  if (!PyDict_Next(dict_, &pos_, key, value)) {
    if (seen_ != size_) raise_dict_changed(false);
    return false;
  }
  if (seen_ >= size_ || !same_key(*key, PyList_GET_ITEM(keys_.get(), seen_))) raise_dict_changed(false);
  ++seen_;
  return true;
}

void DictWalk::check_size() const {
  if (PyDict_GET_SIZE(dict_) != size_) raise_dict_changed(true);
}

Ref number_to_py(double x) {
  if (std::fabs(x) < 9223372036854775808.0 && x == std::trunc(x))
    return new_int(static_cast<int64_t>(x));
  return new_float(x);
}

namespace {

bool is_container(PyObject* o) { return PyList_Check(o) || PyDict_Check(o); }

// A text copied into a value once the budget has its bytes.
EvalValue charged_string(std::string_view text, ValueBudget& budget) {
  budget.charge(text.size());
  return EvalValue::string(std::string(text));
}

// Every kind but lists and dicts.
EvalValue scalar_value(PyObject* o, ValueBudget& budget) {
  if (o == Py_None) return EvalValue::null();
  if (PyBool_Check(o)) return EvalValue::boolean(o == Py_True);
  if (PyLong_Check(o)) {
    long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) throw PyErrorSet{};
    return EvalValue::number(static_cast<double>(v));
  }
  if (PyFloat_Check(o)) return EvalValue::number(PyFloat_AS_DOUBLE(o));
  if (PyUnicode_Check(o)) return charged_string(str_view(o), budget);
  Ref text = Ref::steal(PyObject_Str(o));
  if (!text) throw PyErrorSet{};
  return charged_string(str_view(text.get()), budget);
}

// One list or dict being converted. Each open container counts as one
// level of the interpreter's recursion limit, so a cycle or a very deep
// value ends in RecursionError, while the conversion itself uses no C
// stack per level.
struct OpenContainer {
  RecursionGuard level;
  Ref container;  // held: a str() elsewhere may drop the last other reference
  bool is_dict;
  Py_ssize_t initial;  // length or size when the conversion began
  Py_ssize_t next = 0;  // list index
  std::optional<DictWalk> walk;  // dict: its items
  std::string key;      // dict: key of the value being converted
  EvalValue::List items;
  EvalValue::Entries entries;

  // Its elements or entries are charged when it opens, before room is made
  // for them; a dict's keys as they are met.
  OpenContainer(PyObject* o, ValueBudget& budget)
      : level(PyDict_Check(o) ? " while converting a dict" : " while converting a list"),
        container(Ref::borrow(o)),
        is_dict(PyDict_Check(o)),
        initial(is_dict ? PyDict_GET_SIZE(o) : PyList_GET_SIZE(o)) {
    budget.charge(zemlor::eval::saturating_mul(static_cast<size_t>(initial), zemlor::eval::kElementBytes));
    if (is_dict) {
      walk.emplace(o);
      entries.reserve(static_cast<size_t>(initial));
    } else {
      items.reserve(static_cast<size_t>(initial));
    }
  }

  // The next element or item value (a new reference), or an empty Ref when
  // the container is done. A dict's key is checked, charged and kept in
  // `key`.
  Ref next_child(ValueBudget& budget) {
    PyObject* o = container.get();
    if (!is_dict) {
      // A str() of an element may shrink the list: read no further than its
      // current length.
      if (next >= initial || next >= PyList_GET_SIZE(o)) return Ref();
      return Ref::borrow(PyList_GET_ITEM(o, next++));
    }
    PyObject* k = nullptr;
    PyObject* v = nullptr;
    if (!walk->next(&k, &v)) return Ref();
    if (!PyUnicode_Check(k)) raise_not_instance(k, "str");
    std::string_view text = str_view(k);
    budget.charge(text.size());
    key.assign(text);
    return Ref::borrow(v);
  }

  void store(EvalValue value) {
    if (!is_dict) {
      items.push_back(std::move(value));
      return;
    }
    entries.push_back(EvalValue::Entry{std::move(key), std::move(value)});
    walk->check_size();
  }

  EvalValue finish() {
    return is_dict ? EvalValue::object(std::move(entries)) : EvalValue::list(std::move(items));
  }
};

// Converts a list or dict with a work list of open containers, in the same
// order a recursive walk would take.
EvalValue container_value(PyObject* root, ValueBudget& budget) {
  std::deque<OpenContainer> open;  // a deque never moves its elements
  open.emplace_back(root, budget);
  for (;;) {
    OpenContainer& top = open.back();
    budget.step();
    Ref child = top.next_child(budget);
    if (!child) {
      EvalValue done = top.finish();
      open.pop_back();
      if (open.empty()) return done;
      open.back().store(std::move(done));
    } else if (is_container(child.get())) {
      open.emplace_back(child.get(), budget);
    } else {
      top.store(scalar_value(child.get(), budget));
    }
  }
}

}  // namespace

void ValueBudget::charge(size_t bytes) {
  if (bytes <= left_) {
    left_ -= bytes;
    return;
  }
  ended_ = true;
  raise_value_error(zemlor::eval::too_large_message(what_, max_bytes_));
}

void ValueBudget::step() {
  constexpr uint32_t kEvery = 4096;
  if (++steps_ < kEvery) return;
  steps_ = 0;
  if (PyErr_CheckSignals() == 0) return;
  ended_ = true;
  throw PyErrorSet{};
}

EvalValue py_to_value(PyObject* o, ValueBudget& budget) {
  return is_container(o) ? container_value(o, budget) : scalar_value(o, budget);
}


Ref value_to_py(const EvalValue& root, ResultInterrupts& interrupts) {
  // Containers are made empty and filled from a work list, so the depth of
  // the value never reaches the C stack. Each job holds its container.
  struct Job {
    const EvalValue* from;
    Ref to;
  };
  std::vector<Job> jobs;
  auto node = [&](const EvalValue& v) -> Ref {
    interrupts.step();
    switch (v.kind()) {
      case ValueKind::Bool: return new_bool(v.as_bool());
      case ValueKind::Number: return number_to_py(v.as_number());
      case ValueKind::String: return new_str(v.as_string());
      case ValueKind::List: {
        Ref list = new_list();
        jobs.push_back(Job{&v, Ref::borrow(list.get())});
        return list;
      }
      case ValueKind::Object:
      case ValueKind::Secret: {
        Ref dict = new_dict();
        jobs.push_back(Job{&v, Ref::borrow(dict.get())});
        return dict;
      }
      default: return none();
    }
  };
  Ref result = node(root);
  while (!jobs.empty()) {
    Job job = std::move(jobs.back());
    jobs.pop_back();
    PyObject* to = job.to.get();
    switch (job.from->kind()) {
      case ValueKind::List:
        for (const EvalValue& item : job.from->as_list()) list_append(to, node(item));
        break;
      case ValueKind::Object:
        // A repeated key replaces the earlier value and keeps its place.
        for (const EvalValue::Entry& e : job.from->as_object()) {
          Ref value = node(e.value);
          dict_set(to, std::string_view(e.key), std::move(value));
        }
        break;
      default:  // a secret
        dict_set(to, "__secret", new_bool(true));
        dict_set(to, "value", node(job.from->secret_inner()));
        break;
    }
  }
  return result;
}

}  // namespace native
