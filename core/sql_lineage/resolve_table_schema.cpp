// A table whose columns the template lists, each with its type, mode,
// description and, for a renamed column, its previous name.
#include <vector>

#include "core/sql_lineage/internal/resource_reader.h"

namespace zemlor::sql_lineage {
namespace {

// One record per object of a list whose "name" has a static text.
std::vector<ColumnRecord> listed_columns(const ast::Expr* list, Literals& literals) {
  std::vector<ColumnRecord> out;
  if (!list || list->kind() != ast::ExprKind::List) return out;
  for (const ast::Expr& item : list->as<ast::ListExpr>().items) {
    std::optional<std::string> name = literals.text(object_entry(item, "name"));
    if (!name) continue;
    ColumnRecord column;
    column.name = std::move(*name);
    if (literals.text(object_entry(item, "alter")) == "rename")
      column.renamed_from = literals.text(object_entry(item, "alterFrom"));
    column.data_type = literals.text(object_entry(item, "type"));
    column.mode = literals.text(object_entry(item, "mode"));
    column.description = literals.text(object_entry(item, "description"));
    out.push_back(std::move(column));
  }
  return out;
}

}  // namespace

void resolve_table_schema(ResourceReader& resource) {
  std::optional<TableRef> ref = resource.table_identity({"tableId", "table"});
  if (!ref) return;
  add_table_nodes(resource.builder(), *ref, LineageNodeKind::Table, resource.name(),
                  resource.resource().source_file);
  // The first of the two lists that names a column is the table's.
  for (std::string_view property : {"schema", "columns"}) {
    std::vector<ColumnRecord> columns = listed_columns(resource.property(property), resource.literals());
    if (columns.empty()) continue;
    add_column_nodes(resource.builder(), *ref, columns);
    return;
  }
}

}  // namespace zemlor::sql_lineage
