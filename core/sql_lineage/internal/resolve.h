// BigQuery resources in the lineage graph: datasets, tables and views,
// table schemas, routines, and the resources whose properties hold SQL (jobs,
// scheduled queries, scheduler scripts, dbt models), each read from the
// literal values of its properties.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/ast/ast.h"
#include "core/project/project.h"
#include "core/sql_lineage/internal/builder.h"
#include "core/sql_lineage/internal/dbt.h"
#include "core/sql_lineage/internal/properties.h"

namespace zemlor::sql_lineage {

// One resource as the lineage driver hands it over.
struct ResourceInScope {
  const ast::ResourceDecl& decl;
  std::string_view name;                    // its lineage name
  std::optional<std::string_view> source_file;  // the file that declares it
  const project::VariablesMap& variables;   // the scope's literal table
  const DbtScan& dbt;                       // the scope's dbt records
};

// Adds what the resource declares, by its type; a resource of no BigQuery,
// dbt or scheduler type adds nothing.
void resolve_bigquery_resource(LineageBuilder& builder, const ResourceInScope& resource);

// The text of a property that holds SQL (or a JSON schema): its static text,
// or a project file read with fn::readFile (a file past `file_limit` bytes
// is not read). Warns, with `label`, when the text cannot be had; a readFile
// path without a static text gives none silently, and so does every
// readFile once the build's analysed text bound is reached.
std::optional<SqlText> resolve_sql_text(LineageBuilder& builder, const ast::Expr& expr,
                                        Literals& literals, std::string_view label,
                                        size_t file_limit);

}  // namespace zemlor::sql_lineage
