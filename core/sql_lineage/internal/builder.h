// The mutable state of one lineage export and the operations through which
// every producer adds to it: nodes and edges merged by id and key, tables
// with their project and dataset, columns, and warnings.
//
// Merge rules: the first insert of a node id decides its kind, name and the
// fields it has; a later insert only fills fields still absent. The first
// insert of an edge key keeps its attributes unless a later one has a
// strictly stronger resolution (declared, parsed, structural, heuristic).
//
// The builder holds the build's bounds: the rows' number and text, checked
// before a row is stored, and at most diag::kMaxDiagnostics diagnostics. It
// also asks the context's stop check now and then; once the rows are full or
// the check has said yes, producers stop.
//
// Rows are kept in the order they came, found through hash indexes, and put
// in order once, when the graph is made: each id is held once, as a number,
// so that an edge's key is three small integers and the sort that orders a
// million edges compares texts only to rank the ids.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/base.h"
#include "core/diag/diag.h"
#include "core/sql_lineage/internal/limits.h"
#include "core/sql_lineage/internal/parser_work.h"
#include "core/sql_lineage/internal/row_index.h"
#include "core/sql_lineage/internal/table_ref.h"
#include "core/sql_lineage/lineage.h"

namespace zemlor::sql_lineage {

struct EdgeAttributes {
  std::optional<std::string> via;
  std::optional<SqlProvenance> provenance;
  LineageResolution resolution = LineageResolution::Structural;
  std::optional<SqlRole> role;
};

// A column as a producer knows it.
struct ColumnRecord {
  std::string name;
  std::optional<std::string> data_type;
  std::optional<std::string> mode;
  std::optional<std::string> description;
  std::optional<std::string> renamed_from;
};

// The SQL of one resource property and where it came from.
struct SqlText {
  std::string text;
  SqlProvenance provenance = SqlProvenance::Inline;
};

// A resource type token as templates write it and its canonical form; a
// resource's type matches the token when it equals either.
struct TypeTokenForms {
  std::string token;
  std::string canonical;

  explicit TypeTokenForms(std::string_view written);
  bool matches(std::string_view type) const { return type == token || type == canonical; }
};

struct SqlPropertyRow {
  SqlPropertySpec property;
  TypeTokenForms type;
};

class LineageBuilder {
 public:
  LineageBuilder(const LineageExportContext& context, std::optional<std::string> default_project,
                 UrnMap urns, LineageBounds bounds = LineageBounds());
  LineageBuilder(const LineageBuilder&) = delete;
  LineageBuilder& operator=(const LineageBuilder&) = delete;

  const LineageExportContext& context() const { return context_; }
  // The given organization, or the resource graph's placeholder for none.
  std::string_view organization() const { return organization_; }
  const std::optional<std::string>& default_project() const { return default_project_; }
  const std::vector<SqlPropertyRow>& sql_properties() const { return sql_properties_; }
  // The URN of the resource graph node with this logical name, or null.
  const std::string* urn_of(std::string_view logical_name) const;

  void insert_node(LineageNode node);
  // The node of an id, or null; a producer that would only repeat what it
  // holds need not make the node again.
  LineageNode* find_node(std::string_view id);
  // Fills the absent optional fields of a node the builder holds from
  // `more`, as a later insert of its id does.
  void fill_node(LineageNode& kept, LineageNode& more);
  void insert_edge(std::string_view source_id, std::string_view target_id,
                   LineageRelationship relationship, EdgeAttributes attributes = {});
  void warn(std::string message, std::string detail);
  // A warning given once per build however often its bound is met; its
  // detail ends with the count of the repeats.
  void warn_once(diag::RepeatedWarning& warning, std::string message, std::string detail);

  // The (target id, attributes) of the edges from `source_id` with the given
  // relationship, in key order.
  std::vector<std::pair<std::string, EdgeAttributes>> edges_from(
      std::string_view source_id, LineageRelationship relationship) const;

