// The calling frame shared by every function of the module: owned
// references, argument matching with the interpreter's own TypeError
// wording, argument converters that note which parameter failed, object
// constructors that treat a NULL as an internal failure, the call guard and
// the interpreter-lock release.
//
// Inside a call body, failures travel as C++ exceptions and the guard turns
// them into the Python error the caller sees:
//   PyErrorSet       the Python error indicator is already set; return NULL;
//   InternalFailure  a broken invariant; raised as the internal-failure
//                    exception (a BaseException subclass);
//   std::bad_alloc   MemoryError.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace native {

struct PyErrorSet {};

struct InternalFailure {
  std::string message;
};

// An owned (strong) reference. Only touched while the interpreter lock is
// held.
class Ref {
 public:
  Ref() = default;
  static Ref steal(PyObject* o) { return Ref(o); }
  static Ref borrow(PyObject* o) {
    Py_XINCREF(o);
    return Ref(o);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(p_);
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() {
    PyObject* o = p_;
    p_ = nullptr;
    return o;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* o) : p_(o) {}
  PyObject* p_ = nullptr;
};

// ---- object constructors -------------------------------------------------
// A constructor returning NULL is an internal failure: the pending error
// goes to the unraisable hook and InternalFailure is thrown; a MemoryError
// stays the pending error (PyErrorSet is thrown).
[[noreturn]] void constructor_failed(const char* what);

Ref new_dict();
Ref new_list(Py_ssize_t size = 0);
Ref new_str(std::string_view utf8);
// The interned str of a text: every dict that holds it as a key then holds
// one object, which a caller's literal of the same text finds by identity.
Ref new_interned_str(std::string_view utf8);
// The str of a text, or None.
Ref str_or_none(const std::optional<std::string_view>& utf8);
Ref new_int(int64_t v);
Ref new_uint(uint64_t v);
Ref new_float(double v);
Ref new_bool(bool v);
Ref none();

// ---- key tables ------------------------------------------------------------
// A function's dict keys are a table of texts indexed by an enum whose last
// member is the count. The table's checks run at compile time: a text left
// out compiles as a null pointer, and a writer whose dicts hold their keys
// in byte order relies on the enum following that order.

template <size_t N>
constexpr bool every_key_given(const std::array<const char*, N>& texts) {
  for (const char* text : texts)
    if (text == nullptr) return false;
  return true;
}

// Each text after the one before, in byte order (string_view compares its
// characters as unsigned bytes).
template <size_t N>
constexpr bool in_byte_order(const std::array<const char*, N>& texts) {
  for (size_t i = 1; i < N; ++i)
    if (!(std::string_view(texts[i - 1]) < std::string_view(texts[i]))) return false;
  return true;
}

// The interned str of each key of a table, made once per call and used for
// every insertion: a key given as C text is made again at each one.
template <size_t N>
std::array<Ref, N> key_strs(const std::array<const char*, N>& texts) {
  std::array<Ref, N> keys;
  for (size_t i = 0; i < N; ++i) keys[i] = new_interned_str(texts[i]);
  return keys;
}

// ---- insertions ----------------------------------------------------------
// A failing insertion propagates the interpreter's own exception (PyErrorSet).
void dict_set(PyObject* dict, const char* key, Ref value);
void dict_set(PyObject* dict, std::string_view key, Ref value);
void dict_set(PyObject* dict, PyObject* key, Ref value);
void list_append(PyObject* list, Ref value);
// Fills slot i of a list made with a size (steals the value).
void list_fill(PyObject* list, Py_ssize_t i, Ref value);

// A list made at its final size and filled slot by slot while signal
// handlers may run in between (ResultInterrupts): until finished() it is
// kept from the collector, whose lists of objects (gc.get_objects()) are the
// one way a handler could come upon its empty slots.
class ListInProgress {
 public:
  explicit ListInProgress(Py_ssize_t size) : list_(new_list(size)) { PyObject_GC_UnTrack(list_.get()); }
  PyObject* get() const { return list_.get(); }
  Ref finished() {
    PyObject_GC_Track(list_.get());
    return std::move(list_);
  }

