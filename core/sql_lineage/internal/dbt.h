// dbt projects, sources, macros and models declared as resources of the
// in-house package ("vexo:dbt:Project", "vexo:dbt:Macro", "vexo:dbt:Model"),
// read statically: the scan collects, per lineage scope, each project's
// BigQuery project, dataset and sources, each macro's parameters and body,
// and each model's table, context and declared references; the expansion
// rewrites the Jinja of a model's SQL into plain SQL (table names, macro
// bodies, or NULL) for the SQL analysis.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ast/ast.h"
#include "core/project/project.h"
#include "core/sql_lineage/internal/builder.h"
#include "core/sql_lineage/internal/table_ref.h"

namespace zemlor::sql_lineage {

struct DbtSource {
  std::string dataset;
  std::vector<std::string> tables;
};

struct DbtProject {
  std::optional<std::string> project;
  std::optional<std::string> dataset;
  std::map<std::string, DbtSource> sources;
};

struct DbtMacro {
  std::vector<std::string> args;
  std::string sql;
};

struct DbtModel {
  std::optional<TableRef> relation;
  // The key of the Project resource that gave the model its context; absent
  // for a context written inline, and without a context.
  std::optional<std::string> context_key;
  std::map<std::string, std::string> model_refs;    // alias -> model resource key
  std::map<std::string, std::string> model_macros;  // macro name -> macro resource key
};

// A model's table name and context key: what a ref that names no alias of
// the model's own matches among its siblings.
using SiblingKey = std::pair<std::string, std::optional<std::string>>;

// Keyed by resource key, in byte order.
struct DbtScan {
  std::map<std::string, DbtProject> projects;
  std::map<std::string, DbtModel> models;
  std::map<std::string, DbtMacro> macros;
  // The relation of the first model, in key order, of each table name and
  // context key: a model's SQL may hold a ref for every few bytes, and a
  // scope may hold millions of models, so a ref does not walk them all.
  std::map<SiblingKey, TableRef> siblings;
};

// Expansion passes: a macro body may call further macros, each pass expanding
// one level.
inline constexpr int kMaxDbtExpansionPasses = 8;

// The dbt records of one scope's resources, their properties resolved with
// the scope's variables. Warns about models without a project and dataset.
DbtScan scan_dbt_resources(const std::vector<ast::ResourceDecl>& resources,
                           const project::VariablesMap& variables, LineageBuilder& builder);

// The model's SQL with Jinja comments and block-tag lines removed and its
// expressions expanded; warnings carry `label`. The result stays within the
// SQL limit or the length of `sql`, whichever is larger: expressions past
// that point become NULL, as past the last pass.
//
// The expansion is analysis of the text: the text it is given, and what
// each pass after the first reads, is spent from the build's analysed text,
// and once that bound is reached there is no result (nor once the export's
// stop check has said yes). A text without a brace holds no Jinja and is
// given back as it is, spending nothing.
std::optional<std::string> expand_dbt_jinja(const DbtScan& scan, const DbtModel& model, std::string_view sql,
                             std::string_view label, LineageBuilder& builder);

// Jinja comments removed, as rendering removes them: "{#" to the next "#}",
// and the white space before "{#-" and after "-#}". An unclosed comment stays.
std::string remove_jinja_comments(std::string_view text);

// Every character but an ASCII letter or digit replaced by one "_".
std::string sanitize_identifier(std::string_view text);

// "`{project}.{dataset}.{table}`".
std::string backtick_relation(const TableRef& table);

}  // namespace zemlor::sql_lineage
