// index_checkpoint and index_checkpoints: checkpoint documents indexed with
// the interpreter lock released, one at a time or as a batch on a pool of
// threads made for the call.
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/checkpoint/checkpoint.h"
#include "core/json/json.h"
#include "python/json_values.h"
#include "python/functions.h"

namespace native {
namespace {

using zemlor::checkpoint::CheckpointEntry;
using zemlor::checkpoint::CheckpointError;
using zemlor::checkpoint::CheckpointIndex;
using zemlor::checkpoint::ElementTypes;
using zemlor::checkpoint::TargetFilter;

constexpr std::string_view kNotCheckpoint = "Not a Zemlor checkpoint: ";

// ---- arguments ---------------------------------------------------------------

// The buffer of a bytes object (or subclass); bytes cannot change, and the
// call holds the object, so the view stays valid while the lock is released.
std::string_view bytes_view(PyObject* o) {
  if (!PyBytes_Check(o)) raise_not_instance(o, "bytes");
  return std::string_view(PyBytes_AS_STRING(o), static_cast<size_t>(PyBytes_GET_SIZE(o)));
}

// The items of a sequence that is not a str, as new references.
std::vector<Ref> sequence_items(PyObject* o, const char* of) {
  if (PyUnicode_Check(o)) {
    std::string msg = std::string("a 'str' cannot be taken as a sequence of '") + of + "'";
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    throw PyErrorSet{};
  }
  if (!PySequence_Check(o)) raise_not_instance(o, "Sequence");
  Py_ssize_t n = PySequence_Size(o);
  if (n < 0) throw PyErrorSet{};
  std::vector<Ref> items;
  items.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(o, i));
    if (!item) throw PyErrorSet{};
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<std::string> str_sequence(PyObject* o) {
  std::vector<std::string> out;
  for (const Ref& item : sequence_items(o, "str")) out.emplace_back(str_view(item.get()));
  return out;
}

std::string_view arg_bytes(PyObject* o, const char* param) {
  try {
    return bytes_view(o);
  } catch (const PyErrorSet&) {
    fail_argument(param);
  }
}

// Every item must be bytes; the references keep the documents alive.
std::vector<Ref> arg_documents(PyObject* o, const char* param) {
  try {
    std::vector<Ref> docs = sequence_items(o, "bytes");
    for (const Ref& d : docs) bytes_view(d.get());
    return docs;
  } catch (const PyErrorSet&) {
    fail_argument(param);
  }
}

std::optional<TargetFilter> arg_targets(PyObject* o, const char* param) {
  if (o == nullptr || o == Py_None) return std::nullopt;
  try {
    return zemlor::checkpoint::build_target_filter(str_sequence(o));
  } catch (const PyErrorSet&) {
    fail_argument(param);
  }
}

std::optional<ElementTypes> arg_element_types(PyObject* o, const char* param) {
  PyObject* dict = arg_dict(o, param, /*none_is_absent=*/true);
  if (dict == nullptr) return std::nullopt;
  try {
    // A copy of the items: converting a value may run Python code that
    // changes the dict.
    Ref items = Ref::steal(PyDict_Items(dict));
    if (!items) throw PyErrorSet{};
    std::vector<std::pair<std::string, std::vector<std::string>>> map;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      std::string token(str_view(PyTuple_GET_ITEM(pair, 0)));
      map.emplace_back(std::move(token), str_sequence(PyTuple_GET_ITEM(pair, 1)));
    }
    return zemlor::checkpoint::build_element_types(map);
  } catch (const PyErrorSet&) {
    fail_argument(param);
  }
}

// From 0 to 2^64 - 1 through the interpreter's own conversion: a negative
// value is its OverflowError, a non-integer its TypeError.
uint64_t arg_parallel(PyObject* o, const char* param) {
  if (o == nullptr) return 0;
  Ref index = Ref::steal(PyNumber_Index(o));
  if (!index) fail_argument(param);
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) fail_argument(param);
  return v;
}

// ---- results -------------------------------------------------------------------