 private:
  Ref list_;
};

// A list of make(item) for each item of a range, in its order, made at its
// final size (make may let a signal handler run: ResultInterrupts).
template <class Items, class Make>
Ref list_of(const Items& items, Make&& make) {
  ListInProgress list(static_cast<Py_ssize_t>(std::size(items)));
  Py_ssize_t i = 0;
  for (const auto& item : items) list_fill(list.get(), i++, make(item));
  return list.finished();
}

// Throws PyErrorSet when the Python error indicator is set by `ok == false`.
inline void check(bool ok) {
  if (!ok) throw PyErrorSet{};
}

// ---- argument matching ---------------------------------------------------
inline constexpr int kMaxParams = 8;

struct FunctionSpec {
  const char* name;
  const char* params[kMaxParams];
  int count;     // number of parameters
  int required;  // the first `required` parameters have no default
};

// Borrowed references to the matched arguments in signature order; nullptr
// where an optional argument was not given.
struct Arguments {
  PyObject* values[kMaxParams] = {};
  PyObject* operator[](int i) const { return values[i]; }
};

// Matches vectorcall arguments against the function's parameters; throws PyErrorSet with the
// interpreter's TypeError wording on a mismatch.
Arguments match_arguments(const FunctionSpec& fn, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames);

// ---- argument converters -------------------------------------------------
// Each converter keeps the conversion's own exception and adds the note
// "while processing '{param}'" before throwing PyErrorSet.
std::string arg_str(PyObject* o, const char* param);
// The same without a copy: the str's own UTF-8 text, valid while the object
// lives (an argument outlives its call, with the lock held or not).
std::string_view arg_str_view(PyObject* o, const char* param);
// A missing argument and None are both absent.
std::optional<std::string> arg_optional_str(PyObject* o, const char* param);
// A dict or dict subclass (borrowed). With `none_is_absent`, None and a
// missing argument give nullptr.
PyObject* arg_dict(PyObject* o, const char* param, bool none_is_absent);
// For converters of other argument kinds: adds the note "while processing
// '{param}'" to the pending exception and throws PyErrorSet.
[[noreturn]] void fail_argument(const char* param);

// The UTF-8 text of a str (or subclass) object; throws PyErrorSet with the
// interpreter's error when it is not a str or cannot be encoded. No note.
std::string_view str_view(PyObject* o);
// TypeError "'{type}' object is not an instance of '{target}'".
[[noreturn]] void raise_not_instance(PyObject* o, const char* target);

// Calls `f(key, value)` with the texts of each entry of a dict, in the
// dict's order. Every key and value must be a str; else TypeError without a
// note (str_view). The texts live as long as the dict's entries.
template <class F>
void for_each_text_entry(PyObject* dict, F&& f) {
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) f(str_view(key), str_view(value));
}

using TextMap = std::unordered_map<std::string, std::string>;
// Every key and value must be a str; else TypeError without a note.
TextMap context_to_map(PyObject* dict);

// ---- errors ----------------------------------------------------------------
// Raises ValueError(message) and throws PyErrorSet.
[[noreturn]] void raise_value_error(std::string_view message);
// Raises RecursionError "maximum recursion depth exceeded{where}", worded as
// the interpreter words its own, and throws PyErrorSet: for a recursion that
// meets the floor of its thread's stack before the interpreter's limit.
[[noreturn]] void raise_recursion_error(const char* where);

// ---- call guard ------------------------------------------------------------
void set_internal_failure(const char* message);

template <class Body>
PyObject* guarded_call(Body&& body) noexcept {
  try {
    Ref result = body();
    return result.release();
  } catch (const PyErrorSet&) {
    return nullptr;
  } catch (const InternalFailure& e) {
    set_internal_failure(e.message.c_str());
    return nullptr;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  } catch (const std::exception& e) {
    set_internal_failure(e.what());
    return nullptr;
  } catch (...) {
    set_internal_failure("unexpected failure inside a native call");
    return nullptr;
  }
}

// Releases the interpreter lock for its scope. Nothing inside may touch a
// Python object.
class ReleaseGil {
 public:
  ReleaseGil() : state_(PyEval_SaveThread()) {}
  ~ReleaseGil() { PyEval_RestoreThread(state_); }
  ReleaseGil(const ReleaseGil&) = delete;
  ReleaseGil& operator=(const ReleaseGil&) = delete;

 private:
  PyThreadState* state_;
};

