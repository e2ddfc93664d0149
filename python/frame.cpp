/*
 * Implements the shared calling frame: constructors that turn a NULL from the interpreter into a
 * thrown failure, insertions that throw PyErrorSet when the interpreter reports an error, argument
 * matching that builds TypeError messages, converters that add a "while processing" note, and the
 * ValueError and RecursionError raisers. Every failure path either leaves a Python error set and
 * throws PyErrorSet, or throws InternalFailure, which guarded_call turns into the internal-failure
 * exception whose type is built lazily here. A body matches its arguments first, converts the
 * borrowed values, then builds its result from the constructors.
 */
#include "python/frame.h"

#include <string>

namespace native {

// ---- internal failures -------------------------------------------------------

namespace {

// Made the first time an internal failure is raised and kept for the life of
// the process; it is never placed on the module.
PyObject* internal_failure_type() {
  // Cached across calls; while creation keeps failing it stays null and the next raise tries
  // again.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "_native.InternalFailure",
        "A broken invariant inside a native call; derived from BaseException so that "
        "ordinary `except Exception` handlers do not swallow it.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

}  // namespace

// Called by guarded_call for an InternalFailure or std::exception; leaves the internal-failure
// exception pending so the call can return NULL.
void set_internal_failure(const char* message) {
  PyObject* type = internal_failure_type();
  if (type == nullptr) return;  // the creation failure is the pending error
  PyErr_SetString(type, message);
}

// Runs right after an interpreter constructor returned NULL. Any error other than MemoryError,
// such as the UnicodeDecodeError new_str gets from bytes that are not valid UTF-8, is sent to the
// unraisable hook, which clears it. The call then fails with InternalFailure instead.
void constructor_failed(const char* what) {
  // Memory running out is the caller's to see, not a broken invariant.
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw PyErrorSet{};
  if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
  // Example: made(nullptr, "a dict") throws InternalFailure "the interpreter could not create a
  // dict".
  throw InternalFailure{std::string("the interpreter could not create ") + what};
}

// ---- constructors --------------------------------------------------------------

namespace {
// Takes ownership of the new reference; on NULL it throws through constructor_failed and never
// returns.
Ref made(PyObject* o, const char* what) {
  if (o == nullptr) constructor_failed(what);
  return Ref::steal(o);
}
}  // namespace

Ref new_dict() { return made(PyDict_New(), "a dict"); }
// Slots of a sized list start as NULL and must each be filled by list_fill before Python code can
// reach the list.
Ref new_list(Py_ssize_t size) { return made(PyList_New(size), "a list"); }
Ref new_str(std::string_view utf8) {
  return made(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "strict"),
              "a str");
}
Ref new_interned_str(std::string_view utf8) {
  // release hands the reference to o, because PyUnicode_InternInPlace may replace it with an equal
  // str that is already interned, dropping the new one.
  PyObject* o = new_str(utf8).release();
  PyUnicode_InternInPlace(&o);
  return Ref::steal(o);
}
Ref str_or_none(const std::optional<std::string_view>& utf8) { return utf8 ? new_str(*utf8) : none(); }
Ref new_int(int64_t v) { return made(PyLong_FromLongLong(v), "an int"); }
Ref new_uint(uint64_t v) { return made(PyLong_FromUnsignedLongLong(v), "an int"); }
Ref new_float(double v) { return made(PyFloat_FromDouble(v), "a float"); }
// True, False and None are shared singletons, so these take a reference instead of creating
// anything and cannot fail.
Ref new_bool(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
Ref none() { return Ref::borrow(Py_None); }

// ---- insertions ----------------------------------------------------------------

void dict_set(PyObject* dict, const char* key, Ref value) {
  // A fresh key str is made from the C text on each call; the dict takes its own reference to
  // value, and the Ref drops the caller's.
  check(PyDict_SetItemString(dict, key, value.get()) == 0);
}

void dict_set(PyObject* dict, std::string_view key, Ref value) {
  Ref k = new_str(key);
  check(PyDict_SetItem(dict, k.get(), value.get()) == 0);
}

void dict_set(PyObject* dict, PyObject* key, Ref value) {
  check(PyDict_SetItem(dict, key, value.get()) == 0);
}

void list_append(PyObject* list, Ref value) { check(PyList_Append(list, value.get()) == 0); }

// PyList_SET_ITEM does not release what the slot held and checks no bounds, so i must be an empty,
// in-range slot of a list made with a size; the value's reference moves into the list.
void list_fill(PyObject* list, Py_ssize_t i, Ref value) {
  PyList_SET_ITEM(list, i, value.release());
}

// ---- argument matching -------------------------------------------------------

namespace {

[[noreturn]] void raise_type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  throw PyErrorSet{};
}

// Example: required 1, count 3, given 4 gives "f() takes from 1 to 3 positional arguments but 4
// were given".
[[noreturn]] void too_many_positional(const FunctionSpec& fn, Py_ssize_t given) {
  std::string msg = std::string(fn.name) + "() takes ";
  if (fn.required == fn.count) {
    msg += std::to_string(fn.count);
  } else {
    msg += "from " + std::to_string(fn.required) + " to " + std::to_string(fn.count);
  }
  msg += " positional arguments but " + std::to_string(given) +
         (given == 1 ? " was given" : " were given");
  raise_type_error(msg);
}

// Counts the missing slots first so the loop knows which name is last. Example: with 'a', 'b' and
// 'c' missing it reads "f() missing 3 required positional arguments: 'a', 'b' and 'c'".
[[noreturn]] void missing_required(const FunctionSpec& fn, const Arguments& out) {
  std::string names;
  int missing = 0;
  int total = 0;
  for (int i = 0; i < fn.required; ++i)
    if (out.values[i] == nullptr) ++total;
  for (int i = 0; i < fn.required; ++i) {
    if (out.values[i] != nullptr) continue;
    ++missing;
    if (missing > 1) names += missing == total ? " and " : ", ";
    names += "'";
    names += fn.params[i];
    names += "'";
  }
  raise_type_error(std::string(fn.name) + "() missing " + std::to_string(total) +
                   " required positional argument" + (total == 1 ? "" : "s") + ": " + names);
}

}  // namespace

Arguments match_arguments(const FunctionSpec& fn, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  Arguments out;
  // PyVectorcall_NARGS masks off the PY_VECTORCALL_ARGUMENTS_OFFSET flag that nargs may carry.
  Py_ssize_t npos = PyVectorcall_NARGS(nargs);
  if (npos > fn.count) too_many_positional(fn, npos);
  for (Py_ssize_t i = 0; i < npos; ++i) out.values[i] = args[i];

  // kwnames is NULL when the call passes no keywords.
  Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    // Compared as text, never encoded: a name that cannot be encoded (a lone
    // surrogate) names no parameter like any other.
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    int slot = -1;
    for (int i = 0; i < fn.count; ++i) {
      if (PyUnicode_CompareWithASCIIString(key, fn.params[i]) == 0) {
        slot = i;
        break;
      }
    }
    if (slot < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fn.name, key);
      throw PyErrorSet{};
    }
    // A slot already filled by a positional or an earlier keyword is a duplicate, e.g. f(1, a=2)
    // when a is the first parameter.
    if (out.values[slot] != nullptr) {
      raise_type_error(std::string(fn.name) + "() got multiple values for argument '" +
                       fn.params[slot] + "'");
    }
    // Keyword values follow the npos positional ones. Example: f(1, c=3) against (a, b, c) gives
    // npos 1, kwnames ('c',), and args[1] lands in slot 2.
    out.values[slot] = args[npos + k];
  }

  for (int i = 0; i < fn.required; ++i)
    if (out.values[i] == nullptr) missing_required(fn, out);
  return out;
}

