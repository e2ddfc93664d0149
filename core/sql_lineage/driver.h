// The lineage build walks one scope of the template (the top level, or one
// component instance's body) and feeds the builder: the scope's dbt records,
// every resource's BigQuery resolution, the dbt model tables and their
// references, the lineage declared in its outputs, and, for every resource
// that instantiates a template component, the component's body as a scope of
// its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/model.h"
#include "core/sql_lineage/builder.h"

namespace zemlor::sql_lineage {

// The lineage of the template's top level and, through it, of every
// component instance.
void build_sql_lineage(LineageBuilder& builder, const ast::TemplateDecl& decl);

// Whether an output holds declared lineage: its key is "lineage" or ends
// with "Lineage".
bool is_declared_lineage_output(std::string_view key);

}  // namespace zemlor::sql_lineage