// A str of an id or urn, whose text the indexer already checked as UTF-8.
// Ids and URNs are almost always ASCII, and the scanner says so: their str
// is then made at its final size and filled with one copy, no decoding.
PyObject* text_to_str(std::string_view s, bool ascii) {
  const auto size = static_cast<Py_ssize_t>(s.size());
  if (!ascii) return PyUnicode_DecodeUTF8(s.data(), size, "strict");
  PyObject* o = PyUnicode_New(size, 127);
  if (o != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(o), s.data(), s.size());
  return o;
}

// The str of each element key, made once per call: the elements of a type
// repeat the same few keys, and a str made once also keeps its hash. The
// texts it is looked up by view the document or the index, which outlive it.
class KeyStrs {
 public:
  PyObject* get(std::string_view key) {
    auto it = strs_.find(key);
    if (it != strs_.end()) return it->second.get();
    Ref s = new_str(key);
    PyObject* o = s.get();
    strs_.emplace(key, std::move(s));
    return o;
  }

 private:
  std::unordered_map<std::string_view, Ref> strs_;
};

// An element value: its raw JSON text as the reader reads it. A string, the
// most common value, is taken straight from the scanner; every other value
// goes through the value tree.
Ref element_value_to_py(std::string_view raw) {
  if (!raw.empty() && raw.front() == '"') {
    zemlor::json::Scanner s(raw);
    zemlor::json::StringRef text;
    if (s.read_string(&text) && s.finish()) {
      PyObject* o = text_to_str(text.text, text.ascii);
      if (o == nullptr) constructor_failed("a str");
      return Ref::steal(o);
    }
  }
  zemlor::json::Value value;
  zemlor::json::Error error;
  // The indexer only checked the syntax; a number beyond the float range
  // is found here.
  if (!zemlor::json::parse(raw, &value, &error))
    raise_value_error(std::string(kNotCheckpoint) + "invalid JSON: " + error.text());
  return json_to_py(value);
}

Ref element_to_py(const CheckpointIndex& index, const CheckpointEntry& entry, KeyStrs& keys) {
  if (!entry.has_element) return none();
  Ref dict = new_dict();
  for (const auto& pair : index.element(entry)) {
    Ref item = element_value_to_py(pair.raw);
    dict_set(dict.get(), keys.get(pair.key), std::move(item));
  }
  return dict;
}

std::string not_checkpoint(const CheckpointError& error) {
  return std::string(kNotCheckpoint) + zemlor::checkpoint::checkpoint_error_message(error);
}

// A tuple of `size` items with the given id and urn in its first two.
PyObject* id_urn_tuple(std::string_view id, bool id_ascii, std::string_view urn, bool urn_ascii,
                       Py_ssize_t size) {
  PyObject* tuple = PyTuple_New(size);
  if (tuple == nullptr) constructor_failed("a tuple");
  // The tuple owns what is set so far, so a failure part way drops both.
  Ref owner = Ref::steal(tuple);
  PyObject* id_str = text_to_str(id, id_ascii);
  if (id_str == nullptr) constructor_failed("a str");
  PyTuple_SET_ITEM(tuple, 0, id_str);
  PyObject* urn_str = text_to_str(urn, urn_ascii);
  if (urn_str == nullptr) constructor_failed("a str");
  PyTuple_SET_ITEM(tuple, 1, urn_str);
  return owner.release();
}

// Far enough ahead to cover a memory round trip at the pace of the
// interpreter's allocations.
constexpr size_t kPrefetchAhead = 32;

// The texts were read long ago, so their bytes have left the cache by now;
// fetch those of a later entry (first and last line of each, a URN often
// spans two) while an earlier one is built.
void prefetch_texts(const CheckpointEntry& later) {
  __builtin_prefetch(later.id.data());
  __builtin_prefetch(later.id.data() + later.id.size());
  __builtin_prefetch(later.urn.data());
  __builtin_prefetch(later.urn.data() + later.urn.size());
}

