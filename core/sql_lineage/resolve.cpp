#include "core/sql_lineage/resolve.h"

#include "core/jinja/read_file.h"
#include "core/json/reader.h"
#include "core/sql_lineage/analysis.h"
#include "core/text/stack.h"
#include "core/unicode/case.h"

namespace zemlor::sql_lineage {
namespace {

enum class Treatment { Dataset, Table, TableSchema, Routine, SqlProperties };

struct TypeLine {
  TypeTokenForms forms;
  Treatment treatment;
};

// The types with a treatment of their own; every other type is looked up in
// the SQL property rows.
Treatment treatment_of(std::string_view type) {
  static const TypeLine kLines[] = {
      {TypeTokenForms("gcp:bigquery:Dataset"), Treatment::Dataset},
      {TypeTokenForms("vexo:bigquery:Dataset"), Treatment::Dataset},
      {TypeTokenForms("gcp:bigquery:Table"), Treatment::Table},
      {TypeTokenForms("vexo:bigquery:Table"), Treatment::Table},
      {TypeTokenForms("vexo:bigquery:TableSchema"), Treatment::TableSchema},
      {TypeTokenForms("gcp:bigquery:Routine"), Treatment::Routine},
  };
  for (const TypeLine& line : kLines)
    if (line.forms.matches(type)) return line.treatment;
  return Treatment::SqlProperties;
}

// What one resource's resolution works with.
class Resolution {
 public:
  Resolution(LineageBuilder& builder, const ResourceInScope& resource)
      : builder_(builder),
        resource_(resource),
        decl_(resource.decl),
        literals_(resource.variables, builder.bounds().literals.budget),
        urn_(builder.urn_of(resource.name)) {}

  void run() {
    switch (treatment_of(decl_.type)) {
      case Treatment::Dataset: return dataset();
      case Treatment::Table: return table();
      case Treatment::TableSchema: return table_schema();
      case Treatment::Routine: return routine();
      case Treatment::SqlProperties: return sql_properties();
    }
  }

 private:
  std::optional<std::string> literal(std::initializer_list<std::string_view> paths) {
    return literal_property(decl_, paths, literals_);
  }
  std::optional<std::string> project() {
    std::optional<std::string> p = literal({"project", "gcpProject"});
    return p ? p : builder_.default_project();
  }
  bool has(std::string_view path) const { return property_at(decl_, path) != nullptr; }
  std::string label(std::string_view suffix) const {
    return std::string(resource_.name) + "." + std::string(suffix);
  }
  std::optional<std::string> source_file() const {
    if (!resource_.source_file) return std::nullopt;
    return std::string(*resource_.source_file);
  }
  void define(const std::string& id) {
    if (urn_) builder_.insert_edge(id, *urn_, LineageRelationship::DefinedBy);
  }

  // The table identity from project, dataset and the first table path with
  // a static text.
  std::optional<TableRef> table_identity(std::initializer_list<std::string_view> table_paths) {
    std::optional<std::string> p = project();
    std::optional<std::string> dataset = literal({"datasetId", "dataset"});
    std::optional<std::string> table = literal(table_paths);
    if (!p || !dataset || !table) return std::nullopt;
    return make_table_ref(*p, *dataset, *table);
  }

  void dataset() {
    std::optional<std::string> p = project();
    std::optional<std::string> dataset = literal({"datasetId", "dataset"});
    if (!p || !dataset) {
      builder_.warn("dataset '" + std::string(resource_.name) + "' identity not statically resolvable",
                    "project or datasetId is dynamic; lineage node omitted");
      return;
    }
    std::optional<TableRef> ref = make_table_ref(*p, *dataset, "_");
    if (!ref) return;
    LineageNode node;
    node.id = dataset_id(ref->project, ref->dataset);
    node.kind = LineageNodeKind::Dataset;
    node.name = ref->dataset;
    node.bq_project = ref->project;
    node.dataset = ref->dataset;
    node.description = literal({"description"});
    if (urn_) node.defined_by_urn = *urn_;
    node.source_file = source_file();
    builder_.insert_node(std::move(node));
    LineageNode project_node;
    project_node.id = project_id(ref->project);
    project_node.kind = LineageNodeKind::Project;
    project_node.name = ref->project;
    project_node.bq_project = ref->project;
    builder_.insert_node(std::move(project_node));
    builder_.insert_edge(project_id(ref->project), dataset_id(ref->project, ref->dataset),
                         LineageRelationship::Contains);
    define(dataset_id(ref->project, ref->dataset));
  }

