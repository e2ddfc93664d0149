// The split read of a large schema document.
//
// The outline (the decoder with the packages' resources and functions maps
// set aside) reads the document's structure on the calling thread and notes
// where each entry of those maps lies. The entries are then cut into runs of
// about equal bytes, decoded by several threads into slots of their own, and
// joined into their maps in document order. Each entry's value is decoded by
// the code of the one-pass read, from a scanner resumed at its place with the
// same containers open, so each of its faults is met with the same text and
// place.
//
// The first fault in document order is the one reported. A run stops at its
// first fault; the outline stops at its own, and every entry it noted lies
// before that. So the first run that failed holds the first fault, and when
// none failed it is the outline's.

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "core/json/scanner.h"
#include "core/schema/decoder.h"
#include "core/thread/parallel.h"

namespace zemlor::schema {

namespace {

// Each thread takes several runs, so that one slow run does not keep the
// others waiting; a run is never so small that taking it costs more than
// decoding it.
constexpr size_t kRunsPerThread = 4;
constexpr size_t kMinRunBytes = size_t{64} << 10;

// Entries [first, last) of one set-aside map.
struct Run {
  size_t map = 0;
  size_t first = 0;
  size_t last = 0;
};

// The decoded values of one set-aside map, a slot per entry; only the vector
// of the map's kind is used.
struct Slots {
  std::vector<ResourceTypeInfo> resources;
  std::vector<FunctionTypeInfo> functions;
};

struct RunResult {
  KeptTexts kept;
  std::optional<std::string> error;
};

size_t value_bytes(const SetAsideEntry& entry) { return entry.end - entry.begin; }

// Runs never span two maps; within one, entries are taken until the run
// holds `run_bytes`.
std::vector<Run> plan_runs(const Outline& outline, size_t threads, size_t run_bytes) {
  if (run_bytes == 0) {
    size_t total = 0;
    for (const SetAsideMap& aside : outline.maps)
      for (const SetAsideEntry& entry : aside.entries) total += value_bytes(entry);
    run_bytes = std::max(total / (threads * kRunsPerThread), kMinRunBytes);
  }
  std::vector<Run> runs;
  for (size_t m = 0; m < outline.maps.size(); ++m) {
    const std::vector<SetAsideEntry>& entries = outline.maps[m].entries;
    size_t first = 0, bytes = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      bytes += value_bytes(entries[i]);
      if (bytes >= run_bytes) {
        runs.push_back({m, first, i + 1});
        first = i + 1;
        bytes = 0;
      }
    }
    if (first < entries.size()) runs.push_back({m, first, entries.size()});
  }
  return runs;
}

std::vector<Slots> make_slots(const Outline& outline) {
  std::vector<Slots> slots(outline.maps.size());
  for (size_t m = 0; m < outline.maps.size(); ++m) {
    const SetAsideMap& aside = outline.maps[m];
    if (aside.of == SetAsideMap::Of::Resources)
      slots[m].resources.resize(aside.entries.size());
    else
      slots[m].functions.resize(aside.entries.size());
  }
  return slots;
}

bool decode_run(std::string_view text, const SetAsideMap& aside, const Run& run, Slots& slots,
                RunResult& result) {
  json::Scanner s(text);
  Decoder decoder(s, result.kept);
  for (size_t i = run.first; i < run.last; ++i) {
    s.resume_at(aside.entries[i].begin, aside.levels);
    const bool decoded = aside.of == SetAsideMap::Of::Resources
                             ? decoder.resource_type(&slots.resources[i])
                             : decoder.function_type(&slots.functions[i]);
    if (!decoded) {
      result.error = s.error().text();
      return false;
    }
  }
  return true;
}

// Every run, on up to `threads` threads. Once a run fails, the runs after it
// are left out: none of them can hold the first fault.
void decode_runs(std::string_view text, const Outline& outline, const std::vector<Run>& runs,
                 size_t threads, std::vector<Slots>& slots, std::vector<RunResult>& results) {
  std::atomic<size_t> first_failed{runs.size()};
  thread::for_each_index(runs.size(), threads, [&](size_t r) {
    if (r > first_failed.load(std::memory_order_relaxed)) return;
    const Run& run = runs[r];
    if (decode_run(text, outline.maps[run.map], run, slots[run.map], results[r])) return;
    size_t seen = first_failed.load(std::memory_order_relaxed);
    while (r < seen && !first_failed.compare_exchange_weak(seen, r, std::memory_order_relaxed)) {
    }
  });
}

template <class V>
void fill(NameMap<V>& map, const std::vector<SetAsideEntry>& entries, std::vector<V>& values) {
  map.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) map.assign(entries[i].key, std::move(values[i]));
}

// Of the package records with one key, the last is the package the store
// holds (a later map entry replaces an earlier one); the maps of the others
// were decoded only for their faults.
void attach(const Outline& outline, std::vector<Slots>& slots, SchemaStore* out) {
  const size_t records = outline.package_keys.size();
  std::vector<bool> kept(records);
  NameTable later;
  for (size_t r = records; r-- > 0;) kept[r] = later.insert(outline.package_keys[r]).second;
  for (size_t m = 0; m < outline.maps.size(); ++m) {
    const SetAsideMap& aside = outline.maps[m];
    if (!kept[aside.package_record]) continue;
    const std::string_view key = outline.package_keys[aside.package_record];
    PackageSchema& package = out->packages.value(out->packages.keys().find(key));
    if (aside.of == SetAsideMap::Of::Resources)
      fill(package.resources, aside.entries, slots[m].resources);
    else
      fill(package.functions, aside.entries, slots[m].functions);
  }
}

}  // namespace

bool decode_split(std::string_view text, size_t threads, size_t run_bytes, SchemaStore* out,
                  std::string* error) {
  json::Scanner s(text);
  Outline outline;
  const bool outlined = Decoder(s, out->texts->kept(), &outline).store(out) && s.finish();
  const std::vector<Run> runs = plan_runs(outline, threads, run_bytes);
  std::vector<Slots> slots = make_slots(outline);
  std::vector<RunResult> results(runs.size());
  decode_runs(text, outline, runs, threads, slots, results);
  for (RunResult& result : results) {
    if (result.error) {
      *error = std::move(*result.error);
      return false;
    }
  }
  if (!outlined) {
    *error = s.error().text();
    return false;
  }
  attach(outline, slots, out);
  for (RunResult& result : results) out->texts->adopt(std::move(result.kept));
  return true;
}

}  // namespace zemlor::schema
