// export_dependency_graph from one request to the graph: the project loaded
// as the exports load it, the schema file's store (or none), the build, and
// the failures the caller raises.

#include "core/resource_graph/resource_graph.h"
#include "core/schema/schema.h"

namespace zemlor::resource_graph {

namespace {

using project::LoadFailure;

template <class T>
base::Outcome<T, LoadFailure> failed(LoadFailure why) {
  base::Outcome<T, LoadFailure> out;
  out.error = std::move(why);
  return out;
}

}  // namespace

std::optional<LoadFailure> dependency_failure(const diag::Diagnostics& diagnostics) {
  if (!diag::has_errors(diagnostics)) return std::nullopt;
  return LoadFailure{LoadFailure::Kind::Graph,
                     "Failed to export dependency graph: " + diag::format_diagnostics(diagnostics)};
}

LoadFailure interrupted_export() { return LoadFailure{LoadFailure::Kind::Stopped, "export interrupted"}; }

base::Outcome<ResourceGraph, LoadFailure> export_dependency_graph(const ExportRequest& request,
                                                                 const jinja::ProcessEnvironment& env,
                                                                 const base::StopCheck& should_stop) {
  // Whichever step the stop check ends (the load, the schema's, the build),
  // the export ends as interrupted, never with what that step left.
  base::StopLatch latch(should_stop);
  base::Outcome<project::ExportProject, LoadFailure> loaded = project::load_export_project(
      request.project_dir, request.stack, request.organization,
      request.jinja_context ? &*request.jinja_context : nullptr, env, latch.check());
  if (latch.stopped()) return failed<ResourceGraph>(interrupted_export());
  if (!loaded.ok()) return failed<ResourceGraph>(std::move(loaded.error));
  const project::ExportProject& p = *loaded.value;
  std::optional<schema::SchemaStore> schema =
      schema::load_schema_or_none(request.schema_path, latch.check());
  if (latch.stopped()) return failed<ResourceGraph>(interrupted_export());

  GraphExportContext context{p.organization, p.project_name, p.stack, &p.source_map,
                             schema ? &*schema : nullptr, latch.check()};
  base::Outcome<ResourceGraph, LoadFailure> out;
  out.value = build_resource_graph(p.decl, context);
  if (latch.stopped()) return failed<ResourceGraph>(interrupted_export());
  if (std::optional<LoadFailure> failure = dependency_failure(out.value->diagnostics))
    return failed<ResourceGraph>(std::move(*failure));
  return out;
}

}  // namespace zemlor::resource_graph
