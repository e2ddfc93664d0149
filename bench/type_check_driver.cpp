// The phases of type_check_project timed one by one over the core, for
// profiles and instruction counts:
//
//   type_check_driver PROJECT_DIR SCHEMA_FILE [RUNS]
//
// prints the best time of each phase: project load, schema load, type check,
// classification.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/project/files.h"
#include "core/schema/classify.h"
#include "core/schema/store.h"
#include "core/schema/type_check.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROJECT_DIR SCHEMA_FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  double best[4] = {1e9, 1e9, 1e9, 1e9};
  size_t findings = 0;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    zemlor::project::LoadedProject project = zemlor::project::load_project_dir(argv[1], nullptr);
    best[0] = std::min(best[0], ms_since(start));
    start = Clock::now();
    zemlor::schema::LoadOutcome store = zemlor::schema::load_schema_store(argv[2]);
    best[1] = std::min(best[1], ms_since(start));
    if (!store.ok()) {
      std::fprintf(stderr, "%s\n", store.error.c_str());
      return 1;
    }
    start = Clock::now();
    zemlor::diag::Diagnostics found =
        zemlor::schema::type_check_template(project.decl, *store.value, project.source_map);
    best[2] = std::min(best[2], ms_since(start));
    start = Clock::now();
    findings = zemlor::schema::classify_diagnostics(std::move(found)).size();
    best[3] = std::min(best[3], ms_since(start));
  }
  std::printf("project load %.2f ms, schema load %.2f ms, type check %.2f ms, classification %.2f ms; "
              "%zu findings\n",
              best[0], best[1], best[2], best[3], findings);
  return 0;
}
