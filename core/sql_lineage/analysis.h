// What SQL texts tell the lineage graph. A script (a job's query, a scheduled
// query, a scheduler script, a routine body) is split into statements, each
// parsed on a thread of its own: what a statement writes derives from what it
// reads, through the script's subject, and the subject reads, writes and
// calls what its statements do. A query that defines a table (a view, a
// materialized view, a dbt model) gives table- and column-level edges into
// that table. Where parsing fails, a textual scan for three-part names gives
// heuristic table edges.
#pragma once

#include <string>
#include <string_view>

#include "core/sql_lineage/builder.h"
#include "core/sql_lineage/table_ref.h"

namespace zemlor::sql_lineage {

// `subject` is the id of the job or routine that runs the script; `context`
// (may be null) resolves table names of one or two parts.
void analyze_sql_script(LineageBuilder& builder, const SqlText& sql, const std::string& subject,
                        const NamingContext* context, SqlRole role, std::string_view label);

// `defined` is the table the query defines; its project and dataset resolve
// the query's shorter table names.
void analyze_query_columns(LineageBuilder& builder, const SqlText& sql, const TableRef& defined,
                           SqlRole role, std::string_view label);

}  // namespace zemlor::sql_lineage
