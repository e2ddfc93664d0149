#include "core/sql_lineage/internal/builder.h"

#include <algorithm>

#include "core/packages/packages.h"
#include "core/resource_graph/resource_graph.h"
#include "core/unicode/unicode.h"
#include "core/sql_lineage/internal/lineage_build.h"

namespace zemlor::sql_lineage {
namespace {

// Absent text counts zero bytes toward a row's charge.
size_t text_size(const std::optional<std::string>& text) { return text ? text->size() : 0; }

// The built-in rows, less those an extra row replaces, then the extra rows.
std::vector<SqlPropertyRow> merged_sql_properties(const std::vector<SqlPropertySpec>& extra) {
  std::vector<SqlPropertyRow> rows;
  auto add = [&rows](const SqlPropertySpec& property) {
    // Each row carries its type token both as written and in the canonical form from the packages
    // library.
    rows.push_back(SqlPropertyRow{property, TypeTokenForms(property.type_token)});
  };
  // Example: built-in rows (T, a) and (T, b) with one extra row (T, b) give (T, a) and then the
  // extra (T, b); a row is replaced only when the type token and the property path both match.
  for (const SqlPropertySpec& row : builtin_sql_properties()) {
    bool replaced = false;
    for (const SqlPropertySpec& e : extra)
      replaced = replaced || (e.type_token == row.type_token && e.property_path == row.property_path);
    if (!replaced) add(row);
  }
  for (const SqlPropertySpec& row : extra) add(row);
  return rows;
}

// Fills `into` from `from` when it is absent, and says how many bytes that
// added.
size_t fill(std::optional<std::string>& into, std::optional<std::string>& from) {
  // The source is moved from only when it fills; the count is the size of the moved text, so
  // fill_node charges only what is new.
  if (into || !from) return 0;
  into = std::move(from);
  return into->size();
}

}  // namespace

TypeTokenForms::TypeTokenForms(std::string_view written)
    : token(written), canonical(packages::canonical_type_token(written)) {}

LineageBuilder::LineageBuilder(const LineageExportContext& context,
                               std::optional<std::string> default_project, UrnMap urns,
                               LineageBounds bounds)
    : context_(context),
      organization_(resource_graph::organization_or_placeholder(context.organization)),
      default_project_(std::move(default_project)),
      sql_properties_(merged_sql_properties(context.extra_sql_properties)),
      urns_(std::move(urns)),
      bounds_(std::move(bounds)),
      stop_(context.should_stop) {}

// The pointer refers into the builder's urn map; it is null when the logical name has no entry.
const std::string* LineageBuilder::urn_of(std::string_view logical_name) const {
  auto it = urns_.find(logical_name);
  return it == urns_.end() ? nullptr : &it->second;
}

uint32_t LineageBuilder::find_id(std::string_view text) const {
  // The predicate compares the stored text, so ids whose hashes collide are still told apart; the
  // result is kNone when the text is absent.
  return id_index_.find(text_key_hash(text), [&](uint32_t id) { return ids_[id].text == text; });
}

uint32_t LineageBuilder::intern_id(std::string_view text) {
  uint32_t id = find_id(text);
  // A known text keeps its number; a new one takes the next number in order of entry.
  if (id != RowIndex::kNone) return id;
  // Rows and ids are numbered in 32 bits; an id enters with the row that
  // names it (a node one, an edge at most two), so the rows' bound keeps
  // their numbers far below.
  static_assert(3 * kMaxRows < RowIndex::kNone);
  id = static_cast<uint32_t>(ids_.size());
  ids_.push_back(IdEntry{std::string(text)});
  id_index_.insert(text_key_hash(text), id);
  return id;
}

uint32_t LineageBuilder::find_edge(uint32_t source, uint32_t target,
                                   LineageRelationship relationship) const {
  // The key is source, target and relationship together, so two ids can hold one edge of each
  // relationship.
  return edge_index_.find(edge_key_hash(source, target, static_cast<uint8_t>(relationship)),
                          [&](uint32_t row) {
                            const EdgeRow& e = edges_[row];
                            return e.source == source && e.target == target &&
                                   e.relationship == relationship;
                          });
}

void LineageBuilder::add_edge(uint32_t source, uint32_t target, LineageRelationship relationship,
                              EdgeAttributes attributes) {
  // The caller must have checked that no row has this key. The new row records the source's
  // previous last edge, building the per-source chain without a scan over all edges.
  const uint32_t row = static_cast<uint32_t>(edges_.size());
  edges_.push_back(EdgeRow{source, target, relationship, ids_[source].last_edge,
                           std::move(attributes)});
  edge_index_.insert(edge_key_hash(source, target, static_cast<uint8_t>(relationship)), row);
  ids_[source].last_edge = row;
  ids_[source].named_by_edge = ids_[target].named_by_edge = true;
}

void LineageBuilder::insert_node(LineageNode node) {
  // Each insertion counts one step of the stop poll.
  stop_.step();
  uint32_t id = find_id(node.id);
  // A node already present keeps its fields and takes only those it lacks.
  if (id != RowIndex::kNone && ids_[id].node != RowIndex::kNone)
    return fill_node(nodes_[ids_[id].node], node);
  size_t bytes = node.id.size() + node.name.size() + text_size(node.bq_project) +
                 text_size(node.dataset) + text_size(node.table) + text_size(node.column) +
                 text_size(node.data_type) + text_size(node.mode) + text_size(node.description) +
                 text_size(node.defined_by_urn) + text_size(node.source_file);
  if (!admit_new_row(bytes)) return;
  // An edge may already have interned this id without a node; that number is reused.
  if (id == RowIndex::kNone) id = intern_id(node.id);
  ids_[id].node = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back(std::move(node));
}

LineageNode* LineageBuilder::find_node(std::string_view id) {
  const uint32_t found = find_id(id);
  // Null both for an unknown id and for an id that only edges have named.
  if (found == RowIndex::kNone || ids_[found].node == RowIndex::kNone) return nullptr;
  return &nodes_[ids_[found].node];
}

void LineageBuilder::fill_node(LineageNode& kept, LineageNode& more) {
  // Filled in place, then charged: a refusal keeps the fill, which is at
  // most one node's worth of text past the bound.
  size_t bytes = fill(kept.bq_project, more.bq_project) + fill(kept.dataset, more.dataset) +
                 fill(kept.table, more.table) + fill(kept.column, more.column) +
                 fill(kept.data_type, more.data_type) + fill(kept.mode, more.mode) +
                 fill(kept.description, more.description) +
                 fill(kept.defined_by_urn, more.defined_by_urn) +
                 fill(kept.source_file, more.source_file);
  if (bytes) admit_row(bytes);
}

void LineageBuilder::insert_edge(std::string_view source_id, std::string_view target_id,
                                 LineageRelationship relationship, EdgeAttributes attributes) {
  stop_.step();
  uint32_t source = find_id(source_id);
  uint32_t target = find_id(target_id);
  // An id not yet interned cannot be part of an edge, so the edge lookup is skipped.
  const uint32_t row = source == RowIndex::kNone || target == RowIndex::kNone
                           ? RowIndex::kNone
                           : find_edge(source, target, relationship);
  if (row != RowIndex::kNone) {
    EdgeAttributes& kept = edges_[row].attributes;
    // A duplicate edge adds no row: the new attributes replace the kept ones only when their
    // resolution compares lower, so each edge holds one set of attributes.
    if (attributes.resolution < kept.resolution) kept = std::move(attributes);
    return;
  }
  // The ids are entered only for a row admitted: past the bounds, what
  // producers still name takes no memory.
  if (!admit_new_row(source_id.size() + target_id.size() + text_size(attributes.via))) return;
  if (source == RowIndex::kNone) source = intern_id(source_id);
  if (target == RowIndex::kNone) target = intern_id(target_id);
  add_edge(source, target, relationship, std::move(attributes));
}

void LineageBuilder::warn(std::string message, std::string detail) {
  // With the diagnostics full, the warning is only counted as omitted and charges nothing.
  if (!diag::has_room(diagnostics_)) {
    ++omitted_diagnostics_;
    return;
  }
  // A refused charge drops the warning without counting it as omitted.
  if (!admit_row(message.size() + detail.size())) return;
  diagnostics_.push_back(diag::Diagnostic::warning(std::move(message), std::move(detail)));
}

void LineageBuilder::warn_once(diag::RepeatedWarning& warning, std::string message,
                               std::string detail) {
  // Only the first occurrence is charged; the lambda builds its diagnostic only if note calls it.
  if (warning.count() == 0 && !admit_row(message.size() + detail.size())) return;
  warning.note(diagnostics_,
               [&] { return diag::Diagnostic::warning(std::move(message), std::move(detail)); });
}

std::vector<std::pair<std::string, EdgeAttributes>> LineageBuilder::edges_from(
    std::string_view source_id, LineageRelationship relationship) const {
  // Copies of target ids and attributes, sorted by target id text so the order does not depend on
  // insertion order; an unknown source gives an empty list.
  std::vector<std::pair<std::string, EdgeAttributes>> out;
  const uint32_t source = find_id(source_id);
  if (source == RowIndex::kNone) return out;
  std::vector<uint32_t> rows;
  for (uint32_t row = ids_[source].last_edge; row != RowIndex::kNone;
       row = edges_[row].earlier_from_source)
    if (edges_[row].relationship == relationship) rows.push_back(row);
  std::sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
    return ids_[edges_[a].target].text < ids_[edges_[b].target].text;
  });
  out.reserve(rows.size());
  for (uint32_t row : rows) out.emplace_back(ids_[edges_[row].target].text, edges_[row].attributes);
  return out;
}

