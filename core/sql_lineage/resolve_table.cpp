// Tables, views and materialized views: their nodes, the columns of a JSON
// schema, and the analysis of their defining queries; and the views that a
// row of the SQL property table names.
#include <cstdint>

#include "core/json/json.h"
#include "core/sql_lineage/internal/resource_reader.h"
#include "core/text/text.h"

namespace zemlor::sql_lineage {
namespace {

std::optional<std::string> json_text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v || v->kind() != json::Kind::String) return std::nullopt;
  return v->as_string();
}

// Each named element, then its nested fields under its name, depth first.
// The JSON reader's nesting limit bounds the recursion, and a small thread
// stack leaves out the fields nested past what it holds.
void add_json_columns(LineageBuilder& builder, const TableRef& ref,
                      const json::Value::Array& elements, const std::string* parent,
                      uintptr_t stack_floor) {
  for (const json::Value& element : elements) {
    if (builder.full()) return;
    if (element.kind() != json::Kind::Object) continue;
    const json::Value* name = element.find("name");
    if (!name || name->kind() != json::Kind::String) continue;
    ColumnRecord column;
    column.name = parent ? *parent + "." + name->as_string() : name->as_string();
    column.data_type = json_text(element, "type");
    column.mode = json_text(element, "mode");
    column.description = json_text(element, "description");
    add_column_nodes(builder, ref, {column});
    const json::Value* fields = element.find("fields");
    if (fields && fields->kind() == json::Kind::Array && !text::below_stack_floor(stack_floor))
      add_json_columns(builder, ref, fields->as_array(), &column.name, stack_floor);
  }
}

// The columns of the table's "schema" property: a JSON array of column
// objects, inline or in a file.
void add_schema_columns(ResourceReader& resource, const TableRef& ref, const ast::Expr& schema) {
  LineageBuilder& builder = resource.builder();
  const std::string where = resource.label("schema");
  std::optional<SqlText> text = resource.sql_text(schema, where, kMaxSchemaFileBytes);
  if (!text || !builder.admit_analysis(text->text.size())) return;
  json::Value value;
  json::Error error;
  if (!json::parse(text->text, &value, &error) || value.kind() != json::Kind::Array) {
    builder.warn("table '" + std::string(resource.name()) + "' schema is not a JSON column array",
                 "columns omitted from lineage");
    return;
  }
  add_json_columns(builder, ref, value.as_array(), nullptr, text::stack_floor());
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
