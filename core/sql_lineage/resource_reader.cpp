/*
 * Gives the resolvers a resource's identity and properties. The project falls back to the
 * builder's default project; a table identity joins project, dataset and a table name into a
 * checked reference; and analyze_query turns one property's SQL into column lineage for a defined
 * table.
 */
#include "core/sql_lineage/internal/resource_reader.h"

#include "core/sql_lineage/internal/analysis.h"

namespace zemlor::sql_lineage {

std::optional<std::string> ResourceReader::project() {
  std::optional<std::string> p = literal({"project", "gcpProject"});
  // With no static project or gcpProject, the builder's default is used, which may itself be
  // empty.
  return p ? p : builder_.default_project();
}

std::string ResourceReader::label(std::string_view suffix) const {
  return std::string(name()) + "." + std::string(suffix);
}

std::optional<std::string> ResourceReader::source_file() const {
  if (!resource_.source_file) return std::nullopt;
  return std::string(*resource_.source_file);
}

void ResourceReader::define(const std::string& id) {
  if (urn_) builder_.insert_edge(id, *urn_, LineageRelationship::DefinedBy);
}

std::optional<TableRef> ResourceReader::table_identity(
    std::initializer_list<std::string_view> table_paths) {
  std::optional<std::string> p = project();
  std::optional<std::string> d = dataset();
  std::optional<std::string> table = literal(table_paths);
  if (!p || !d || !table) return std::nullopt;
  return make_table_ref(*p, *d, *table);
}

// A missing property, or text that sql_text cannot read, adds nothing.
void ResourceReader::analyze_query(const TableRef& defined, SqlRole role, std::string_view path) {
  const ast::Expr* expr = property(path);
  if (!expr) return;
  const std::string where = label(path);
  if (std::optional<SqlText> sql = sql_text(*expr, where))
    analyze_query_columns(builder_, *sql, defined, role, where);
}

}  // namespace zemlor::sql_lineage
