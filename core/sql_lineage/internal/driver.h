// The lineage build walks the scopes of the template (the top level, then
// the body of every component instance the resource graph expanded, in the
// order it met them) and feeds the builder from each: the scope's dbt
// records, every resource's BigQuery resolution, the dbt model tables and
// their references, and the lineage declared in its outputs. An instance the
// graph did not expand (recursive or too deep) is announced once.
#pragma once

#include <string_view>
#include <vector>

#include "core/ast/ast.h"
#include "core/resource_graph/resource_graph.h"
#include "core/sql_lineage/internal/builder.h"

namespace zemlor::sql_lineage {

// The lineage of the template's top level and of every component instance,
// the instances being those the resource graph met in the template.
void build_sql_lineage(LineageBuilder& builder, const ast::TemplateDecl& decl,
                       const std::vector<resource_graph::ComponentInstance>& instances);

// Whether an output holds declared lineage: its key is "lineage" or ends
// with "Lineage".
bool is_declared_lineage_output(std::string_view key);

}  // namespace zemlor::sql_lineage