  LineageBounds& bounds() { return bounds_; }
  // The text analysis is about to read, spent from its bound: false when the
  // bound is reached, and then the text is not analysed.
  bool admit_analysis(size_t bytes) { return bounds_.analysed_text.spend(bytes, diagnostics_); }
  // Once a bound of the rows is reached nothing more can be added, and the
  // producers stop; so they do once the stop check has said yes.
  bool full() const {
    return bounds_.row_text.reached() || bounds_.rows.reached() || stop_.stopped();
  }
  // The same for a producer's loop over its input: counts a step, asking the
  // stop check every few thousand.
  bool halted() {
    stop_.step();
    return full();
  }
  diag::Diagnostics& diagnostics() { return diagnostics_; }
  // The parser work of the export: its threads' stack and the answers given.
  SqlParsing& parsing() { return parsing_; }

  // The rows in id and key order, and the diagnostics in the order pushed.
  // Ordering them asks the stop check too: once it has said yes, the graph
  // comes back without rows.
  LineageGraph finish() &&;

 private:
  bool admit_row(size_t bytes) { return bounds_.row_text.spend(bytes, diagnostics_); }
  // A new node or edge: one of the rows and its text.
  bool admit_new_row(size_t bytes) { return bounds_.rows.spend(1, diagnostics_) && admit_row(bytes); }

  // Every id a row holds, once.
  struct IdEntry {
    std::string text;
    uint32_t node = RowIndex::kNone;       // its node, when it has one
    uint32_t last_edge = RowIndex::kNone;  // the last edge from it added
    bool named_by_edge = false;
  };
  struct EdgeRow {
    uint32_t source;
    uint32_t target;
    LineageRelationship relationship;
    uint32_t earlier_from_source;  // the edge from the same id added before it
    EdgeAttributes attributes;
  };

  // The number of an id or of an edge's row, RowIndex::kNone for one not
  // held; intern_id enters a new id.
  uint32_t find_id(std::string_view text) const;
  uint32_t intern_id(std::string_view text);
  uint32_t find_edge(uint32_t source, uint32_t target, LineageRelationship relationship) const;
  // A new edge row, which find_edge does not hold.
  void add_edge(uint32_t source, uint32_t target, LineageRelationship relationship,
                EdgeAttributes attributes);
  // Walks the ids in byte order, moving each one's node to the graph and,
  // when edges name it, its text to the graph's edge ids; `rank` gets, by
  // id, its number there. False when stopped.
  bool rank_ids(LineageGraph& graph, std::vector<uint32_t>& rank);
  // The graph's edges by key, naming their ids by rank. False when stopped.
  bool order_edges(const std::vector<uint32_t>& rank, LineageGraph& graph);

  const LineageExportContext& context_;
  std::string organization_;
  std::optional<std::string> default_project_;
  std::vector<SqlPropertyRow> sql_properties_;
  UrnMap urns_;
  LineageBounds bounds_;
  base::StopPoll stop_;
  diag::Diagnostics diagnostics_;
  size_t omitted_diagnostics_ = 0;  // warnings past the list's bound
  std::vector<IdEntry> ids_;
  RowIndex id_index_;
  std::deque<LineageNode> nodes_;  // a deque: find_node's pointers stay valid as it grows
  std::vector<EdgeRow> edges_;
  RowIndex edge_index_;
  SqlParsing parsing_;
};

// ---- ids ----------------------------------------------------------------------

std::string project_id(std::string_view project);
std::string dataset_id(std::string_view project, std::string_view dataset);
std::string table_id(const TableRef& table);
// The column name lower-cased.
std::string column_id(const TableRef& table, std::string_view column);

// ---- table and column rows -------------------------------------------------------

// The node of a BigQuery project, and that of a dataset in it: id, kind, name
// and the parts of the id; every other field absent.
LineageNode project_node(std::string_view project);
LineageNode dataset_node(std::string_view project, std::string_view dataset);

// The project, dataset and table nodes of an identity, the containment
// between them and, when the resource name has a URN, the table's
// `defined_by` edge. An identity of the unresolved project adds nothing.
void add_table_nodes(LineageBuilder& builder, const TableRef& table, LineageNodeKind kind,
                     std::optional<std::string_view> resource_name,
                     std::optional<std::string_view> source_file);

// One node per column, contained in the table, and a `renamed_from` edge for
// a column with a previous name (no node is made for that name).
void add_column_nodes(LineageBuilder& builder, const TableRef& table,
                      const std::vector<ColumnRecord>& columns);

}  // namespace zemlor::sql_lineage