// ---- ids ----------------------------------------------------------------------

std::string project_id(std::string_view project) { return "bq://" + std::string(project); }

std::string dataset_id(std::string_view project, std::string_view dataset) {
  std::string id = project_id(project);
  id += '/';
  id += dataset;
  return id;
}

std::string table_id(const TableRef& table) {
  std::string id = dataset_id(table.project, table.dataset);
  id += '/';
  id += table.table;
  return id;
}

std::string column_id(const TableRef& table, std::string_view column) {
  std::string id = table_id(table);
  id += '#';
  unicode::append_lower(id, column);
  return id;
}

// ---- table and column rows -------------------------------------------------------

LineageNode project_node(std::string_view project) {
  LineageNode node;
  node.id = project_id(project);
  node.kind = LineageNodeKind::Project;
  node.name = project;
  node.bq_project = project;
  return node;
}

LineageNode dataset_node(std::string_view project, std::string_view dataset) {
  LineageNode node;
  node.id = dataset_id(project, dataset);
  node.kind = LineageNodeKind::Dataset;
  node.name = dataset;
  node.bq_project = project;
  node.dataset = dataset;
  return node;
}

void add_table_nodes(LineageBuilder& builder, const TableRef& table, LineageNodeKind kind,
                     std::optional<std::string_view> resource_name,
                     std::optional<std::string_view> source_file) {
  // Tables of the unresolved placeholder project get no nodes and no edges.
  if (table.project == kUnresolvedProject) return;
  // A URN is looked up only when a resource names the table, and the map may still have none.
  const std::string* urn = resource_name ? builder.urn_of(*resource_name) : nullptr;
  const std::string id = table_id(table);
  // A table met again (most are, in SQL) has its project, dataset and
  // containment from the first time; only a resource can add to it.
  if (LineageNode* known = builder.find_node(id)) {
    if (!urn && !source_file) return;
    LineageNode more;
    if (urn) more.defined_by_urn = *urn;
    if (source_file) more.source_file = std::string(*source_file);
    builder.fill_node(*known, more);
    // Inserted again on each such call; insert_edge folds the duplicate into the kept row.
    if (urn) builder.insert_edge(id, *urn, LineageRelationship::DefinedBy);
    return;
  }

  // On first sight the project and dataset nodes go in, each folding into an existing node when
  // already known, then the table node and the Contains edges project→dataset→table.
  builder.insert_node(project_node(table.project));
  builder.insert_node(dataset_node(table.project, table.dataset));

  LineageNode node;
  node.id = id;
  node.kind = kind;
  node.name = table.table;
  node.bq_project = table.project;
  node.dataset = table.dataset;
  node.table = table.table;
  if (urn) node.defined_by_urn = *urn;
  if (source_file) node.source_file = std::string(*source_file);
  builder.insert_node(std::move(node));

  const std::string dataset = dataset_id(table.project, table.dataset);
  builder.insert_edge(project_id(table.project), dataset, LineageRelationship::Contains);
  builder.insert_edge(dataset, id, LineageRelationship::Contains);
  if (urn) builder.insert_edge(id, *urn, LineageRelationship::DefinedBy);
}

