// The SQL lineage graph of one stack: BigQuery projects, datasets, tables,
// views, columns, routines and jobs, and dbt models, with the data flow
// between them, layered on the resource graph.
//
// Object ids are cloud-scoped, so the exports of independent stacks join on
// them:
//   bq://{project}                               a project
//   bq://{project}/{dataset}                     a dataset
//   bq://{project}/{dataset}/{table}             a table, view or materialized view
//   bq://{project}/{dataset}/{table}#{column}    a column (its name lower-cased)
//   bq-routine://{project}/{dataset}/{routine}   a routine
//   bq-job://{organization}/{project}/{stack}/{resource}   a job of this stack
// The BigQuery project part is lower-cased; dataset, table and routine names
// keep their case. `defined_by` edges point to the resource graph's URNs.
//
// The lineage comes from four producers: lineage declared in stack outputs,
// the identities and schemas of BigQuery resources, the SQL of views, jobs,
// scheduled queries, routines and scheduler scripts (each statement or query
// parsed on a thread of its own, with a textual scan where parsing fails),
// and dbt models with their Jinja expanded. Every finding is a warning; only
// the resource graph's dependency check stops an export.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast.h"
#include "core/base/base.h"
#include "core/diag/diag.h"
#include "core/resource_graph/resource_graph.h"

namespace zemlor::sql_lineage {

enum class LineageNodeKind : uint8_t {
  Project,
  Dataset,
  Table,
  View,
  MaterializedView,
  Column,
  Routine,
  Job,
};

// Edges order by this tag after their source and target ids.
enum class LineageRelationship : uint8_t {
  Contains,           // project to dataset, dataset to table, table to column
  DerivesFrom,        // derived table (or job) to its source table
  ColumnDerivesFrom,  // derived column to source column
  WritesTo,           // job to the table it writes
  Calls,              // SQL subject to the routine it calls
  DefinedBy,          // lineage object to the resource graph node that defines it
  RenamedFrom,        // column to the id of its previous name
};

// How an edge was found; a smaller tag is stronger and wins a merge.
enum class LineageResolution : uint8_t { Declared, Parsed, Structural, Heuristic };

// What the SQL an edge was read from is for.
enum class SqlRole : uint8_t {
  View,
  MaterializedView,
  RoutineBody,
  JobQuery,
  ScheduledQuery,
  SqlScript,
  DbtModel,
};

// Where that SQL came from: written in the template, or read with fn::readFile.
enum class SqlProvenance : uint8_t { Inline, File };

std::string_view key_text(LineageNodeKind kind);
std::string_view key_text(LineageRelationship relationship);
std::string_view key_text(LineageResolution resolution);
std::string_view key_text(SqlRole role);
std::string_view key_text(SqlProvenance provenance);

// Every row also carries the graph's organization, project and stack; they
// are kept once, on the graph, and repeated when it is written.
struct LineageNode {
  std::string id;
  LineageNodeKind kind = LineageNodeKind::Table;
  std::string name;
  std::optional<std::string> bq_project;
  std::optional<std::string> dataset;
  std::optional<std::string> table;
  std::optional<std::string> column;
  std::optional<std::string> data_type;
  std::optional<std::string> mode;
  std::optional<std::string> description;
  std::optional<std::string> defined_by_urn;
  std::optional<std::string> source_file;
};

// An edge names its ids by their place among the graph's `edge_ids`, which
// holds each id once however many edges name it.
struct LineageEdge {
  uint32_t source = 0;
  uint32_t target = 0;
  LineageRelationship relationship = LineageRelationship::Contains;
  LineageResolution resolution = LineageResolution::Structural;
  std::optional<SqlRole> sql_role;
  std::optional<SqlProvenance> sql_provenance;
  std::optional<std::string> via;  // the job through which the data flows
};

struct LineageGraph {
  std::vector<LineageNode> nodes;  // by id
  std::vector<LineageEdge> edges;  // by source id, target id, relationship
  // The ids the edges name, by bytes: edges in their order name them by
  // ascending numbers.
  std::vector<std::string> edge_ids;
  std::string organization;  // the placeholder when none was given
  std::string project;
  std::string stack;
  uint32_t schema_version = 1;
  diag::Diagnostics diagnostics;  // warnings, in the order found

  const std::string& source_id(const LineageEdge& e) const { return edge_ids[e.source]; }
  const std::string& target_id(const LineageEdge& e) const { return edge_ids[e.target]; }
};

// One resource property that holds SQL: the property path (dotted; decimal
// steps index lists) in resources of the type token as templates write it.
struct SqlPropertySpec {
  std::string type_token;
  std::string property_path;
  SqlRole role = SqlRole::View;
};

// Resource graph node `logical_name` -> node id: how lineage objects find the
// resource that defines them.
using UrnMap = resource_graph::UrnMap;

// The inputs of one export, borrowed for its duration.
struct LineageExportContext {
  std::string_view organization;  // as the caller gave it; may be empty
  std::string_view project;
  std::string_view stack;
  // Rows added to the built-in table; one with a built-in row's type token
  // and path replaces that row.
  std::vector<SqlPropertySpec> extra_sql_properties;
  // Where fn::readFile paths resolve; without it SQL files are skipped.
  std::optional<std::string> project_dir;
  // Wins over the template's "gcp:project" config entry, even when empty.
  std::optional<std::string> default_bq_project;
  const ast::SourceMap* source_map = nullptr;
  // Asked now and then during the build and while a parser thread works;
  // once it says yes the build ends early and the caller reports the
  // interruption.
  base::StopCheck should_stop = {};
};

// The lineage export of a loaded project's merged template, or the failure
// text the caller raises. The resource graph's ids are built first, with the
// context's organization, project, stack and source map and the schema: an
// error of its dependency check fails the export with "Failed to export
// dependency graph: {diagnostics}", and the graph gives the URNs that
// lineage objects are defined by and the component instances whose bodies
// the lineage walks. Its warnings are not the lineage's. An error among the
// lineage's own diagnostics would fail it with "Failed to export SQL
// lineage: {diagnostics}"; every finding of the build is a warning.
struct LineageExport {
  std::optional<LineageGraph> graph;
  std::string failure;
  bool ok() const { return graph.has_value(); }
};
LineageExport export_sql_lineage(const ast::TemplateDecl& decl, const LineageExportContext& context,
                                 const schema::SchemaStore* schema);

// One request of the export: the graph export's, and the default BigQuery
// project (which wins over the template's "gcp:project", even when empty).
struct LineageRequest {
  resource_graph::ExportRequest project;
  std::optional<std::string> default_bq_project;
};

// The lineage of the request's project: loaded as the exports load it, with
// its schema, the resource graph's ids, then the lineage build. A load
// failure, either of the failures above and a stop are failures. The environment is
// the one read for the whole call; the stop check is asked now and then
// during the load, the schema's load and the builds, and a yes in any of
// them ends the export as interrupted.
base::Outcome<LineageGraph, project::LoadFailure> export_sql_lineage(
    const LineageRequest& request, const jinja::ProcessEnvironment& env,
    const base::StopCheck& should_stop = {});

}  // namespace zemlor::sql_lineage