// Runs fn with the interpreter lock released, carrying any C++ exception it
// throws back across the re-acquire.
template <class Fn>
auto without_gil(Fn&& fn) -> decltype(fn()) {
  std::exception_ptr failure;
  using R = decltype(fn());
  if constexpr (std::is_void_v<R>) {
    {
      ReleaseGil release;
      try {
        fn();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<R> result;
    {
      ReleaseGil release;
      try {
        result.emplace(fn());
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

// Lets an interruption through a long core call made with the interpreter
// lock held (Ctrl-C, or any signal whose handler raises): the call is given
// a stop check that runs the interpreter's pending signal handlers, which
// the core asks now and then; once one has raised, every later ask answers
// yes, and the call raises what the handler raised instead of returning.
template <class Call>
auto interruptible(Call&& call) -> decltype(call(std::function<bool()>())) {
  bool raised = false;
  auto result = call(std::function<bool()>([&raised] {
    return raised || (raised = PyErr_CheckSignals() != 0);
  }));
  if (raised) throw PyErrorSet{};
  return result;
}

// The stop check of a core call made with the interpreter lock released,
// which cannot run the signal handlers itself: asked every few thousand
// steps, it takes the lock for a moment, at most once in kInterval, to run
// them. Only the main thread runs signal handlers, so elsewhere the check is
// empty and the call never waits for the lock. Made with the lock held.
class ReleasedSignalCheck {
 public:
  ReleasedSignalCheck() : handles_signals_(_PyOS_IsMainThread() != 0) {}
  ReleasedSignalCheck(const ReleasedSignalCheck&) = delete;
  ReleasedSignalCheck& operator=(const ReleasedSignalCheck&) = delete;

  // Valid while this object lives; called with the lock released.
  std::function<bool()> check() {
    if (!handles_signals_) return {};
    return [this] {
      if (raised_) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now - last_ < kInterval) return false;
      last_ = now;
      PyGILState_STATE held = PyGILState_Ensure();
      raised_ = PyErr_CheckSignals() != 0;
      PyGILState_Release(held);
      return raised_;
    };
  }
  bool raised() const { return raised_; }

 private:
  // Ctrl-C ends the call within this and a slice of work; taking the lock
  // more often would slow the call down while other threads run Python.
  static constexpr std::chrono::milliseconds kInterval{50};
  const bool handles_signals_;
  bool raised_ = false;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// interruptible() for a core call made with the interpreter lock released
// (without_gil): the stop check takes the lock for a moment now and then
// (ReleasedSignalCheck), and once a handler has raised, the call raises
// what it raised instead of returning.
template <class Call>
auto interruptible_without_gil(Call&& call) -> decltype(call(std::function<bool()>())) {
  ReleasedSignalCheck signals;
  auto result = without_gil([&] { return call(signals.check()); });
  if (signals.raised()) throw PyErrorSet{};
  return result;
}

// Guards recursion over Python objects (cycles, deep nesting): raises the
// interpreter's RecursionError instead of overflowing the C stack.
class RecursionGuard {
 public:
  explicit RecursionGuard(const char* where) {
    if (Py_EnterRecursiveCall(where)) throw PyErrorSet{};
  }
  ~RecursionGuard() { Py_LeaveRecursiveCall(); }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
};

// Pauses the interpreter's cyclic garbage collector for its scope and
// gives it back as the caller had it (see build_result).
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable()) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  int was_enabled_;
};

// Builds a call's result, the Python objects made from the core's answer,
// with the interpreter's cyclic garbage collector paused, and restores the
// collector's state after. A large result is made of hundreds of thousands
// of containers, and every few hundred of them would start a collection that
// walks the young ones, and now and then all the older ones: the cost of
// building would grow faster than the result. Paused, the result is walked
// once, by the first collection after the call. Every function that hands
// back many dicts and lists builds them here.
//
// `build` must hold the interpreter lock and run no Python code (no str()
// of a caller's object, no signal handler), so that no one can observe the
// pause, and it must not release the lock.
template <class Build>
Ref build_result(Build&& build) {
  CollectorPause pause;
  return build();
}

// Lets an interruption (Ctrl-C, or any signal whose handler raises) end the
// build of a result of millions of objects, which takes seconds: step() is
// called once per row, and every few thousand rows it runs the pending
// signal handlers. When one raised, step() throws PyErrorSet and the part
// already built is dropped on the way out, before the collector is given
// back. A handler finds the collector still paused: given back for it, the
// handler's first allocations would start a collection over every object
// the build has made, half a second of a large result before the
// interruption could land.
class ResultInterrupts {
 public:
  ResultInterrupts() = default;
  ResultInterrupts(const ResultInterrupts&) = delete;
  ResultInterrupts& operator=(const ResultInterrupts&) = delete;

  void step() {
    if (++count_ < kEvery) return;
    count_ = 0;
    if (PyErr_CheckSignals() != 0) throw PyErrorSet{};
  }

 private:
  static constexpr uint32_t kEvery = 4096;
  uint32_t count_ = 0;
};

// build_result for a build that asks for interruptions: `build` is called
// with a ResultInterrupts& and calls its step() once per row it makes. Only
// the signal handlers run in it, and they may see the collector paused.
template <class Build>
Ref build_interruptible_result(Build&& build) {
  CollectorPause pause;
  ResultInterrupts interrupts;
  return build(interrupts);
}

}  // namespace native
