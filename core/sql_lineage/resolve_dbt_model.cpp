// A dbt model: the table its scan found for it and the column analysis of
// its SQL once the Jinja is expanded.
#include "core/sql_lineage/internal/analysis.h"
#include "core/sql_lineage/internal/dbt.h"
#include "core/sql_lineage/internal/resource_reader.h"

namespace zemlor::sql_lineage {

void resolve_dbt_model(ResourceReader& resource, std::string_view path, const ast::Expr& sql_expr) {
  const DbtScan& dbt = resource.resource().dbt;
  auto it = dbt.models.find(resource.decl().name);
  if (it == dbt.models.end() || !it->second.relation) return;
  const DbtModel& model = it->second;
  LineageBuilder& builder = resource.builder();
  add_table_nodes(builder, *model.relation, LineageNodeKind::Table, resource.name(),
                  resource.resource().source_file);
  const std::string where = resource.label(path);
  std::optional<SqlText> sql = resource.sql_text(sql_expr, where);
  if (!sql) return;
  std::optional<std::string> expanded = expand_dbt_jinja(dbt, model, sql->text, where, builder);
  if (!expanded) return;
  sql->text = std::move(*expanded);
  analyze_query_columns(builder, *sql, *model.relation, SqlRole::DbtModel, where, SelfReads::Skipped);
}

}  // namespace zemlor::sql_lineage