void add_column_nodes(LineageBuilder& builder, const TableRef& table,
                      const std::vector<ColumnRecord>& columns) {
  const std::string table_node = table_id(table);
  for (const ColumnRecord& column : columns) {
    // The id lower-cases the name while the node keeps it as written; a node already present keeps
    // its first spelling, since insert_node fills only absent fields.
    std::string id = column_id(table, column.name);
    // A column met again with nothing more to say adds nothing.
    if (!column.data_type && !column.mode && !column.description && !column.renamed_from &&
        builder.find_node(id))
      continue;
    LineageNode node;
    node.id = id;
    node.kind = LineageNodeKind::Column;
    node.name = column.name;
    node.column = column.name;
    node.bq_project = table.project;
    node.dataset = table.dataset;
    node.table = table.table;
    node.data_type = column.data_type;
    node.mode = column.mode;
    node.description = column.description;
    builder.insert_node(std::move(node));
    // The previous name gets no node: it is no longer a column of the
    // table, and the edge only says where the column's history leads.
    if (column.renamed_from)
      builder.insert_edge(id, column_id(table, *column.renamed_from),
                          LineageRelationship::RenamedFrom);
    // The table's id is entered by this edge even when no table node was made for it.
    builder.insert_edge(table_node, id, LineageRelationship::Contains);
  }
}

}  // namespace zemlor::sql_lineage
