/*
 * Turns what the SQL parser finds in a text into edges of a LineageBuilder. A script is split into
 * statements; the whole text and then each statement are charged to the builder's analysis bound,
 * and each statement is parsed. Parsed references become Parsed edges through the script's
 * subject. A statement the parser faults on, other than by a stop, is scanned textually for
 * three-part names, which give Heuristic edges. A query that defines a table gives table edges and
 * per-column ColumnDerivesFrom edges into that table, or heuristic table edges when it does not
 * parse. SqlEdges stamps every edge of one text with the same role and provenance.
 */
#include "core/sql_lineage/internal/analysis.h"

#include <vector>

#include "core/sql_lineage/internal/parser_work.h"
#include "core/sql_lineage/script_split.h"
#include "core/sql_lineage/textual_scan.h"

namespace zemlor::sql_lineage {
namespace {

// The edge flags every edge of one SQL text carries.
struct SqlEdges {
  // The builder is borrowed for one text's analysis; role and provenance are copied into the
  // attributes of every edge that add inserts.
  LineageBuilder& builder;
  SqlRole role;
  SqlProvenance provenance;

  // add_statement_refs passes the subject as via on table-to-table edges; the subject's own edges
  // leave it empty.
  void add(std::string source, std::string target, LineageRelationship relationship,
           LineageResolution resolution, std::optional<std::string> via = std::nullopt) {
    builder.insert_edge(std::move(source), std::move(target), relationship,
                        EdgeAttributes{std::move(via), provenance, resolution, role});
  }

