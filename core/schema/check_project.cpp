/*
 * Runs the two project checks on the calling thread, each starting from the same project load with
 * no renderer. Validation appends the dependency graph's findings after the loading findings. The
 * type check stops at loading errors, then needs a loadable schema before checking the template
 * against it. Both hand the raw diagnostics to classify_diagnostics, which keeps their order.
 */
#include "core/schema/check_project.h"

#include <utility>

#include "core/eval/eval.h"
#include "core/project/project.h"
#include "core/schema/store.h"
#include "core/schema/type_check.h"

namespace zemlor::schema {

namespace {

// Without rendering, and with the YAML read on the calling thread: the
// checks start no thread.
project::LoadedProject load_project(std::string_view project_dir, const base::StopCheck& should_stop) {
  return project::load_project_dir(project_dir, nullptr, should_stop);
}

}  // namespace

std::vector<ClassifiedDiagnostic> validate_and_classify(std::string_view project_dir,
                                                       const base::StopCheck& should_stop) {
  project::LoadedProject loaded = load_project(project_dir, should_stop);
  // Only the findings are read: the numbered form makes no table by name.
  eval::NumberedGraph graph = eval::build_numbered_dependency_graph(loaded.decl, nullptr, should_stop);
  // Loading findings stay first, and the graph's are appended after them in their own order.
  diag::Diagnostics all = std::move(loaded.diagnostics);
  for (diag::Diagnostic& d : graph.diagnostics) all.push_back(std::move(d));
  return classify_diagnostics(std::move(all));
}

std::vector<ClassifiedDiagnostic> type_check_project(std::string_view project_dir,
                                                     const std::optional<std::string>& schema_path,
                                                     const base::StopCheck& should_stop,
                                                     const FindingLimits& limits) {
  project::LoadedProject loaded = load_project(project_dir, should_stop);
  if (diag::has_errors(loaded.diagnostics)) return classify_diagnostics(std::move(loaded.diagnostics));
  std::optional<SchemaStore> schema = load_schema_or_none(schema_path, should_stop);
  // No schema gives an empty list, so the loading warnings are dropped here just as on the
  // type-check path below.
  if (!schema) return {};
  return classify_diagnostics(
      type_check_template(loaded.decl, *schema, loaded.source_map, limits, should_stop));
}

}  // namespace zemlor::schema
