// The lineage export's set-up: the resource graph's ids as its gate, as the
// source of resource URNs and of the component instances to walk, then the
// lineage build; and the export from one request to it.
#include "core/schema/schema.h"
#include "core/sql_lineage/internal/lineage_build.h"
#include "core/sql_lineage/internal/limits.h"
#include "core/sql_lineage/lineage.h"

namespace zemlor::sql_lineage {

namespace {

using project::LoadFailure;
using Exported = base::Outcome<LineageGraph, LoadFailure>;

Exported failed(LoadFailure why) {
  Exported out;
  out.error = std::move(why);
  return out;
}

// The export of a loaded template. Its stop check is the context's, which a
// latch watches to tell an interrupted build from a finished one.
Exported export_lineage(const ast::TemplateDecl& decl, LineageExportContext watched,
                        const schema::SchemaStore* schema, resource_graph::GraphBounds& graph_bounds,
                        LineageBounds bounds) {
  const base::StopCheck given = std::move(watched.should_stop);
  base::StopLatch latch(given);
  watched.should_stop = latch.check();
  resource_graph::GraphExportContext graph_context{watched.organization, watched.project,
                                                   watched.stack, watched.source_map, schema,
                                                   watched.should_stop};
  resource_graph::ResourceIdentities resources =
      resource_graph::build_resource_identities(decl, graph_context, graph_bounds);
  if (latch.stopped()) return failed(resource_graph::interrupted_export());
  if (std::optional<LoadFailure> failure = resource_graph::dependency_failure(resources.diagnostics))
    return failed(std::move(*failure));
  Exported out;
  out.value = build_lineage_graph(decl, watched, std::move(resources), std::move(bounds));
  if (latch.stopped()) return failed(resource_graph::interrupted_export());
  if (diag::has_errors(out.value->diagnostics))
    return failed(LoadFailure{LoadFailure::Kind::Lineage,
                              "Failed to export SQL lineage: " +
                                  diag::format_diagnostics(out.value->diagnostics)});
  return out;
}

}  // namespace

LineageExport export_sql_lineage(const ast::TemplateDecl& decl, const LineageExportContext& context,
                                 const schema::SchemaStore* schema) {
  resource_graph::GraphBounds graph_bounds;
  return export_sql_lineage(decl, context, schema, graph_bounds, LineageBounds());
}

LineageExport export_sql_lineage(const ast::TemplateDecl& decl, const LineageExportContext& context,
                                 const schema::SchemaStore* schema,
                                 resource_graph::GraphBounds& graph_bounds, LineageBounds bounds) {
  Exported exported = export_lineage(decl, context, schema, graph_bounds, std::move(bounds));
  return LineageExport{std::move(exported.value), std::move(exported.error.message)};
}

Exported export_sql_lineage(const LineageRequest& request, const jinja::ProcessEnvironment& env,
                            const base::StopCheck& should_stop) {
  // Whichever step the stop check ends (the load, the schema's, a build),
  // the export ends as interrupted, never with what that step left.
  base::StopLatch latch(should_stop);
  const resource_graph::ExportRequest& r = request.project;
  base::Outcome<project::ExportProject, LoadFailure> loaded = project::load_export_project(
      r.project_dir, r.stack, r.organization, r.jinja_context ? &*r.jinja_context : nullptr, env,
      latch.check());
  if (latch.stopped()) return failed(resource_graph::interrupted_export());
  if (!loaded.ok()) return failed(std::move(loaded.error));
  const project::ExportProject& p = *loaded.value;
  std::optional<schema::SchemaStore> schema =
      schema::load_schema_or_none(r.schema_path, latch.check());
  if (latch.stopped()) return failed(resource_graph::interrupted_export());

  resource_graph::GraphBounds graph_bounds;
  return export_lineage(p.decl,
                        LineageExportContext{p.organization, p.project_name, p.stack, {},
                                             r.project_dir, request.default_bq_project,
                                             &p.source_map, latch.check()},
                        schema ? &*schema : nullptr, graph_bounds, LineageBounds());
}

}  // namespace zemlor::sql_lineage