  void table() {
    std::optional<TableRef> ref = table_identity({"tableId", "table"});
    if (!ref) {
      builder_.warn("table '" + std::string(resource_.name) + "' identity not statically resolvable",
                    "project/dataset/table is dynamic; lineage limited");
      return;
    }
    const bool materialized = has("materializedView.query");
    const bool view = has("view.query");
    LineageNodeKind kind = materialized ? LineageNodeKind::MaterializedView
                           : view       ? LineageNodeKind::View
                                        : LineageNodeKind::Table;
    add_table_nodes(builder_, *ref, kind, resource_.name, resource_.source_file);
    if (const ast::Expr* schema = property_at(decl_, "schema")) schema_columns(*ref, *schema);
    if (view) query_analysis(*ref, SqlRole::View, "view.query");
    if (materialized) query_analysis(*ref, SqlRole::MaterializedView, "materializedView.query");
  }

  void schema_columns(const TableRef& ref, const ast::Expr& schema) {
    const std::string where = label("schema");
    std::optional<SqlText> text = resolve_sql_text(builder_, schema, literals_, where, kMaxSchemaFileBytes);
    if (!text || !builder_.admit_analysis(text->text.size())) return;
    json::Value value;
    json::Error error;
    if (!json::parse(text->text, &value, &error) || value.kind() != json::Kind::Array) {
      builder_.warn("table '" + std::string(resource_.name) + "' schema is not a JSON column array",
                    "columns omitted from lineage");
      return;
    }
    add_json_columns(ref, value.as_array(), nullptr);
  }

  // Each named element, then its nested fields under its name, depth first.
  // The JSON reader's nesting limit bounds the recursion, and a small thread
  // stack leaves out the fields nested past what it holds.
  void add_json_columns(const TableRef& ref, const json::Value::Array& elements,
                        const std::string* parent) {
    for (const json::Value& element : elements) {
      if (builder_.full()) return;
      if (element.kind() != json::Kind::Object) continue;
      const json::Value* name = element.find("name");
      if (!name || name->kind() != json::Kind::String) continue;
      ColumnRecord column;
      column.name = parent ? *parent + "." + name->as_string() : name->as_string();
      column.data_type = json_text(element, "type");
      column.mode = json_text(element, "mode");
      column.description = json_text(element, "description");
      add_column_nodes(builder_, ref, {column});
      const json::Value* fields = element.find("fields");
      if (fields && fields->kind() == json::Kind::Array && !text::below_stack_floor(stack_floor_))
        add_json_columns(ref, fields->as_array(), &column.name);
    }
  }

  static std::optional<std::string> json_text(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    if (!v || v->kind() != json::Kind::String) return std::nullopt;
    return v->as_string();
  }

  void table_schema() {
    std::optional<TableRef> ref = table_identity({"tableId", "table"});
    if (!ref) return;
    add_table_nodes(builder_, *ref, LineageNodeKind::Table, resource_.name, resource_.source_file);
    for (std::string_view property : {"schema", "columns"}) {
      std::vector<ColumnRecord> columns = listed_columns(property_at(decl_, property));
      if (columns.empty()) continue;
      add_column_nodes(builder_, *ref, columns);
      return;
    }
  }

  // One record per object of a list whose "name" has a static text.
  std::vector<ColumnRecord> listed_columns(const ast::Expr* list) {
    std::vector<ColumnRecord> out;
    if (!list || list->kind() != ast::ExprKind::List) return out;
    for (const ast::Expr& item : list->as<ast::ListExpr>().items) {
      std::optional<std::string> name = literals_.text(object_entry(item, "name"));
      if (!name) continue;
      ColumnRecord column;
      column.name = std::move(*name);
      if (literals_.text(object_entry(item, "alter")) == "rename")
        column.renamed_from = literals_.text(object_entry(item, "alterFrom"));
      column.data_type = literals_.text(object_entry(item, "type"));
      column.mode = literals_.text(object_entry(item, "mode"));
      column.description = literals_.text(object_entry(item, "description"));
      out.push_back(std::move(column));
    }
    return out;
  }

