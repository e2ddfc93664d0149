// index_checkpoint and index_checkpoints: checkpoint documents indexed with
// the interpreter lock released, one at a time or as a batch on a pool of
// threads made for the call.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/checkpoint/checkpoint.h"
#include "core/json/reader.h"
#include "core/json/scanner.h"
#include "core/thread/hand_off.h"
#include "python/convert.h"
#include "python/functions.h"

namespace native {
namespace {

using zemlor::checkpoint::CheckpointEntry;
using zemlor::checkpoint::CheckpointError;
using zemlor::checkpoint::CheckpointIndex;
using zemlor::checkpoint::ElementTypes;
using zemlor::checkpoint::TargetFilter;

constexpr std::string_view kNotCheckpoint = "Not a Zemlor checkpoint: ";
constexpr size_t kMaxPoolThreads = 65535;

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

Ref shaped_index(bool empty, Ref entries) {
  Ref dict = new_dict();
  dict_set(dict.get(), "shape", new_str(empty ? "empty" : "resources"));
  dict_set(dict.get(), "entries", std::move(entries));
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
Ref entries_to_py(const CheckpointIndex& index, bool elements_asked) {
  const size_t n = index.entries.size();
  Ref entries = new_list(static_cast<Py_ssize_t>(n));
  KeyStrs keys;
  PyObject* list = entries.get();
  GcPause pause;
  for (size_t i = 0; i < n; ++i) {
    if (i + kPrefetchAhead < n) prefetch_texts(index.entries[i + kPrefetchAhead]);
    const CheckpointEntry& e = index.entries[i];
    PyObject* tuple = id_urn_tuple(e.id, e.id_ascii, e.urn, e.urn_ascii, elements_asked ? 3 : 2);
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), tuple);
    if (elements_asked) PyTuple_SET_ITEM(tuple, 2, element_to_py(index, e, keys).release());
    // A tuple of str (and None) can hold no reference cycle; leaving it to
    // the collector would only make every collection during the build walk
    // all the tuples made so far. One with an element dict stays tracked, as
    // the interpreter keeps it: the dict may be given containers later.
    if (!elements_asked || !e.has_element) PyObject_GC_UnTrack(tuple);
  }
  return entries;
}

// Appends the (id, urn) tuples of packed entries to a list.
void append_entries(PyObject* list, const zemlor::checkpoint::PackedEntries& entries) {
  GcPause pause;
  const char* text = entries.texts().data();
  for (const auto& item : entries.items()) {
    std::string_view id(text, item.id_size);
    std::string_view urn(text + item.id_size, item.urn_size);
    text += item.id_size + item.urn_size;
    Ref tuple = Ref::steal(id_urn_tuple(id, item.id_ascii, urn, item.urn_ascii, 2));
    PyObject_GC_UnTrack(tuple.get());
    list_append(list, std::move(tuple));
  }
}

Ref checkpoint_index_to_py(const CheckpointIndex& index, bool elements_asked) {
  return shaped_index(index.empty, entries_to_py(index, elements_asked));
}

Ref error_to_py(const CheckpointError& error) {
  Ref dict = new_dict();
  dict_set(dict.get(), "error", new_str(not_checkpoint(error)));
  return dict;
}

// ---- documents read on threads while their results are built here ------------

struct Slot {
  CheckpointIndex index;
  CheckpointError error;
  bool ok = false;
};

// What a reader thread tells the calling thread: a batch of entries found
// in a document (while it is still being read, so they stand only if the
// document does), or that the document is read and its slot holds the
// verdict.
struct News {
  size_t document = 0;
  bool read = false;
  zemlor::checkpoint::PackedEntries entries;
};
using Readers = zemlor::thread::HandOff<News>;

// Batches of news each reader may have waiting, about one large document's
// entries: building them costs the calling thread more than reading them
// costs a reader, so a reader would otherwise wait for room again and again
// and, on a busy machine, resume late each time while the calling thread
// runs dry. The bound keeps the copies below the result's own size, and
// the total (about 70 MB of copies) holds however many readers there are.
constexpr size_t kNewsPerReader = 64;
constexpr size_t kNewsAhead = 8 * kNewsPerReader;

// Packs the entries a document's reader finds into news for the calling
// thread. The packed copies own their texts, so the reader never waits for
// the calling thread to let go of them.
class EntryPacker final : public zemlor::checkpoint::EntrySink {
 public:
  EntryPacker(Readers& out, size_t document) : out_(out), document_(document) {}
  void take(std::span<const CheckpointEntry> entries) override {
    if (refused_) return;
    News news;
    if (std::optional<News> spare = out_.reuse()) news = std::move(*spare);
    news.document = document_;
    news.read = false;
    news.entries.append(entries);
    refused_ = !out_.put(std::move(news));
  }
  void close(bool) override {}
  // Whether the calling thread has stopped taking news.
  bool refused() const { return refused_; }

