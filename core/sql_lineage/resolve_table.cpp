// Tables, views and materialized views: their nodes, the columns of a JSON
// schema, and the analysis of their defining queries; and the views that a
// row of the SQL property table names.
#include <string>

#include "core/json/json.h"
#include "core/sql_lineage/internal/resource_reader.h"
#include "core/sql_lineage/internal/schema_columns.h"

namespace zemlor::sql_lineage {
namespace {

// The columns of the table's "schema" property: a JSON array of column
// objects, inline or in a file.
void add_schema_columns(ResourceReader& resource, const TableRef& ref, const ast::Expr& schema) {
  LineageBuilder& builder = resource.builder();
  const std::string where = resource.label("schema");
  std::optional<SqlText> text = resource.sql_text(schema, where, kMaxSchemaFileBytes);
  if (!text || !builder.admit_analysis(text->text.size())) return;
  SchemaColumns columns = SchemaColumns::read(text->text, builder.context().should_stop);
  const std::string table = "table '" + std::string(resource.name()) + "' schema ";
  switch (columns.fault()) {
    case SchemaFault::None:
      break;
    case SchemaFault::Stopped:
      return;
    case SchemaFault::NotAColumnArray:
      builder.warn(table + "is not a JSON column array", "columns omitted from lineage");
      return;
    case SchemaFault::TooDeep:
      builder.warn(table + "exceeds " + std::to_string(json::kNestingLimit - 1) +
                       " levels of JSON nesting",
                   "columns omitted from lineage");
      return;
  }
  // A column met again adds no row, so the loop counts its own steps.
  columns.each([&](ColumnRecord column) {
    if (builder.halted()) return false;
    add_column_nodes(builder, ref, {std::move(column)});
    return true;
  });
}

}  // namespace

void resolve_table(ResourceReader& resource) {
  std::optional<TableRef> ref = resource.table_identity({"tableId", "table"});
  if (!ref) {
    resource.builder().warn(
        "table '" + std::string(resource.name()) + "' identity not statically resolvable",
        "project/dataset/table is dynamic; lineage limited");
    return;
  }
  const bool materialized = resource.has("materializedView.query");
  const bool view = resource.has("view.query");
  LineageNodeKind kind = materialized ? LineageNodeKind::MaterializedView
                         : view       ? LineageNodeKind::View
                                      : LineageNodeKind::Table;
  add_table_nodes(resource.builder(), *ref, kind, resource.name(), resource.resource().source_file);
  if (const ast::Expr* schema = resource.property("schema")) add_schema_columns(resource, *ref, *schema);
  if (view) resource.analyze_query(*ref, SqlRole::View, "view.query");
  if (materialized) resource.analyze_query(*ref, SqlRole::MaterializedView, "materializedView.query");
}

void resolve_view_row(ResourceReader& resource, const SqlPropertySpec& row) {
  std::optional<TableRef> ref = resource.table_identity({"tableId", "table", "name"});
  if (!ref) return;
  LineageNodeKind kind =
      row.role == SqlRole::MaterializedView ? LineageNodeKind::MaterializedView : LineageNodeKind::View;
  add_table_nodes(resource.builder(), *ref, kind, resource.name(), resource.resource().source_file);
  resource.analyze_query(*ref, row.role, row.property_path);
}

}  // namespace zemlor::sql_lineage
