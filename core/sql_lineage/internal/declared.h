// Lineage that a template states in a stack output whose value is a JSON
// document: the tables the stack produces and consumes, and which output
// column comes from which source columns. Declared edges carry the strongest
// resolution, so they win over what SQL analysis finds between the same ends.
//
//   {"produces": [{"project": "p", "dataset": "d", "table": "t",
//                  "columns": [{"name": "id", "type": "INT64", "description": ".."}]}],
//    "consumes": [{"dataset": "raw", "table": "events"}],
//    "columnLineage": [{"output": "p.d.t.id", "from": ["p.raw.events.user_id"]}]}
//
// Records may also be written as arrays of their fields in this order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast.h"
#include "core/json/json.h"
#include "core/project/project.h"
#include "core/sql_lineage/internal/builder.h"

namespace zemlor::sql_lineage {

struct DeclaredColumn {
  std::string name;
  std::optional<std::string> type;
  std::optional<std::string> description;
};

struct DeclaredEntity {
  std::optional<std::string> project;
  std::string dataset;
  std::string table;
  std::vector<DeclaredColumn> columns;
};

struct DeclaredColumnLineage {
  std::string output;  // project.dataset.table.column; the project may be left out
  std::vector<std::string> from;
};

struct DeclaredLineage {
  std::vector<DeclaredEntity> produces;
  std::vector<DeclaredEntity> consumes;
  std::vector<DeclaredColumnLineage> column_lineage;
};

// Reads one document: unknown keys are skipped, a key given twice or a
// required one missing is refused, null stands for an absent optional field,
// and nothing but white space may follow it.
bool read_declared_lineage(std::string_view text, DeclaredLineage* out, json::Error* error);

// Adds the tables, columns and edges that the output `key` declares; warns
// when its value has no static text or is not such a document.
void apply_declared_lineage(LineageBuilder& builder, std::string_view key, const ast::Expr& value,
                            const project::VariablesMap& variables);

}  // namespace zemlor::sql_lineage