// ---- converters ----------------------------------------------------------------

namespace {

// Adds the note to the pending exception, keeping its type and message.
[[noreturn]] void fail_with_note(const char* param) {
  // Takes the pending exception out of the indicator so add_note can run as an ordinary method
  // call.
  PyObject* raised = PyErr_GetRaisedException();
  if (raised != nullptr) {
    std::string note = std::string("while processing '") + param + "'";
    PyObject* res = PyObject_CallMethod(raised, "add_note", "s", note.c_str());
    if (res == nullptr) {
      // A note that cannot be added must not replace the original error.
      PyErr_Clear();
    }
    Py_XDECREF(res);
  }
  // Hands the taken reference back, so the same exception stays pending, with its note when adding
  // one succeeded.
  PyErr_SetRaisedException(raised);
  throw PyErrorSet{};
}

}  // namespace

void raise_not_instance(PyObject* o, const char* target) {
  std::string msg;
  if (o == Py_None) {
    msg = std::string("'None' is not an instance of '") + target + "'";
  } else {
    // PyType_GetName returns a new reference; its UTF-8 text is copied into msg before the
    // reference is dropped.
    PyObject* name = PyType_GetName(Py_TYPE(o));
    if (name == nullptr) throw PyErrorSet{};
    const char* text = PyUnicode_AsUTF8(name);
    if (text == nullptr) {
      Py_DECREF(name);
      throw PyErrorSet{};
    }
    msg = std::string("'") + text + "' object is not an instance of '" + target + "'";
    Py_DECREF(name);
  }
  PyErr_SetString(PyExc_TypeError, msg.c_str());
  throw PyErrorSet{};
}