 private:
  Readers& out_;
  const size_t document_;
  bool refused_ = false;
};

// The read shared by the reader threads: documents are taken in input
// order from one counter, so the first ones are read first.
struct SharedRead {
  const std::vector<std::string_view>& buffers;
  const TargetFilter* filter;
  const ElementTypes* types;
  std::vector<Slot>& slots;
  std::atomic<size_t> next{0};

  void run(Readers& out) {
    for (;;) {
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= buffers.size()) return;
      Slot& s = slots[i];
      EntryPacker packer(out, i);
      s.ok = zemlor::checkpoint::index_checkpoint_document(buffers[i], filter, types, &s.index, &s.error,
                                                          &packer);
      News read;
      read.document = i;
      read.read = true;
      if (packer.refused() || !out.put(std::move(read))) return;
    }
  }
};

// The results of the documents, made as their news comes in: entries turn
// into tuples batch by batch, and a document's result is settled once it
// and every document before it are read, so of several results that cannot
// be built the first in input order is the one that fails the call.
class ResultsAsRead {
 public:
  ResultsAsRead(std::vector<Slot>& slots, bool elements_asked)
      : slots_(slots), elements_asked_(elements_asked), built_(slots.size()), read_(slots.size(), false) {}

  void take(const News& news) {
    if (!news.read) {
      Ref& list = built_[news.document];
      if (!list) list = new_list(0);
      append_entries(list.get(), news.entries);
      return;
    }
    read_[news.document] = true;
    while (settled_ < slots_.size() && read_[settled_]) settle(settled_++);
  }

  // The result of each document that indexed; none for the others.
  std::vector<Ref>& results() { return built_; }

 private:
  // With elements the entries come only with the index, once it is read;
  // without, all of them came as news. The index's memory goes at once.
  void settle(size_t i) {
    Slot& s = slots_[i];
    Ref& built = built_[i];
    if (!s.ok) {
      built = Ref{};
    } else if (elements_asked_) {
      built = checkpoint_index_to_py(s.index, true);
    } else {
      built = shaped_index(s.index.empty, built ? std::move(built) : new_list(0));
    }
    s.index = CheckpointIndex{};
  }

  std::vector<Slot>& slots_;
  const bool elements_asked_;
  std::vector<Ref> built_;  // a document's entries list so far, then its result
  std::vector<bool> read_;
  size_t settled_ = 0;
};

// The next news, waiting for it with the interpreter lock released; none
// once every reader has ended. The readers are never kept waiting on the
// hand-off while this thread waits for the interpreter.
std::optional<News> next_news(Readers& readers) {
  if (!readers.ready()) {
    ReleaseGil release;
    readers.wait();
  }
  return readers.take();
}

// Indexes the documents on `threads` reader threads while this thread,
// holding the interpreter lock, builds each document's result from what
// the readers find: the two costs overlap instead of adding up. Fills
// `results` with the result of each document whose slot is ok. False when
// no thread could be started: nothing was read then.
bool index_on_threads(const std::vector<std::string_view>& buffers, const TargetFilter* filter,
                      const ElementTypes* types, size_t threads, std::vector<Slot>& slots,
                      std::vector<Ref>& results) {
  SharedRead shared{buffers, filter, types, slots};
  ResultsAsRead built(slots, types != nullptr);
  auto pool = std::make_unique<Readers>(std::min(kNewsPerReader * threads, kNewsAhead));
  Readers& readers = *pool;
  // On every way out, a thrown one too, the readers are let go and joined
  // before the slots and results they feed can go away; the guard exists
  // before any reader does, so no failure can come between the two. The
  // hand-off goes with them, lock released: freeing the batches left in it
  // needs no interpreter.
  struct Join {
    std::unique_ptr<Readers>& pool;
    ~Join() {
      pool->stop();
      ReleaseGil release;
      pool.reset();
    }
  } join{pool};
  if (readers.start(threads, [&shared](Readers& out) { shared.run(out); }) == 0) return false;
  while (std::optional<News> news = next_news(readers)) {
    built.take(*news);
    news->entries.clear();
    readers.give_back(std::move(*news));
  }
  {
    ReleaseGil release;
    readers.finish();  // a reader's failure (memory, mostly) is rethrown here
  }
  results = std::move(built.results());
  return true;
}

