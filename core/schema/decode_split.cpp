// The split read of a large schema document.
//
// The outline (the decoder with the packages' resources and functions maps
// set aside) reads the document's structure on the calling thread and notes
// where each entry of those maps lies, handing the entries over in runs of
// about equal bytes as it meets them. Meanwhile a crew of threads decodes
// the runs, each into slots of its own; once the outline is done the calling
// thread joins in. The runs are then joined into their maps in document
// order. Each entry's value is decoded by the code of the one-pass read,
// from a scanner resumed at its place with the same containers open, so each
// of its faults is met with the same text and place.
//
// The first fault in document order is the one reported. A run stops at its
// first fault; the outline stops at its own, and every entry it noted lies
// before that. So the first run that failed holds the first fault, and when
// none failed it is the outline's.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/scanner.h"
#include "core/schema/decoder.h"
#include "core/thread/parallel.h"

namespace zemlor::schema {

// ---- the outline's notes --------------------------------------------------------------

void Outline::begin_map(SetAsideMap::Of of, size_t package_record, int levels) {
  maps_.push_back({of, package_record, levels, 0});
  run_ = SetAsideRun{maps_.size() - 1, of, levels, {}};
  run_filled_ = 0;
}

void Outline::note(const SetAsideEntry& entry) {
  run_.entries.push_back(entry);
  ++maps_.back().entries;
  run_filled_ += entry.end - entry.begin;
  if (run_filled_ >= run_bytes_) flush();
}

void Outline::flush() {
  if (run_.entries.empty()) return;
  SetAsideRun full{run_.map, run_.of, run_.levels, {}};
  std::swap(full.entries, run_.entries);
  run_filled_ = 0;
  hand_over_(std::move(full));
}

namespace {

// Each thread takes several runs, so that one slow run does not keep the
// others waiting; a run is never so small that taking it costs more than
// decoding it.
constexpr size_t kRunsPerThread = 4;
constexpr size_t kMinRunBytes = size_t{64} << 10;

// A run with the values it decodes to, a slot per entry (only the vector of
// the map's kind is used), and what its decoder kept.
struct Run {
  SetAsideRun aside;
  std::vector<ResourceTypeInfo> resources;
  std::vector<FunctionTypeInfo> functions;
  KeptTexts kept;
  std::optional<std::string> error;
};

// The runs the outline hands over, taken in order by the decoding threads.
// Runs stay where they are once put: a thread decodes its run unlocked.
class RunFeed {
 public:
  void put(SetAsideRun aside) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      runs_.push_back(Run{std::move(aside), {}, {}, {}, {}});
    }
    changed_.notify_one();
  }
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }
  // The next run and its index, waiting for the outline; null once the feed
  // is closed and every run taken.
  Run* take(size_t* index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return taken_ < runs_.size() || closed_; });
    if (taken_ == runs_.size()) return nullptr;
    *index = taken_;
    return &runs_[taken_++];
  }
  // Once no thread takes any more.
  std::deque<Run>& runs() { return runs_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Run> runs_;
  size_t taken_ = 0;
  bool closed_ = false;
};

// Closes the feed on every way out, so that no thread of the crew waits for
// runs that will not come.
struct ClosedOnExit {
  RunFeed& feed;
  ~ClosedOnExit() { feed.close(); }
};

bool decode_run(std::string_view text, Run& run) {
  const SetAsideRun& aside = run.aside;
  const size_t n = aside.entries.size();
  if (aside.of == SetAsideMap::Of::Resources)
    run.resources.resize(n);
  else
    run.functions.resize(n);
  json::Scanner s(text);
  Decoder decoder(s, run.kept);
  for (size_t i = 0; i < n; ++i) {
    s.resume_at(aside.entries[i].begin, aside.levels);
    const bool decoded = aside.of == SetAsideMap::Of::Resources ? decoder.resource_type(&run.resources[i])
                                                                : decoder.function_type(&run.functions[i]);
    if (!decoded) {
      run.error = s.error().text();
      return false;
    }
  }
  return true;
}

// Takes runs until the feed ends. Once a run fails, the runs after it are
// left out: none of them can hold the first fault.
void decode_runs(std::string_view text, RunFeed& feed, std::atomic<size_t>& first_failed) {
  size_t index = 0;
  while (Run* run = feed.take(&index)) {
    if (index > first_failed.load(std::memory_order_relaxed)) continue;
    if (decode_run(text, *run)) continue;
    size_t seen = first_failed.load(std::memory_order_relaxed);
    while (index < seen && !first_failed.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
    }
  }
}

// The first run of a map makes room for all its entries, as the one-pass
// read does.
template <class V>
void fill(NameMap<V>& map, const SetAsideMap& of_map, const SetAsideRun& run, std::vector<V>& values) {
  if (map.empty()) map.reserve(of_map.entries);
  for (size_t i = 0; i < run.entries.size(); ++i) map.assign(run.entries[i].key, std::move(values[i]));
}

// Of the package records with one key, the last is the package the store
// holds (a later map entry replaces an earlier one); the maps of the others
// were decoded only for their faults.
void attach(const Outline& outline, std::deque<Run>& runs, SchemaStore* out) {
  const std::vector<std::string_view>& keys = outline.package_keys();
  std::vector<bool> kept(keys.size());
  NameTable later;
  for (size_t r = keys.size(); r-- > 0;) kept[r] = later.insert(keys[r]).second;
  for (Run& run : runs) {
    const SetAsideMap& map = outline.maps()[run.aside.map];
    if (!kept[map.package_record]) continue;
    PackageSchema& package = out->packages.value(out->packages.keys().find(keys[map.package_record]));
    if (map.of == SetAsideMap::Of::Resources)
      fill(package.resources, map, run.aside, run.resources);
    else
      fill(package.functions, map, run.aside, run.functions);
  }
}

}  // namespace

bool decode_split(std::string_view text, size_t threads, size_t run_bytes, SchemaStore* out,
                  std::string* error) {
  if (run_bytes == 0) run_bytes = std::max(text.size() / (threads * kRunsPerThread), kMinRunBytes);
  RunFeed feed;
  std::atomic<size_t> first_failed{SIZE_MAX};
  Outline outline(run_bytes, [&](SetAsideRun aside) { feed.put(std::move(aside)); });
  json::Scanner s(text);
  bool outlined = false;
  {
    thread::Crew crew;
    ClosedOnExit closed{feed};
    if (threads > 1) crew.start(threads - 1, [&] { decode_runs(text, feed, first_failed); });
    outlined = Decoder(s, out->texts->kept(), &outline).store(out) && s.finish();
    outline.flush();
    feed.close();
    decode_runs(text, feed, first_failed);
    crew.join();
  }
  std::deque<Run>& runs = feed.runs();
  for (Run& run : runs) {
    if (run.error) {
      *error = std::move(*run.error);
      return false;
    }
  }
  if (!outlined) {
    *error = s.error().text();
    return false;
  }
  attach(outline, runs, out);
  for (Run& run : runs) out->texts->adopt(std::move(run.kept));
  return true;
}

}  // namespace zemlor::schema
