// A routine: its node and the analysis of its body, whose unqualified table
// names live in the routine's own project and dataset.
#include "core/sql_lineage/internal/analysis.h"
#include "core/sql_lineage/internal/resource_reader.h"
#include "core/unicode/unicode.h"

namespace zemlor::sql_lineage {

// The node keeps the project lower-cased but the dataset as written, and the body is analysed with
// that same pair as its naming context, so unqualified table names resolve into the routine's own
// dataset.
void resolve_routine(ResourceReader& resource) {
  LineageBuilder& builder = resource.builder();
  std::optional<std::string> p = resource.project();
  std::optional<std::string> dataset = resource.dataset();
  std::optional<std::string> name = resource.literal({"routineId", "routine", "name"});
  // Any of the three identity parts without a static text ends the resolution with a warning and
  // no node.
  if (!p || !dataset || !name) {
    builder.warn("routine '" + std::string(resource.name()) + "' identity not statically resolvable",
                 "project/dataset/routineId is dynamic; lineage node omitted");
    return;
  }
  std::optional<std::string> id = parse_routine_ref(*p, *dataset, *name);
  // An id that parse_routine_ref refuses ends the resolution silently, after the warning path
  // above.
  if (!id) return;
  const std::string bq_project = unicode::to_lower(*p);
  LineageNode node;
  node.id = *id;
  node.kind = LineageNodeKind::Routine;
  node.name = *name;
  node.bq_project = bq_project;
  node.dataset = *dataset;
  node.description = resource.literal({"description"});
  if (resource.urn()) node.defined_by_urn = *resource.urn();
  node.source_file = resource.source_file();
  builder.insert_node(std::move(node));
  // The DefinedBy edge is added before the body is read, so a routine whose body is absent or
  // unreadable still keeps its node and edge.
  resource.define(*id);
  const ast::Expr* body = resource.property("definitionBody");
  if (!body) return;
  const std::string where = resource.label("definitionBody");
  if (std::optional<SqlText> sql = resource.sql_text(*body, where)) {
    NamingContext context{bq_project, *dataset};
    analyze_sql_script(builder, *sql, *id, &context, SqlRole::RoutineBody, where);
  }
}

}  // namespace zemlor::sql_lineage
