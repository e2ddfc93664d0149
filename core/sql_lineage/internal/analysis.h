// What SQL texts tell the lineage graph. A script (a job's query, a scheduled
// query, a scheduler script, a routine body) is split into statements, each
// parsed on a thread of its own: what a statement writes derives from what it
// reads, through the script's subject, and the subject reads, writes and
// calls what its statements do. A query that defines a table (a view, a
// materialized view, a dbt model) gives table- and column-level edges into
// that table. Where parsing fails, a textual scan for three-part names gives
// heuristic table edges.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/sql_lineage/internal/builder.h"
#include "core/sql_lineage/internal/table_ref.h"

namespace zemlor::sql_lineage {

// `subject` is the id of the job or routine that runs the script; `context`
// (may be null) resolves table names of one or two parts.
void analyze_sql_script(LineageBuilder& builder, const SqlText& sql, const std::string& subject,
                        const NamingContext* context, SqlRole role, std::string_view label);

// Whether the defining query's reads of the defined table itself become
// edges. A dbt model reads its own table (an incremental model's
// `{{ this }}`) only to learn where its previous run ended: no table derives
// from itself, nor any of its columns from its own.
enum class SelfReads : uint8_t { Edges, Skipped };

// `defined` is the table the query defines; its project and dataset resolve
// the query's shorter table names.
void analyze_query_columns(LineageBuilder& builder, const SqlText& sql, const TableRef& defined,
                           SqlRole role, std::string_view label,
                           SelfReads self_reads = SelfReads::Edges);

}  // namespace zemlor::sql_lineage
