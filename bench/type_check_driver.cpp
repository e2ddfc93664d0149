// The phases of type_check_project timed one by one over the core, for
// profiles and instruction counts:
//
//   type_check_driver PROJECT_DIR SCHEMA_FILE [RUNS] [PHASE]
//
// prints the best time of each phase (of the whole call its median too):
// project load, schema read, schema decode, type check, classification,
// freeing, and the whole call as the module makes it with its processor
// time. With PHASE (load, read, decode, check or call) only that phase runs,
// for a profiler.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/project.h"
#include "core/schema/schema.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace schema = zemlor::schema;
namespace project = zemlor::project;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time of the whole process, all its threads.
double cpu_ms() { return static_cast<double>(std::clock()) * 1e3 / CLOCKS_PER_SEC; }

// The best time of a phase, and its median.
struct Best {
  double ms = 1e9;
  std::vector<double> all;
  void add(double v) {
    ms = std::min(ms, v);
    all.push_back(v);
  }
  double median() {
    if (all.empty()) return 0;
    std::sort(all.begin(), all.end());
    return all[all.size() / 2];
  }
};

template <class F>
auto timed(Best& best, F&& f) {
  auto start = Clock::now();
  auto result = f();
  best.add(ms_since(start));
  return result;
}

std::string read_or_exit(const char* path) {
  zemlor::base::Outcome<std::string> bytes = project::read_file_bytes(path);
  if (!bytes.ok()) {
    std::fprintf(stderr, "%s\n", bytes.error.c_str());
    std::exit(1);
  }
  return std::move(*bytes.value);
}

schema::SchemaStore decoded_or_exit(schema::LoadOutcome out) {
  if (!out.ok()) {
    std::fprintf(stderr, "%s\n", out.error.c_str());
    std::exit(1);
  }
  return std::move(*out.value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROJECT_DIR SCHEMA_FILE [RUNS] [PHASE]\n", argv[0]);
    return 2;
  }
  const char* dir = argv[1];
  const char* schema_path = argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::string_view only = argc > 4 ? argv[4] : "";
  auto runs_phase = [&](std::string_view phase) { return only.empty() || only == phase; };

  Best load, read, decode, check, classify, free_store, free_project, call, call_cpu;
  size_t findings = 0;
  for (int run = 0; run < runs; ++run) {
    if (runs_phase("load") || runs_phase("check")) {
      auto loaded = std::make_unique<project::LoadedProject>(
          timed(load, [&] {
            return project::load_project_dir(dir, nullptr);
          }));
      std::unique_ptr<schema::SchemaStore> store;
      if (runs_phase("check") || only.empty()) {
        store = std::make_unique<schema::SchemaStore>(decoded_or_exit(schema::load_schema_store(schema_path)));
        zemlor::diag::Diagnostics found =
            timed(check, [&] { return schema::type_check_template(loaded->decl, *store, loaded->source_map); });
        findings = timed(classify, [&] { return schema::classify_diagnostics(std::move(found)); }).size();
      }
      auto start = Clock::now();
      store.reset();
      if (only.empty()) free_store.add(ms_since(start));
      start = Clock::now();
      loaded.reset();
      free_project.add(ms_since(start));
    }
    if (runs_phase("read") || runs_phase("decode")) {
      std::string bytes = timed(read, [&] { return read_or_exit(schema_path); });
      if (runs_phase("decode"))
        timed(decode, [&] { return decoded_or_exit(schema::decode_schema_store(std::move(bytes))); });
    }
    if (runs_phase("call")) {
      const double cpu = cpu_ms();
      findings = timed(call, [&] { return schema::type_check_project(dir, std::string(schema_path)); }).size();
      call_cpu.add(cpu_ms() - cpu);
    }
  }
  std::printf(
      "project load %.2f ms, schema read %.2f ms, decode %.2f ms, "
      "type check %.2f ms, classification %.2f ms, freeing the store %.2f ms and the project %.2f ms; "
      "the whole call %.2f ms (median %.2f ms; %.2f ms of processor time); %zu findings\n",
      load.ms, read.ms, decode.ms, check.ms, classify.ms, free_store.ms, free_project.ms, call.ms,
      call.median(), call_cpu.ms, findings);
  return 0;
}
