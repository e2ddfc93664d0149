// Table identities of the lineage graph and the rules that make them from
// names written in SQL and in resource properties.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zemlor::sql_lineage {

// A table identity. No part is empty or holds "/", "#" or a backtick; the
// project is lower-cased; the table holds no "$".
struct TableRef {
  std::string project;
  std::string dataset;
  std::string table;

  bool operator==(const TableRef&) const = default;
};

// The project of names that dbt expansion could not resolve: an identity with
// this project stands for no table at all.
inline constexpr std::string_view kUnresolvedProject = "__unresolved__";

// The identity of project, dataset and table, with the table cut at its first
// "$" (a partition decorator); none when a part is empty or holds "/", "#" or
// a backtick.
std::optional<TableRef> make_table_ref(std::string_view project, std::string_view dataset,
                                       std::string_view table);

// The identity of a dataset alone, checked and lower-cased as make_table_ref
// checks a table's project and dataset. Its table part is "_", a stand-in
// that passes every check of a table name, so that only the project and
// dataset decide whether there is an identity; nothing reads the table.
std::optional<TableRef> make_dataset_ref(std::string_view project, std::string_view dataset);

// A dotted table name: backticks removed, split on "." (empty parts count).
// One part needs both defaults, two parts the default project; three parts
// stand alone; any other count gives none.
std::optional<TableRef> parse_table_ref(std::string_view text,
                                        std::optional<std::string_view> default_project,
                                        std::optional<std::string_view> default_dataset);

// "bq-routine://{project lower-cased}/{dataset}/{routine}", or none when a
// part is empty or holds "/", "#" or a backtick. The routine is not cut at "$".
std::optional<std::string> parse_routine_ref(std::string_view project, std::string_view dataset,
                                             std::string_view routine);

// Where unqualified table names of a SQL text live: a project and, for names
// of one part, a dataset.
struct NamingContext {
  std::string project;
  std::optional<std::string> dataset;
};

// A table name of a SQL text resolved with its naming context (none: only
// three-part names resolve). Names whose project is the unresolved marker
// give none, as refused names do.
std::optional<TableRef> resolve_table_name(std::string_view name, const NamingContext* context);

}  // namespace zemlor::sql_lineage
