// Which BigQuery object a resource declares, by its type token, and the
// resolution of that kind (core/sql_lineage/internal/resource_reader.h).
#include "core/sql_lineage/internal/resolve.h"

#include "core/sql_lineage/internal/resource_reader.h"

namespace zemlor::sql_lineage {
namespace {

// What a resource type declares, as far as the lineage reads it.
enum class BigQueryKind { Dataset, Table, TableSchema, Routine, SqlPropertyRows };

struct KindOfType {
  TypeTokenForms type;
  BigQueryKind kind;
};

// The types resolved by a kind of their own; every other type is looked up
// in the SQL property rows.
BigQueryKind kind_of(std::string_view type) {
  static const KindOfType kKinds[] = {
      {TypeTokenForms("gcp:bigquery:Dataset"), BigQueryKind::Dataset},
      {TypeTokenForms("vexo:bigquery:Dataset"), BigQueryKind::Dataset},
      {TypeTokenForms("gcp:bigquery:Table"), BigQueryKind::Table},
      {TypeTokenForms("vexo:bigquery:Table"), BigQueryKind::Table},
      {TypeTokenForms("vexo:bigquery:TableSchema"), BigQueryKind::TableSchema},
      {TypeTokenForms("gcp:bigquery:Routine"), BigQueryKind::Routine},
  };
  for (const KindOfType& entry : kKinds)
    if (entry.type.matches(type)) return entry.kind;
  return BigQueryKind::SqlPropertyRows;
}

// Every row of the SQL property table that matches the resource's type and
// finds its property, in row order, resolved by the row's role.
void resolve_sql_property_rows(ResourceReader& resource) {
  LineageBuilder& builder = resource.builder();
  for (const SqlPropertyRow& row : builder.sql_properties()) {
    if (builder.full()) return;
    if (!row.type.matches(resource.decl().type)) continue;
    const ast::Expr* expr = resource.property(row.property.property_path);
    if (!expr) continue;
    switch (row.property.role) {
      case SqlRole::View:
      case SqlRole::MaterializedView:
      case SqlRole::RoutineBody:
        resolve_view_row(resource, row.property);
        break;
      case SqlRole::JobQuery:
      case SqlRole::ScheduledQuery:
      case SqlRole::SqlScript:
        resolve_job(resource, row.property.role, *expr);
        break;
      case SqlRole::DbtModel:
        resolve_dbt_model(resource, row.property.property_path, *expr);
        break;
    }
  }
}

}  // namespace

void resolve_bigquery_resource(LineageBuilder& builder, const ResourceInScope& resource) {
  ResourceReader reader(builder, resource);
  switch (kind_of(resource.decl.type)) {
    case BigQueryKind::Dataset: return resolve_dataset(reader);
    case BigQueryKind::Table: return resolve_table(reader);
    case BigQueryKind::TableSchema: return resolve_table_schema(reader);
    case BigQueryKind::Routine: return resolve_routine(reader);
    case BigQueryKind::SqlPropertyRows: return resolve_sql_property_rows(reader);
  }
}

}  // namespace zemlor::sql_lineage
