// What the resolution of every kind of BigQuery resource reads of the one
// resource it resolves: literal property values resolved with the scope's
// variables, the texts its messages and ids are made of, its URN, and the
// SQL of its properties handed to the analysis.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/ast/ast.h"
#include "core/sql_lineage/internal/builder.h"
#include "core/sql_lineage/internal/properties.h"
#include "core/sql_lineage/internal/resolve.h"
#include "core/sql_lineage/internal/table_ref.h"

namespace zemlor::sql_lineage {

class ResourceReader {
 public:
  ResourceReader(LineageBuilder& builder, const ResourceInScope& resource)
      : builder_(builder),
        resource_(resource),
        literals_(resource.variables, builder.bounds().literals.budget),
        urn_(builder.urn_of(resource.name)) {}
  ResourceReader(const ResourceReader&) = delete;
  ResourceReader& operator=(const ResourceReader&) = delete;

  LineageBuilder& builder() { return builder_; }
  const ResourceInScope& resource() const { return resource_; }
  const ast::ResourceDecl& decl() const { return resource_.decl; }
  // The lineage name: messages, job ids and the URN lookup use it.
  std::string_view name() const { return resource_.name; }
  // The URN of the resource graph node of that name, or null.
  const std::string* urn() const { return urn_; }
  Literals& literals() { return literals_; }

  // The static text of the first of `paths` that has one.
  std::optional<std::string> literal(std::initializer_list<std::string_view> paths) {
    return literal_property(decl(), paths, literals_);
  }
  // "project" or "gcpProject", else the export's default BigQuery project.
  std::optional<std::string> project();
  // "datasetId" or "dataset".
  std::optional<std::string> dataset() { return literal({"datasetId", "dataset"}); }
  const ast::Expr* property(std::string_view path) const { return property_at(decl(), path); }
  bool has(std::string_view path) const { return property(path) != nullptr; }
  // "{name}.{suffix}": where a message about one property points.
  std::string label(std::string_view suffix) const;
  std::optional<std::string> source_file() const;

  // The `defined_by` edge from a lineage object to the resource's URN, when
  // it has one.
  void define(const std::string& id);
  // The table identity from project, dataset and the first of `table_paths`
  // with a static text.
  std::optional<TableRef> table_identity(std::initializer_list<std::string_view> table_paths);
  // resolve_sql_text of a property's expression with the resource's
  // literals. A SQL file is read up to the analysed text bound, past which
  // no text is analysed.
  std::optional<SqlText> sql_text(const ast::Expr& expr, std::string_view label) {
    return sql_text(expr, label, builder_.bounds().analysed_text.limit());
  }
  std::optional<SqlText> sql_text(const ast::Expr& expr, std::string_view label, size_t file_limit) {
    return resolve_sql_text(builder_, expr, literals_, label, file_limit);
  }
  // The column analysis of the query at `path`, when there is one with a
  // text, into the table it defines.
  void analyze_query(const TableRef& defined, SqlRole role, std::string_view path);

 private:
  LineageBuilder& builder_;
  const ResourceInScope& resource_;
  Literals literals_;
  const std::string* urn_;
};

// ---- one resolution per kind of resource -------------------------------------------

void resolve_dataset(ResourceReader& resource);
// A table, view or materialized view: its nodes, the columns of its JSON
// schema and the analysis of its defining queries.
void resolve_table(ResourceReader& resource);
// A table with its columns listed in the template.
void resolve_table_schema(ResourceReader& resource);
void resolve_routine(ResourceReader& resource);
// A view, materialized view or routine body reached through a row of the SQL
// property table rather than by its type.
void resolve_view_row(ResourceReader& resource, const SqlPropertySpec& row);
// A query job, scheduled query or scheduler script whose SQL is `sql`.
void resolve_job(ResourceReader& resource, SqlRole role, const ast::Expr& sql);
// A dbt model whose SQL, at `path`, is `sql`.
void resolve_dbt_model(ResourceReader& resource, std::string_view path, const ast::Expr& sql);

}  // namespace zemlor::sql_lineage
