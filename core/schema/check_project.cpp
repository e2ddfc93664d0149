#include "core/schema/check_project.h"

#include <utility>

#include "core/eval/graph.h"
#include "core/project/files.h"
#include "core/schema/store.h"
#include "core/schema/type_check.h"
#include "core/thread/hand_off.h"
#include "core/thread/parallel.h"

namespace zemlor::schema {

namespace {

project::LoadedProject load_project(std::string_view project_dir) {
  return project::load_project_dir(project_dir, nullptr);
}

struct ProjectAndSchema {
  project::LoadedProject project;
  LoadOutcome schema;
};

// Neither load needs the other and each takes about as long, so the schema
// is loaded on a thread of its own while this one loads the project. The
// project stays on the calling thread: how deep its parse may nest depends
// on that thread's stack. Without a thread to start, this one loads both.
ProjectAndSchema load_project_and_schema(std::string_view project_dir, const std::string& schema_path) {
  ProjectAndSchema both;
  thread::HandOff<LoadOutcome> schema_load(1);
  const bool started = schema_load.start([&schema_path](auto& out) { out.put(load_schema_store(schema_path)); });
  both.project = load_project(project_dir);
  std::optional<LoadOutcome> loaded;
  if (started) loaded = schema_load.take();
  both.schema = loaded ? std::move(*loaded) : load_schema_store(schema_path);
  return both;
}

// A large project and store each take milliseconds to free: side by side.
void free_side_by_side(ProjectAndSchema& both) {
  if (!both.schema.ok() || both.schema.value->texts->document().size() < kSplitFromBytes) return;
  thread::for_each_index(2, 2, [&](size_t i) {
    if (i == 0)
      project::LoadedProject gone = std::move(both.project);
    else
      LoadOutcome gone = std::move(both.schema);
  });
}

}  // namespace

std::vector<ClassifiedDiagnostic> validate_and_classify(std::string_view project_dir) {
  project::LoadedProject loaded = load_project(project_dir);
  eval::DependencyGraph graph = eval::build_dependency_graph(loaded.decl);
  diag::Diagnostics all = std::move(loaded.diagnostics);
  for (diag::Diagnostic& d : graph.diagnostics) all.push_back(std::move(d));
  return classify_diagnostics(std::move(all));
}

std::vector<ClassifiedDiagnostic> type_check_project(std::string_view project_dir,
                                                     const std::optional<std::string>& schema_path) {
  // Without a schema path the schema stays unloaded, as one that failed.
  ProjectAndSchema both = schema_path ? load_project_and_schema(project_dir, *schema_path)
                                      : ProjectAndSchema{load_project(project_dir), {}};
  if (diag::has_errors(both.project.diagnostics))
    return classify_diagnostics(std::move(both.project.diagnostics));
  if (!both.schema.ok()) return {};
  std::vector<ClassifiedDiagnostic> found = classify_diagnostics(
      type_check_template(both.project.decl, *both.schema.value, both.project.source_map));
  free_side_by_side(both);
  return found;
}

}  // namespace zemlor::schema
