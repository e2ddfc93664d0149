// The dbt records of one lineage scope.
#include "core/sql_lineage/internal/dbt.h"

#include "core/ast/ast.h"
#include "core/sql_lineage/internal/properties.h"

namespace zemlor::sql_lineage {
namespace {

// The root of a bare reference.
const std::string* reference_root(const ast::Expr& expr) {
  // Only a symbol expression has a root; any other kind gives null, so callers drop values that
  // are not bare references.
  if (expr.kind() != ast::ExprKind::Sym) return nullptr;
  return ast::path_root(expr.as<ast::SymExpr>().path);
}

// An object property of literal keys to references: key -> the reference's
// first step.
std::map<std::string, std::string> reference_map(const ast::Expr* property) {
  std::map<std::string, std::string> out;
  // A missing property, or one that is not an object, gives an empty map.
  if (!property || property->kind() != ast::ExprKind::Obj) return out;
  for (const ast::ObjectEntry& entry : property->as<ast::ObjExpr>().entries) {
    // Keys that are not string literals are skipped.
    if (entry.key.kind() != ast::ExprKind::String) continue;
    // Values that are not bare references are dropped, and with a repeated key the last entry
    // wins.
    if (const std::string* root = reference_root(entry.value))
      out.insert_or_assign(entry.key.string_value(), *root);
  }
  return out;
}

// The elements of a list expression that have a static text.
std::vector<std::string> literal_list(const ast::Expr* list, Literals& literals) {
  std::vector<std::string> out;
  if (!list || list->kind() != ast::ExprKind::List) return out;
  // Items that Literals cannot resolve to static text are dropped, so the result can be shorter
  // than the list; it keeps the order of the rest.
  for (const ast::Expr& item : list->as<ast::ListExpr>().items)
    if (std::optional<std::string> text = literals.text(item)) out.push_back(std::move(*text));
  return out;
}

DbtProject read_project(const ast::ResourceDecl& resource, Literals& literals) {
  DbtProject project;
  // The project is looked up under gcpProject or project, and either it or the dataset may stay
  // empty.
  project.project = literal_property(resource, {"gcpProject", "project"}, literals);
  project.dataset = literal_property(resource, {"dataset"}, literals);
  const ast::Expr* sources = property_at(resource, "sources");
  // Without a sources object, the project is returned with no sources.
  if (!sources || sources->kind() != ast::ExprKind::Obj) return project;
  for (const ast::ObjectEntry& entry : sources->as<ast::ObjExpr>().entries) {
    if (entry.key.kind() != ast::ExprKind::String || entry.value.kind() != ast::ExprKind::Obj)
      continue;
    std::optional<std::string> dataset = literals.text(object_entry(entry.value, "dataset"));
    // A source without a static dataset is dropped entirely; its tables list may be empty.
    if (!dataset) continue;
    DbtSource source{std::move(*dataset), literal_list(object_entry(entry.value, "tables"), literals)};
    // With a repeated source key, the last entry wins.
    project.sources.insert_or_assign(entry.key.string_value(), std::move(source));
  }
  return project;
}

// The key names the scanned dbt project the context came from, and stays empty for an inline
// object context.
struct ModelContext {
  std::optional<std::string> project;
  std::optional<std::string> dataset;
  std::optional<std::string> key;
};

ModelContext project_context(const std::string& key, const DbtProject& project) {
  return ModelContext{project.project, project.dataset, key};
}

ModelContext model_context(const ast::ResourceDecl& resource, const DbtScan& scan,
                           Literals& literals) {
  const ast::Expr* context = property_at(resource, "context");
  if (!context) {
    // With no context property, a model uses the scope's only project; with zero or two projects
    // it gets an empty context.
    if (scan.projects.size() != 1) return {};
    return project_context(scan.projects.begin()->first, scan.projects.begin()->second);
  }
  // An inline object prefers gcpProject to project and carries no project key.
  if (context->kind() == ast::ExprKind::Obj) {
    std::optional<std::string> project = literals.text(object_entry(*context, "gcpProject"));
    if (!project) project = literals.text(object_entry(*context, "project"));
    return ModelContext{std::move(project), literals.text(object_entry(*context, "dataset")), {}};
  }
  // A reference counts only when its root names a scanned project; any other context yields an
  // empty one.
  if (const std::string* root = reference_root(*context)) {
    auto it = scan.projects.find(*root);
    if (it != scan.projects.end()) return project_context(it->first, it->second);
  }
  return {};
}

DbtModel read_model(const ast::ResourceDecl& resource, const DbtScan& scan, Literals& literals,
                    LineageBuilder& builder) {
  DbtModel model;
  ModelContext context = model_context(resource, scan, literals);
  // When the name property is absent or not static, the table falls back to the resource name.
  std::string table = literal_property(resource, {"name"}, literals).value_or(resource.name);
  // Both project and dataset are needed; otherwise relation stays empty, and that leaves the model
  // out of siblings and of table nodes.
  if (context.project && context.dataset) {
    model.relation = make_table_ref(*context.project, *context.dataset, table);
  } else {
    builder.warn("dbt model '" + resource.name + "' has no resolvable project/dataset context",
                 "its lineage is limited to structural modelRefs edges");
  }
  model.context_key = std::move(context.key);
  // modelRefs and macros are read even without a relation, so structural references survive.
  model.model_refs = reference_map(property_at(resource, "modelRefs"));
  model.model_macros = reference_map(property_at(resource, "macros"));
  return model;
}

}  // namespace

DbtScan scan_dbt_resources(const std::vector<ast::ResourceDecl>& resources,
                           const project::VariablesMap& variables, LineageBuilder& builder) {
  // A resource is of a dbt kind when its type is "vexo:dbt:{kind}" or the
  // canonical form of that token.
  static const TypeTokenForms kProject("vexo:dbt:Project");
  static const TypeTokenForms kMacro("vexo:dbt:Macro");
  static const TypeTokenForms kModel("vexo:dbt:Model");
  // Projects and macros are scanned in a first pass, because read_model looks up scan.projects; a
  // model declared before its project still resolves.
  DbtScan scan;
  for (const ast::ResourceDecl& resource : resources) {
    if (kProject.matches(resource.type)) {
      // Each resource gets its own Literals, built from the same variables and bound.
      Literals literals(variables, builder.bounds().literals.budget);
      scan.projects.insert_or_assign(resource.name, read_project(resource, literals));
    } else if (kMacro.matches(resource.type)) {
      Literals literals(variables, builder.bounds().literals.budget);
      std::optional<std::string> sql = literal_property(resource, {"sql"}, literals);
      // A macro without static sql is left out, and its args keep only the names with static text.
      if (!sql) continue;
      scan.macros.insert_or_assign(
          resource.name, DbtMacro{literal_list(property_at(resource, "args"), literals), std::move(*sql)});
    }
  }
  for (const ast::ResourceDecl& resource : resources) {
    if (!kModel.matches(resource.type)) continue;
    Literals literals(variables, builder.bounds().literals.budget);
    scan.models.insert_or_assign(resource.name, read_model(resource, scan, literals, builder));
  }
  for (const auto& [key, model] : scan.models)
    if (model.relation)
      scan.siblings.try_emplace(SiblingKey{model.relation->table, model.context_key}, *model.relation);
  return scan;
}

}  // namespace zemlor::sql_lineage