  // The table's nodes and its id, when the name resolves.
  std::optional<std::string> table(std::string_view name, const NamingContext* context) {
    // A name that does not resolve gets no node and no id, and callers then skip its edge.
    std::optional<TableRef> ref = resolve_table_name(name, context);
    if (!ref) return std::nullopt;
    // Each referenced table also gets its project and dataset nodes and the Contains edges between
    // them; add_table_nodes adds nothing for the unresolved placeholder project, yet its id is
    // still returned.
    add_table_nodes(builder, *ref, LineageNodeKind::Table, std::nullopt, std::nullopt);
    return table_id(*ref);
  }
};

// A record with only the name, so add_column_nodes adds the node when the id is new and otherwise
// adds nothing.
ColumnRecord named_column(std::string name) {
  ColumnRecord column;
  column.name = std::move(name);
  return column;
}

// The routine id of a called name of exactly three parts.
std::optional<std::string> called_routine(std::string_view name) {
  // Example: "p.d.r" has dots at 1 and 3 and splits into p, d and r; "d.r" lacks a second dot and
  // "a.b.c.d" has a third, so neither gives a routine.
  size_t first = name.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = name.find('.', first + 1);
  if (second == std::string_view::npos || name.find('.', second + 1) != std::string_view::npos)
    return std::nullopt;
  return parse_routine_ref(name.substr(0, first), name.substr(first + 1, second - first - 1),
                           name.substr(second + 1));
}

// Each written table gets a WritesTo edge from the subject and a DerivesFrom edge to each read
// table, with the subject as via; then the subject derives from every read and calls every
// three-part routine. Example: INSERT INTO a SELECT .. FROM b gives subject→a WritesTo, a→b
// DerivesFrom via subject, and subject→b DerivesFrom.
void add_statement_refs(SqlEdges& edges, const SqlStatementRefs& refs, const std::string& subject,
                        const NamingContext* context) {
  for (const std::string& written : refs.writes) {
    std::optional<std::string> target = edges.table(written, context);
    // An unresolved target loses its WritesTo edge and its table-to-table edges; the subject's own
    // read edges below are still recorded.
    if (!target) continue;
    edges.add(subject, *target, LineageRelationship::WritesTo, LineageResolution::Parsed);
    for (const std::string& read : refs.reads)
      if (std::optional<std::string> source = edges.table(read, context))
        edges.add(*target, std::move(*source), LineageRelationship::DerivesFrom,
                  LineageResolution::Parsed, subject);
  }
  for (const std::string& read : refs.reads)
    if (std::optional<std::string> source = edges.table(read, context))
      edges.add(subject, std::move(*source), LineageRelationship::DerivesFrom,
                LineageResolution::Parsed);
  // A called name of other than three parts gives no Calls edge.
  for (const std::string& call : refs.calls)
    if (std::optional<std::string> routine = called_routine(call))
      edges.add(subject, std::move(*routine), LineageRelationship::Calls, LineageResolution::Parsed);
}

// Heuristic table edges from the subject to every three-part name in the
// statement.
void scan_statement(SqlEdges& edges, std::string_view statement, const std::string& subject,
                    const NamingContext* context) {
  // The scan is given the export's stop check as well as the statement text.
  TextualTableRefs refs(statement, edges.builder.context().should_stop);
  for (std::string_view name : refs.names())
    if (std::optional<std::string> source = edges.table(name, context))
      edges.add(subject, std::move(*source), LineageRelationship::DerivesFrom,
                LineageResolution::Heuristic);
}

}  // namespace

// The whole text is charged first, then one parser-thread cost per statement. A refused charge or
// a halted builder ends the analysis, keeping the edges already added.
void analyze_sql_script(LineageBuilder& builder, const SqlText& sql, const std::string& subject,
                        const NamingContext* context, SqlRole role, std::string_view label) {
  if (!builder.admit_analysis(sql.text.size())) return;
  SqlEdges edges{builder, role, sql.provenance};
  std::vector<std::string_view> statements = prepare_sql_script(sql.text);
  bool any_parsed = false;
  // Statements left to the scan for a fault of their own; past the parser
  // work bound, whose warning covers them, none is.
  bool any_refused = false;
  std::string not_started;  // why a statement had no parser thread
  for (std::string_view statement : statements) {
    if (builder.halted() || !builder.admit_analysis(kParserThreadCost)) return;
    StatementAnswer answer = statement_refs(builder, statement);
    if (answer->ok()) {
      any_parsed = true;
      // One answer may hold several reference records for a statement; each goes through
      // add_statement_refs.
      for (const SqlStatementRefs& refs : *answer->value)
        add_statement_refs(edges, refs, subject, context);
      continue;
    }
    // A stop ends the analysis at once, with no scan and no warning.
    if (answer->fault == ParserFault::Stopped) return;
    // Past the parser work bound a statement is still scanned but does not count as refused.
    if (answer->fault != ParserFault::OverBudget) any_refused = true;
    // Only the first message of a statement with no parser thread is kept for the warnings below.
    if (answer->fault == ParserFault::NotStarted && not_started.empty())
      not_started = answer->failure;
    scan_statement(edges, statement, subject, context);
  }
  // With nothing parsed, a warning needs at least one fault other than the work bound. When some
  // statements parsed, only a statement with no parser thread raises one, so an ordinary parse
  // error among parsed statements gets its heuristic edges without a warning. An empty script
  // warns of nothing.
  if (!any_parsed && any_refused) {
    std::string detail = "table-level references were scanned textually";
    if (!not_started.empty()) detail += "; " + not_started;
    builder.warn(std::string(label) + ": no statement parsed; heuristic lineage only",
                 std::move(detail));
  } else if (any_parsed && !not_started.empty()) {
    builder.warn(std::string(label) + ": some statements not parsed; heuristic lineage for them",
                 std::move(not_started));
  }
}

// The text and one parser thread are charged together. The defined table's project and dataset
// resolve the query's shorter names, and its id is the subject of every edge made here.
void analyze_query_columns(LineageBuilder& builder, const SqlText& sql, const TableRef& defined,
                           SqlRole role, std::string_view label, SelfReads self_reads) {
  if (!builder.admit_analysis(sql.text.size() + kParserThreadCost)) return;
  SqlEdges edges{builder, role, sql.provenance};
  const NamingContext context{defined.project, defined.dataset};
  const std::string defined_id = table_id(defined);

  QueryAnswer answer = query_lineage(builder, sql.text);

  if (!answer->ok()) {
    if (answer->fault == ParserFault::Stopped) return;
    // On any fault but a stop, the three-part names found by a textual scan stand in for the
    // parsed tables.
    TextualTableRefs refs(sql.text, builder.context().should_stop);
    const std::vector<std::string_view>& names = refs.names();
    // Past the parser work bound its one warning stands for every text.
    const bool warn = answer->fault != ParserFault::OverBudget;
    if (names.empty()) {
      if (warn)
        builder.warn(std::string(label) + ": SQL not parseable; no lineage extracted",
                     answer->failure);
      return;
    }
    if (warn)
      builder.warn(std::string(label) + ": SQL not parseable; heuristic table refs used",
                   answer->failure);
    for (std::string_view name : names) {
      std::optional<TableRef> ref = resolve_table_name(name, &context);
      // On this path the defined table never derives from itself, whatever self_reads says; names
      // that do not resolve are skipped.
      if (!ref || *ref == defined) continue;
      add_table_nodes(builder, *ref, LineageNodeKind::Table, std::nullopt, std::nullopt);
      edges.add(defined_id, table_id(*ref), LineageRelationship::DerivesFrom,
                LineageResolution::Heuristic);
    }
    return;
  }

  const SqlQueryLineage& lineage = *answer->value;
  const bool skip_self = self_reads == SelfReads::Skipped;
  // With SelfReads::Skipped a read of the defined table is left out; otherwise it becomes a self
  // edge.
  for (const std::string& name : lineage.tables) {
    std::optional<std::string> source = edges.table(name, &context);
    if (source && !(skip_self && *source == defined_id))
      edges.add(defined_id, std::move(*source), LineageRelationship::DerivesFrom,
                LineageResolution::Parsed);
  }
  // Each traced source gives an edge from the output column's id to the source column's id; column
  // ids lower-case the name, so C and c meet at one node. A column with no sources gives nothing.
  for (const OutputColumnLineage& column : lineage.columns) {
    for (const auto& [table, source_column] : column.sources) {
      // Checked per source, since one query can give many column edges.
      if (builder.halted()) return;
      std::optional<TableRef> ref = resolve_table_name(table, &context);
      if (!ref || (skip_self && *ref == defined)) continue;
      // The edge is inserted before the nodes exist; insert_edge enters both ids either way, and
      // add_column_nodes then adds the nodes and the Contains edges from their tables.
      edges.add(column_id(defined, column.name), column_id(*ref, source_column),
                LineageRelationship::ColumnDerivesFrom, LineageResolution::Parsed);
      add_column_nodes(builder, defined, {named_column(column.name)});
      add_column_nodes(builder, *ref, {named_column(source_column)});
    }
  }
  // One warning for the query, however many star projections it has.
  if (lineage.star)
    builder.warn(std::string(label) + ": SELECT * limits column lineage",
                 "star projections without schema resolve at table level only");
}

}  // namespace zemlor::sql_lineage