  void routine() {
    std::optional<std::string> p = project();
    std::optional<std::string> dataset = literal({"datasetId", "dataset"});
    std::optional<std::string> name = literal({"routineId", "routine", "name"});
    if (!p || !dataset || !name) {
      builder_.warn("routine '" + std::string(resource_.name) + "' identity not statically resolvable",
                    "project/dataset/routineId is dynamic; lineage node omitted");
      return;
    }
    std::optional<std::string> id = parse_routine_ref(*p, *dataset, *name);
    if (!id) return;
    const std::string bq_project = unicode::to_lower(*p);
    LineageNode node;
    node.id = *id;
    node.kind = LineageNodeKind::Routine;
    node.name = *name;
    node.bq_project = bq_project;
    node.dataset = *dataset;
    node.description = literal({"description"});
    if (urn_) node.defined_by_urn = *urn_;
    node.source_file = source_file();
    builder_.insert_node(std::move(node));
    define(*id);
    const ast::Expr* body = property_at(decl_, "definitionBody");
    if (!body) return;
    if (std::optional<SqlText> sql = resolve_sql_text(builder_, *body, literals_, label("definitionBody"))) {
      NamingContext context{bq_project, *dataset};
      analyze_sql_script(builder_, *sql, *id, &context, SqlRole::RoutineBody, label("definitionBody"));
    }
  }

  void query_analysis(const TableRef& ref, SqlRole role, std::string_view path) {
    const ast::Expr* expr = property_at(decl_, path);
    if (!expr) return;
    const std::string where = label(path);
    if (std::optional<SqlText> sql = resolve_sql_text(builder_, *expr, literals_, where))
      analyze_query_columns(builder_, *sql, ref, role, where);
  }

  void sql_properties() {
    for (const SqlPropertyRow& row : builder_.sql_properties()) {
      if (builder_.full()) return;
      if (!row.type.matches(decl_.type)) continue;
      const ast::Expr* expr = property_at(decl_, row.property.property_path);
      if (!expr) continue;
      switch (row.property.role) {
        case SqlRole::View:
        case SqlRole::MaterializedView:
        case SqlRole::RoutineBody:
          view_row(row.property);
          break;
        case SqlRole::JobQuery:
        case SqlRole::ScheduledQuery:
        case SqlRole::SqlScript:
          job(row.property.role, *expr);
          break;
        case SqlRole::DbtModel:
          dbt_model(row.property.property_path, *expr);
          break;
      }
    }
  }

  void view_row(const SqlPropertySpec& row) {
    std::optional<TableRef> ref = table_identity({"tableId", "table", "name"});
    if (!ref) return;
    LineageNodeKind kind =
        row.role == SqlRole::MaterializedView ? LineageNodeKind::MaterializedView : LineageNodeKind::View;
    add_table_nodes(builder_, *ref, kind, resource_.name, resource_.source_file);
    query_analysis(*ref, row.role, row.property_path);
  }

  // Where a job writes, when that is static. A scheduled query whose table
  // name is a template writes to its dataset instead, and has none.
  std::optional<TableRef> job_destination(SqlRole role, const std::string& job) {
    if (role == SqlRole::JobQuery) {
      std::optional<std::string> p = literal({"query.destinationTable.projectId"});
      if (!p) p = builder_.default_project();
      std::optional<std::string> dataset = literal({"query.destinationTable.datasetId"});
      std::optional<std::string> table = literal({"query.destinationTable.tableId"});
      if (!p || !dataset || !table) return std::nullopt;
      return make_table_ref(*p, *dataset, *table);
    }
    if (role != SqlRole::ScheduledQuery) return std::nullopt;
    const std::optional<std::string>& p = builder_.default_project();
    std::optional<std::string> dataset = literal({"destinationDatasetId"});
    std::optional<std::string> name = literal({"params.destination_table_name_template"});
    if (!p || !dataset || !name) return std::nullopt;
    if (name->find('{') == std::string::npos) return make_table_ref(*p, *dataset, *name);
    if (std::optional<TableRef> ref = make_table_ref(*p, *dataset, "_")) {
      builder_.warn(std::string(resource_.name) + ": templated destination table",
                    "dataset-level writes_to edge emitted instead of table-level");
      builder_.insert_edge(job, dataset_id(ref->project, ref->dataset), LineageRelationship::WritesTo,
                           EdgeAttributes{std::nullopt, std::nullopt, LineageResolution::Structural, role});
    }
    return std::nullopt;
  }