// The entries list is made at its final size and every tuple goes into its
// slot as soon as it exists, so a failure part way leaves nothing to undo
// but the list itself (whose empty slots and tuple items are NULL).
Ref entries_to_py(const CheckpointIndex& index, bool elements_asked, ResultInterrupts& interrupts) {
  const size_t n = index.entries.size();
  ListInProgress entries(static_cast<Py_ssize_t>(n));
  KeyStrs keys;
  PyObject* list = entries.get();
  for (size_t i = 0; i < n; ++i) {
    interrupts.step();
    if (i + kPrefetchAhead < n) prefetch_texts(index.entries[i + kPrefetchAhead]);
    const CheckpointEntry& e = index.entries[i];
    PyObject* tuple = id_urn_tuple(e.id, e.id_ascii, e.urn, e.urn_ascii, elements_asked ? 3 : 2);
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), tuple);
    if (elements_asked) PyTuple_SET_ITEM(tuple, 2, element_to_py(index, e, keys).release());
    // A tuple of str (and None) can hold no reference cycle; leaving it to
    // the collector would only make its next collections walk every tuple
    // of the result. One with an element dict stays tracked, as the
    // interpreter keeps it: the dict may be given containers later.
    if (!elements_asked || !e.has_element) PyObject_GC_UnTrack(tuple);
  }
  return entries.finished();
}

Ref checkpoint_index_to_py(const CheckpointIndex& index, bool elements_asked, ResultInterrupts& interrupts) {
  Ref dict = new_dict();
  dict_set(dict.get(), "shape", new_str(index.empty ? "empty" : "resources"));
  dict_set(dict.get(), "entries", entries_to_py(index, elements_asked, interrupts));
  return dict;
}

Ref error_to_py(const CheckpointError& error) {
  Ref dict = new_dict();
  dict_set(dict.get(), "error", new_str(not_checkpoint(error)));
  return dict;
}

const FunctionSpec kIndexCheckpoint{"index_checkpoint", {"data", "targets", "element_types"}, 3, 1};
const FunctionSpec kIndexCheckpoints{
    "index_checkpoints", {"docs", "targets", "parallel", "element_types"}, 4, 1};

}  // namespace

NATIVE_FUNCTION(fn_index_checkpoint) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kIndexCheckpoint, args, nargs, kwnames);
    Ref data = Ref::borrow(a[0]);
    std::string_view buffer = arg_bytes(data.get(), "data");
    std::optional<TargetFilter> filter = arg_targets(a[1], "targets");
    std::optional<ElementTypes> types = arg_element_types(a[2], "element_types");

    const ElementTypes* t = types ? &*types : nullptr;
    CheckpointIndex index;
    CheckpointError error;
    const bool ok = interruptible_without_gil([&](const auto& should_stop) {
      return zemlor::checkpoint::index_checkpoint_document(buffer, filter ? &*filter : nullptr, t, &index,
                                                           &error, should_stop);
    });
    if (!ok) raise_value_error(not_checkpoint(error));
    return build_interruptible_result(
        [&](ResultInterrupts& interrupts) { return checkpoint_index_to_py(index, t != nullptr, interrupts); });
  });
}

NATIVE_FUNCTION(fn_index_checkpoints) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kIndexCheckpoints, args, nargs, kwnames);
    std::vector<Ref> docs = arg_documents(a[0], "docs");
    std::optional<TargetFilter> filter = arg_targets(a[1], "targets");
    uint64_t parallel = arg_parallel(a[2], "parallel");
    std::optional<ElementTypes> types = arg_element_types(a[3], "element_types");

    std::vector<std::string_view> buffers;
    buffers.reserve(docs.size());
    for (const Ref& d : docs) buffers.push_back(bytes_view(d.get()));
    const ElementTypes* t = types ? &*types : nullptr;
    std::vector<zemlor::checkpoint::DocumentResult> results = interruptible_without_gil(
        [&](const auto& should_stop) {
          return zemlor::checkpoint::index_checkpoint_batch(buffers, filter ? &*filter : nullptr, t, parallel,
                                                            should_stop);
        });

    return build_interruptible_result([&](ResultInterrupts& interrupts) {
      const size_t n = results.size();
      ListInProgress out(static_cast<Py_ssize_t>(n));
      for (size_t i = 0; i < n; ++i) {
        zemlor::checkpoint::DocumentResult& r = results[i];
        Ref item = r.ok ? checkpoint_index_to_py(r.index, t != nullptr, interrupts) : error_to_py(r.error);
        // Each index's memory goes as soon as its result is made.
        r.index = CheckpointIndex{};
        list_fill(out.get(), static_cast<Py_ssize_t>(i), std::move(item));
      }
      return out.finished();
    });
  });
}

}  // namespace native