// Indexes every document into its own slot on the calling thread, with the
// interpreter lock released, then builds the result of each that indexed.
void index_in_turn(const std::vector<std::string_view>& buffers, const TargetFilter* filter,
                   const ElementTypes* types, std::vector<Slot>& slots, std::vector<Ref>& results) {
  without_gil([&] {
    for (size_t i = 0; i < buffers.size(); ++i) {
      Slot& s = slots[i];
      s.ok = zemlor::checkpoint::index_checkpoint_document(buffers[i], filter, types, &s.index, &s.error);
    }
  });
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].ok) results[i] = checkpoint_index_to_py(slots[i].index, types != nullptr);
}

// Below this size a thread start costs more than the overlap saves.
constexpr size_t kStreamedBytes = 1 << 20;

size_t online_processors() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

// Threads past the processors only take turns on them, while each costs a
// stack and a start: a `parallel` far beyond the machine (it may be as large
// as 2^64 - 1) is held at this many threads per online processor. The
// results do not depend on the number of threads.
constexpr size_t kThreadsPerProcessor = 8;

// min(workers, documents) threads, within the machine's bound.
size_t pool_size(size_t workers, size_t documents) {
  return std::min({workers, documents, online_processors() * kThreadsPerProcessor, kMaxPoolThreads});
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

    const TargetFilter* f = filter ? &*filter : nullptr;
    const ElementTypes* t = types ? &*types : nullptr;
    // A large document without elements is read on a thread of its own
    // while this one builds its entries.
    std::vector<std::string_view> buffers{buffer};
    std::vector<Slot> slots(1);
    std::vector<Ref> results(1);
    const bool threaded = t == nullptr && buffer.size() >= kStreamedBytes &&
                          index_on_threads(buffers, f, nullptr, 1, slots, results);
    if (!threaded) index_in_turn(buffers, f, t, slots, results);
    if (!slots[0].ok) raise_value_error(not_checkpoint(slots[0].error));
    return std::move(results[0]);
  });
}

NATIVE_FUNCTION(fn_index_checkpoints) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kIndexCheckpoints, args, nargs, kwnames);
    std::vector<Ref> docs = arg_documents(a[0], "docs");
    std::optional<TargetFilter> filter = arg_targets(a[1], "targets");
    uint64_t parallel = arg_parallel(a[2], "parallel");
    std::optional<ElementTypes> types = arg_element_types(a[3], "element_types");

    size_t workers = parallel == 0 ? online_processors()
                                   : static_cast<size_t>(std::min<uint64_t>(parallel, SIZE_MAX));
    std::vector<std::string_view> buffers;
    buffers.reserve(docs.size());
    for (const Ref& d : docs) buffers.push_back(bytes_view(d.get()));
    const TargetFilter* f = filter ? &*filter : nullptr;
    const ElementTypes* t = types ? &*types : nullptr;
    const size_t n = buffers.size();
    std::vector<Slot> slots(n);
    std::vector<Ref> results(n);
    // Two or more documents and workers: a pool of readers for the call,
    // with the results built here as they are read; a pool that cannot
    // start a single thread leaves the batch to this thread.
    const bool threaded = n >= 2 && workers >= 2 &&
                          index_on_threads(buffers, f, t, pool_size(workers, n), slots, results);
    if (!threaded) index_in_turn(buffers, f, t, slots, results);

    Ref out = new_list(static_cast<Py_ssize_t>(n));
    for (size_t i = 0; i < n; ++i) {
      Ref item = slots[i].ok ? std::move(results[i]) : error_to_py(slots[i].error);
      list_fill(out.get(), static_cast<Py_ssize_t>(i), std::move(item));
    }
    return out;
  });
}

}  // namespace native
