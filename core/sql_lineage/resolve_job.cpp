// Query jobs, scheduled queries and scheduler scripts: the job's node, the
// table it writes when that is static, the analysis of its script, and the
// flows from what the script reads into that table through the job.
#include "core/sql_lineage/internal/analysis.h"
#include "core/sql_lineage/internal/resource_reader.h"

namespace zemlor::sql_lineage {
namespace {

EdgeAttributes structural(SqlRole role) {
  return EdgeAttributes{std::nullopt, std::nullopt, LineageResolution::Structural, role};
}

// "bq-job://{organization}/{project}/{stack}/{name}": jobs belong to the
// stack that runs them.
std::string job_id(ResourceReader& resource) {
  const LineageExportContext& context = resource.builder().context();
  return "bq-job://" + std::string(resource.builder().organization()) + "/" +
         std::string(context.project) + "/" + std::string(context.stack) + "/" +
         std::string(resource.name());
}

std::optional<TableRef> query_destination(ResourceReader& resource) {
  std::optional<std::string> p = resource.literal({"query.destinationTable.projectId"});
  if (!p) p = resource.builder().default_project();
  std::optional<std::string> dataset = resource.literal({"query.destinationTable.datasetId"});
  std::optional<std::string> table = resource.literal({"query.destinationTable.tableId"});
  if (!p || !dataset || !table) return std::nullopt;
  return make_table_ref(*p, *dataset, *table);
}

// A scheduled query whose table name is a template (a run date in it)
// writes to its dataset instead, and has no destination table.
std::optional<TableRef> scheduled_destination(ResourceReader& resource, const std::string& job) {
  LineageBuilder& builder = resource.builder();
  const std::optional<std::string>& p = builder.default_project();
  std::optional<std::string> dataset = resource.literal({"destinationDatasetId"});
  std::optional<std::string> name = resource.literal({"params.destination_table_name_template"});
  if (!p || !dataset || !name) return std::nullopt;
  if (name->find('{') == std::string::npos) return make_table_ref(*p, *dataset, *name);
  if (std::optional<TableRef> ref = make_dataset_ref(*p, *dataset)) {
    builder.warn(std::string(resource.name()) + ": templated destination table",
                 "dataset-level writes_to edge emitted instead of table-level");
    builder.insert_edge(job, dataset_id(ref->project, ref->dataset), LineageRelationship::WritesTo,
                        structural(SqlRole::ScheduledQuery));
  }
  return std::nullopt;
}

// Where a job writes, when that is static; a scheduler script names no
// destination.
std::optional<TableRef> job_destination(ResourceReader& resource, SqlRole role,
                                        const std::string& job) {
  if (role == SqlRole::JobQuery) return query_destination(resource);
  if (role == SqlRole::ScheduledQuery) return scheduled_destination(resource, job);
  return std::nullopt;
}

}  // namespace

void resolve_job(ResourceReader& resource, SqlRole role, const ast::Expr& sql_expr) {
  LineageBuilder& builder = resource.builder();
  const std::string id = job_id(resource);
  LineageNode node;
  node.id = id;
  node.kind = LineageNodeKind::Job;
  node.name = std::string(resource.name());
  if (resource.urn()) node.defined_by_urn = *resource.urn();
  node.source_file = resource.source_file();
  builder.insert_node(std::move(node));
  resource.define(id);

  std::optional<TableRef> destination = job_destination(resource, role, id);
  if (destination) {
    add_table_nodes(builder, *destination, LineageNodeKind::Table, std::nullopt, std::nullopt);
    builder.insert_edge(id, table_id(*destination), LineageRelationship::WritesTo, structural(role));
  }

  const std::string where = resource.label("sql");
  std::optional<SqlText> sql = resource.sql_text(sql_expr, where);
  if (!sql) return;
  std::optional<NamingContext> context;
  if (const std::optional<std::string>& p = builder.default_project()) {
    context.emplace();
    context->project = *p;
    if (role == SqlRole::JobQuery) context->dataset = resource.literal({"query.defaultDataset.datasetId"});
  }
  analyze_sql_script(builder, *sql, id, context ? &*context : nullptr, role, where);
  if (!destination) return;
  const std::string destination_id = table_id(*destination);
  for (auto& [target, attributes] : builder.edges_from(id, LineageRelationship::DerivesFrom))
    builder.insert_edge(destination_id, std::move(target), LineageRelationship::DerivesFrom,
                        EdgeAttributes{id, sql->provenance, LineageResolution::Parsed, role});
}

}  // namespace zemlor::sql_lineage