// Accepts str subclasses. The UTF-8 buffer is cached in the str, so the view costs no copy and
// lives as long as o; a lone surrogate fails the encoding.
std::string_view str_view(PyObject* o) {
  if (!PyUnicode_Check(o)) raise_not_instance(o, "str");
  Py_ssize_t len = 0;
  const char* text = PyUnicode_AsUTF8AndSize(o, &len);
  if (text == nullptr) throw PyErrorSet{};
  return std::string_view(text, static_cast<size_t>(len));
}

std::string_view arg_str_view(PyObject* o, const char* param) {
  try {
    return str_view(o);
  } catch (const PyErrorSet&) {
    fail_with_note(param);
  }
}

std::string arg_str(PyObject* o, const char* param) { return std::string(arg_str_view(o, param)); }

std::optional<std::string> arg_optional_str(PyObject* o, const char* param) {
  if (o == nullptr || o == Py_None) return std::nullopt;
  return arg_str(o, param);
}

// A missing argument always gives nullptr; None does only with none_is_absent, else it fails as
// "'None' is not an instance of 'dict'" with the note.
PyObject* arg_dict(PyObject* o, const char* param, bool none_is_absent) {
  if (o == nullptr) return nullptr;
  if (none_is_absent && o == Py_None) return nullptr;
  if (!PyDict_Check(o)) {
    try {
      raise_not_instance(o, "dict");
    } catch (const PyErrorSet&) {
      fail_with_note(param);
    }
  }
  return o;
}

void fail_argument(const char* param) { fail_with_note(param); }

TextMap context_to_map(PyObject* dict) {
  TextMap map;
  // A key or value that is not a str throws from str_view midway, and the partly filled map is
  // dropped.
  map.reserve(static_cast<size_t>(PyDict_Size(dict)));
  for_each_text_entry(dict, [&map](std::string_view key, std::string_view value) {
    map.insert_or_assign(std::string(key), std::string(value));
  });
  return map;
}

void raise_value_error(std::string_view message) {
  Ref text = new_str(message);
  PyErr_SetObject(PyExc_ValueError, text.get());
  throw PyErrorSet{};
}

void raise_recursion_error(const char* where) {
  // where is appended verbatim, so it starts with a space: " while converting a JSON value" gives
  // "maximum recursion depth exceeded while converting a JSON value".
  PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
  throw PyErrorSet{};
}

}  // namespace native
