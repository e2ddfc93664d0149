// The records' texts, the built-in SQL property rows, the default BigQuery
// project and the build of one lineage graph.
#include "core/sql_lineage/lineage.h"

#include <cstdint>

#include "core/project/project.h"
#include "core/sql_lineage/internal/builder.h"
#include "core/sql_lineage/internal/driver.h"
#include "core/sql_lineage/internal/lineage_build.h"

namespace zemlor::sql_lineage {

std::string_view key_text(LineageNodeKind kind) {
  static constexpr std::string_view kTexts[] = {"project", "dataset", "table",  "view",
                                                "materialized_view", "column", "routine", "job"};
  return kTexts[static_cast<size_t>(kind)];
}

std::string_view key_text(LineageRelationship relationship) {
  static constexpr std::string_view kTexts[] = {"contains",  "derives_from", "column_derives_from",
                                                "writes_to", "calls",        "defined_by",
                                                "renamed_from"};
  return kTexts[static_cast<size_t>(relationship)];
}

std::string_view key_text(LineageResolution resolution) {
  static constexpr std::string_view kTexts[] = {"declared", "parsed", "structural", "heuristic"};
  return kTexts[static_cast<size_t>(resolution)];
}

std::string_view key_text(SqlRole role) {
  static constexpr std::string_view kTexts[] = {"view",      "materialized_view", "routine_body",
                                                "job_query", "scheduled_query",   "sql_script",
                                                "dbt_model"};
  return kTexts[static_cast<size_t>(role)];
}

std::string_view key_text(SqlProvenance provenance) {
  return provenance == SqlProvenance::Inline ? "inline" : "file";
}

const std::vector<SqlPropertySpec>& builtin_sql_properties() {
  // "vexo" is the in-house package of component types.
  static const std::vector<SqlPropertySpec> kRows = {
      {"gcp:bigquery:Table", "view.query", SqlRole::View},
      {"gcp:bigquery:Table", "materializedView.query", SqlRole::MaterializedView},
      {"gcp:bigquery:Routine", "definitionBody", SqlRole::RoutineBody},
      {"gcp:bigquery:Job", "query.query", SqlRole::JobQuery},
      {"gcp:bigquery:DataTransferConfig", "params.query", SqlRole::ScheduledQuery},
      {"vexo:bigquery:Table", "view.query", SqlRole::View},
      {"vexo:bigquery:Table", "materializedView.query", SqlRole::MaterializedView},
      {"vexo:dbt:Model", "sql", SqlRole::DbtModel},
      {"vexo:scheduler:SqlJob", "sql", SqlRole::SqlScript},
  };
  return kRows;
}

std::optional<std::string> default_bq_project(const ast::TemplateDecl& decl,
                                              const LineageExportContext& context) {
  std::optional<std::string> configured;
  for (const auto& [key, param] : decl.config) {
    if (key != "gcp:project") continue;
    const std::optional<ast::Expr>& expr = param.value ? param.value : param.default_;
    if (expr) {
      // Nothing is known while the template is read: no variable, config or
      // resource value, only what is literal in the expression itself.
      project::VariablesMap none;
      project::LiteralScope scope;
      configured = project::literal_string(*expr, none, scope);
    }
    break;
  }
  if (context.default_bq_project) return context.default_bq_project;
  return configured;
}

LineageGraph build_lineage_graph(const ast::TemplateDecl& decl, const LineageExportContext& context,
                                 resource_graph::ResourceIdentities resources) {
  return build_lineage_graph(decl, context, std::move(resources), LineageBounds());
}

LineageGraph build_lineage_graph(const ast::TemplateDecl& decl, const LineageExportContext& context,
                                 resource_graph::ResourceIdentities resources, LineageBounds bounds) {
  LineageBuilder builder(context, default_bq_project(decl, context), std::move(resources.urns),
                         std::move(bounds));
  // The ids repeat the stack and project texts, and the lineage's rows copy
  // them: their text counts against the rows' bound, and ids past the
  // graph's bound leave no room for rows.
  builder.bounds().row_text.spend(resources.text_bound_reached ? SIZE_MAX : resources.text_bytes,
                                  builder.diagnostics());
  build_sql_lineage(builder, decl, resources.instances);
  return std::move(builder).finish();
}

}  // namespace zemlor::sql_lineage
