/*
 * Parses a JSON declared-lineage document into DeclaredLineage records and applies them to a
 * LineageBuilder. apply_declared_lineage requires the output value to be a static literal and
 * admits its size before read_declared_lineage drives read_record over the field specs, with
 * read_list and read_optional_string treating null as absent. add_entities then adds table nodes
 * for both lists and column nodes for producers only. Every accepted producer gets a DerivesFrom
 * edge to every accepted consumer, and each column flow gets ColumnDerivesFrom edges, all with
 * Declared resolution. Each loop stops once the builder halts.
 */
#include "core/sql_lineage/internal/declared.h"

#include "core/json/json.h"
#include "core/sql_lineage/internal/properties.h"
#include "core/sql_lineage/internal/table_ref.h"

namespace zemlor::sql_lineage {
namespace {

using json::read_record;
using json::RecordSpec;
using json::Scanner;
using json::Step;

constexpr std::string_view kLineageFields[] = {"produces", "consumes", "columnLineage"};
constexpr std::string_view kEntityFields[] = {"project", "dataset", "table", "columns"};
constexpr std::string_view kColumnFields[] = {"name", "type", "description"};
constexpr std::string_view kColumnLineageFields[] = {"output", "from"};
// In each mask, bit i stands for field i of its list, and the set bits are exactly the fields read
// as plain strings without a null check: dataset and table (0b0110), name (0b001) and output
// (0b01).
const RecordSpec kLineageSpec{"DeclaredLineage", kLineageFields, 0};
const RecordSpec kEntitySpec{"DeclaredEntity", kEntityFields, 0b0110};
const RecordSpec kColumnSpec{"DeclaredColumn", kColumnFields, 0b001};
const RecordSpec kColumnLineageSpec{"DeclaredColumnLineage", kColumnLineageFields, 0b01};

// Null leaves *out untouched and still succeeds, so a field given as null reads the same as one
// left out; any other value must be a string.
bool read_optional_string(Scanner& s, std::optional<std::string>* out) {
  bool is_null = false;
  if (!json::take_null(s, &is_null)) return false;
  if (is_null) return true;
  std::string text;
  if (!json::read_string(s, &text)) return false;
  *out = std::move(text);
  return true;
}

// A sequence whose elements `read_one` reads; null is an empty one.
template <class T, class ReadOne>
bool read_list(Scanner& s, std::vector<T>* out, ReadOne read_one) {
  bool is_null = false;
  if (!json::take_null(s, &is_null)) return false;
  // Null keeps the vector as it was, and elements are appended to whatever out already holds.
  if (is_null) return true;
  if (!json::begin_sequence(s)) return false;
  for (bool first = true;; first = false) {
    Step step = s.next_element(first);
    if (step == Step::End) return true;
    if (step == Step::Failed) return false;
    T item;
    // One bad element fails the whole list, but the elements read before it stay in out.
    if (!read_one(s, &item)) return false;
    out->push_back(std::move(item));
  }
}

bool read_string_value(Scanner& s, std::string* out) { return json::read_string(s, out); }

bool read_column(Scanner& s, DeclaredColumn* out) {
  // Field numbers follow the order of kColumnFields, so the default case is index 2, description.
  return read_record(s, kColumnSpec, [&](int field) {
    switch (field) {
      case 0: return json::read_string(s, &out->name);
      case 1: return read_optional_string(s, &out->type);
      default: return read_optional_string(s, &out->description);
    }
  });
}

bool read_entity(Scanner& s, DeclaredEntity* out) {
  return read_record(s, kEntitySpec, [&](int field) {
    switch (field) {
      case 0: return read_optional_string(s, &out->project);
      case 1: return json::read_string(s, &out->dataset);
      case 2: return json::read_string(s, &out->table);
      // Columns are read for every entity, but only producers turn them into nodes.
      default: return read_list(s, &out->columns, read_column);
    }
  });
}

bool read_column_lineage(Scanner& s, DeclaredColumnLineage* out) {
  return read_record(s, kColumnLineageSpec, [&](int field) {
    // Field 1, from, is a list of plain strings, and null reads as an empty list.
    if (field == 0) return json::read_string(s, &out->output);
    return read_list(s, &out->from, read_string_value);
  });
}

// A dotted column name: its table resolved (three parts, or two with a
// default project) and its column.
struct ColumnName {
  TableRef table;
  // The column is a view into the text that was parsed, so it is only valid while that string
  // lives.
  std::string_view column;
};

std::optional<ColumnName> parse_column_name(std::string_view text,
                                            const std::optional<std::string>& default_project) {
  // The split is at the last dot: "p.d.t.c" gives table text "p.d.t" and column "c", while "d.t.c"
  // gives "d.t", which is then parsed with the default project.
  size_t dot = text.rfind('.');
  // Text without a dot has no column part.
  if (dot == std::string_view::npos) return std::nullopt;
  std::optional<std::string_view> project;
  if (default_project) project = *default_project;
  std::optional<TableRef> table = parse_table_ref(text.substr(0, dot), project, std::nullopt);
  if (!table) return std::nullopt;
  return ColumnName{std::move(*table), text.substr(dot + 1)};
}

// The identities of the entities that have a project and are accepted,
// each with its nodes.
std::vector<TableRef> add_entities(LineageBuilder& builder,
                                   const std::vector<DeclaredEntity>& entities, bool with_columns) {
  std::vector<TableRef> out;
  for (const DeclaredEntity& entity : entities) {
    // Once the builder halts, later entities are dropped, so the returned list can be shorter.
    if (builder.halted()) break;
    // An entity's own project takes precedence over the builder's default, and an entity with
    // neither is skipped without a warning.
    const std::optional<std::string>& project =
        entity.project ? entity.project : builder.default_project();
    if (!project) continue;
    std::optional<TableRef> ref = make_table_ref(*project, entity.dataset, entity.table);
    // Parts that make_table_ref rejects skip the entity, so only accepted refs take part in the
    // edges below.
    if (!ref) continue;
    add_table_nodes(builder, *ref, LineageNodeKind::Table, std::nullopt, std::nullopt);
    if (with_columns) {
      std::vector<ColumnRecord> columns;
      for (const DeclaredColumn& c : entity.columns) {
        ColumnRecord column;
        column.name = c.name;
        column.data_type = c.type;
        column.description = c.description;
        columns.push_back(std::move(column));
      }
      add_column_nodes(builder, *ref, columns);
    }
    out.push_back(std::move(*ref));
  }
  return out;
}

// Every edge this file inserts carries these attributes: Declared resolution, all else default.
EdgeAttributes declared() {
  EdgeAttributes a;
  a.resolution = LineageResolution::Declared;
  return a;
}

}  // namespace

// On failure, out may already hold lists read before the error.
bool read_declared_lineage(std::string_view text, DeclaredLineage* out, json::Error* error) {
  Scanner s(text);
  bool ok = read_record(s, kLineageSpec, [&](int field) {
    switch (field) {
      case 0: return read_list(s, &out->produces, read_entity);
      case 1: return read_list(s, &out->consumes, read_entity);
      default: return read_list(s, &out->column_lineage, read_column_lineage);
    }
  }) && s.finish();
  // The scanner's error is copied out only on failure.
  if (!ok) *error = s.error();
  return ok;
}

void apply_declared_lineage(LineageBuilder& builder, std::string_view key, const ast::Expr& value,
                            const project::VariablesMap& variables) {
  Literals literals(variables, builder.bounds().literals.budget);
  std::optional<std::string> text = literals.text(value);
  if (!text) {
    builder.warn("output '" + std::string(key) + "' is not a literal; declared lineage skipped",
                 "runtime hooks can publish dynamic lineage post-deploy using the same ids");
    return;
  }
  // A text that the analysis bound refuses is dropped here with no warning of its own.
  if (!builder.admit_analysis(text->size())) return;
  DeclaredLineage lineage;
  json::Error error;
  if (!read_declared_lineage(*text, &lineage, &error)) {
    builder.warn("output '" + std::string(key) + "' is not valid declared-lineage JSON", error.text());
    return;
  }

  // Producers are added before consumers, and both lists are read in full before any edge is
  // inserted.
  std::vector<TableRef> produced = add_entities(builder, lineage.produces, /*with_columns=*/true);
  std::vector<TableRef> consumed = add_entities(builder, lineage.consumes, /*with_columns=*/false);
  // Every producer derives from every consumer: the edges are the product
  // of two lists, which the rows' bound ends.
  for (const TableRef& p : produced) {
    // The producer's id is built once and reused for all its consumers; for example, two producers
    // and three consumers give six edges.
    const std::string produced_id = table_id(p);
    for (const TableRef& c : consumed) {
      // The halt check sits in the inner loop, so a bound reached partway through the product
      // stops at once.
      if (builder.halted()) return;
      builder.insert_edge(produced_id, table_id(c), LineageRelationship::DerivesFrom, declared());
    }
  }

  // Column flows add edges and no nodes, on purpose: a flow may name a
  // column, or a whole table, that nothing in the stack declares (a source
  // another stack owns), and a node would assert a column that no one
  // listed. An end gets its node where some producer declares that column.
  for (const DeclaredColumnLineage& entry : lineage.column_lineage) {
    if (builder.halted()) return;
    // Both ends of a flow use the builder's default project when their text has only three parts.
    std::optional<ColumnName> output = parse_column_name(entry.output, builder.default_project());
    if (!output) {
      builder.warn("declared columnLineage output '" + entry.output + "' unparseable",
                   "use project.dataset.table.column");
      continue;
    }
    const std::string output_id = column_id(output->table, output->column);
    // Unparseable sources are skipped silently: output "p.d.t.c" with from ["p.d.s.x", "bad"]
    // yields one edge.
    for (const std::string& from : entry.from)
      if (std::optional<ColumnName> source = parse_column_name(from, builder.default_project()))
        builder.insert_edge(output_id, column_id(source->table, source->column),
                            LineageRelationship::ColumnDerivesFrom, declared());
  }
}

}  // namespace zemlor::sql_lineage
