// The lineage build behind the export, as the export and the builder call it
// and the unit tests drive it: the built-in table of SQL properties, the
// default BigQuery project and the build from the resource graph's ids.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/ast/ast.h"
#include "core/resource_graph/resource_graph.h"
#include "core/sql_lineage/lineage.h"

namespace zemlor::sql_lineage {

// The built-in rows, in the order they are tried.
const std::vector<SqlPropertySpec>& builtin_sql_properties();

// The default BigQuery project of an export: the context's, else the static
// text of the template's first "gcp:project" config entry (its value, else
// its default), else none.
std::optional<std::string> default_bq_project(const ast::TemplateDecl& decl,
                                              const LineageExportContext& context);

// The lineage graph of a template whose resource graph gave `resources`:
// the URNs of its nodes and the component instances it expanded, whose
// bodies are walked as scopes of their own. Never fails; findings are the
// graph's diagnostics.
LineageGraph build_lineage_graph(const ast::TemplateDecl& decl, const LineageExportContext& context,
                                 resource_graph::ResourceIdentities resources);

}  // namespace zemlor::sql_lineage