  void job(SqlRole role, const ast::Expr& sql_expr) {
    const std::string id = "bq-job://" + std::string(builder_.organization()) + "/" +
                           std::string(builder_.context().project) + "/" +
                           std::string(builder_.context().stack) + "/" + std::string(resource_.name);
    LineageNode node;
    node.id = id;
    node.kind = LineageNodeKind::Job;
    node.name = std::string(resource_.name);
    if (urn_) node.defined_by_urn = *urn_;
    node.source_file = source_file();
    builder_.insert_node(std::move(node));
    define(id);

    std::optional<TableRef> destination = job_destination(role, id);
    if (destination) {
      add_table_nodes(builder_, *destination, LineageNodeKind::Table, std::nullopt, std::nullopt);
      builder_.insert_edge(id, table_id(*destination), LineageRelationship::WritesTo,
                           EdgeAttributes{std::nullopt, std::nullopt, LineageResolution::Structural, role});
    }

    const std::string where = label("sql");
    std::optional<SqlText> sql = resolve_sql_text(builder_, sql_expr, literals_, where);
    if (!sql) return;
    std::optional<NamingContext> context;
    if (const std::optional<std::string>& p = builder_.default_project()) {
      context.emplace();
      context->project = *p;
      if (role == SqlRole::JobQuery) context->dataset = literal({"query.defaultDataset.datasetId"});
    }
    analyze_sql_script(builder_, *sql, id, context ? &*context : nullptr, role, where);
    if (!destination) return;
    const std::string destination_id = table_id(*destination);
    for (auto& [target, attributes] : builder_.edges_from(id, LineageRelationship::DerivesFrom))
      builder_.insert_edge(destination_id, std::move(target), LineageRelationship::DerivesFrom,
                           EdgeAttributes{id, sql->provenance, LineageResolution::Parsed, role});
  }

  void dbt_model(std::string_view path, const ast::Expr& sql_expr) {
    auto it = resource_.dbt.models.find(decl_.name);
    if (it == resource_.dbt.models.end() || !it->second.relation) return;
    const DbtModel& model = it->second;
    add_table_nodes(builder_, *model.relation, LineageNodeKind::Table, resource_.name,
                    resource_.source_file);
    const std::string where = label(path);
    std::optional<SqlText> sql = resolve_sql_text(builder_, sql_expr, literals_, where);
    if (!sql) return;
    sql->text = expand_dbt_jinja(resource_.dbt, model, sql->text, where, builder_);
    analyze_query_columns(builder_, *sql, *model.relation, SqlRole::DbtModel, where,
                          SelfReads::Skipped);
  }

  LineageBuilder& builder_;
  const ResourceInScope& resource_;
  const ast::ResourceDecl& decl_;
  Literals literals_;
  const std::string* urn_;
  const uintptr_t stack_floor_ = text::stack_floor();
};

std::optional<SqlText> read_sql_file(LineageBuilder& builder, const std::string& path,
                                     std::string_view label, size_t limit) {
  const std::optional<std::string>& dir = builder.context().project_dir;
  if (!dir) {
    builder.warn(std::string(label) + ": fn::readFile skipped (no project directory)",
                 "pass a project directory to resolve referenced SQL files");
    return std::nullopt;
  }
  // Read no further than the limit needs: a longer text would not be
  // analysed.
  jinja::ProjectFileText file = jinja::read_project_file(*dir, path, limit);
  if (!file.refusal.empty()) {
    builder.warn(std::string(label) + ": fn::readFile rejected", std::move(file.refusal));
    return std::nullopt;
  }
  if (file.too_large)
    file.read_error = "file exceeds " + std::to_string(limit) + " bytes; skipped by static lineage";
  if (!file.read_error.empty()) {
    builder.warn(std::string(label) + ": failed to read '" + path + "'", std::move(file.read_error));
    return std::nullopt;
  }
  return SqlText{std::move(file.text), SqlProvenance::File};
}

}  // namespace

void resolve_bigquery_resource(LineageBuilder& builder, const ResourceInScope& resource) {
  Resolution(builder, resource).run();
}

std::optional<SqlText> resolve_sql_text(LineageBuilder& builder, const ast::Expr& expr,
                                        Literals& literals, std::string_view label, size_t limit) {
  if (std::optional<std::string> text = literals.text(expr))
    return SqlText{std::move(*text), SqlProvenance::Inline};
  if (expr.kind() == ast::ExprKind::ReadFile) {
    std::optional<std::string> path = literals.text(expr.as<ast::ArgumentExpr>().argument);
    if (!path) return std::nullopt;
    return read_sql_file(builder, *path, label, limit);
  }
  builder.warn(std::string(label) + ": SQL is not statically resolvable",
               "dynamic expressions (config, resource outputs, invokes) are skipped by static lineage");
  return std::nullopt;
}

}  // namespace zemlor::sql_lineage
