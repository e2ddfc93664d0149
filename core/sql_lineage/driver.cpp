#include "core/sql_lineage/driver.h"

#include <algorithm>
#include <set>

#include "core/sql_lineage/declared.h"
#include "core/sql_lineage/dbt.h"
#include "core/sql_lineage/resolve.h"
#include "core/text/stack.h"

namespace zemlor::sql_lineage {
namespace {

// The template's components by every type a resource may instantiate one
// with: "{key}", "{package}:{key}" and "{package}:index:{key}". A type that
// several components answer to belongs to the first of them.
class ComponentTable {
 public:
  explicit ComponentTable(const ast::TemplateDecl& decl) {
    const std::string package = decl.name.value_or("yaml-components");
    for (const ast::ComponentDecl& component : decl.components)
      for (std::string alias :
           {component.key, package + ":" + component.key, package + ":index:" + component.key})
        by_type_.try_emplace(std::move(alias), &component);
  }

  const ast::ComponentDecl* instantiated_by(const ast::ResourceDecl& resource) const {
    auto it = by_type_.find(resource.type);
    return it == by_type_.end() ? nullptr : it->second;
  }

 private:
  text::TextTable<const ast::ComponentDecl*> by_type_;
};

// One scope of the walk.
struct Scope {
  const std::vector<ast::ResourceDecl>& resources;
  const ast::PairList<ast::Expr>& variables;
  const ast::PairList<ast::Expr>& outputs;
  // Inside a component body: the instance's lineage name, and the file that
  // declares the instance, which is where the body's resources come from.
  std::optional<std::string_view> prefix;
  std::optional<std::string_view> instance_source_file;
};

class Walk {
 public:
  Walk(LineageBuilder& builder, const ast::TemplateDecl& decl) : builder_(builder), components_(decl) {}

  void scope(const Scope& scope) {
    project::VariablesMap variables = project::variables_map(scope.variables);

    DbtScan dbt = scan_dbt_resources(scope.resources, variables, builder_);
    for (const ast::ResourceDecl& resource : scope.resources) {
      if (builder_.full()) return;
      std::string name = lineage_name(scope, resource.name);
      resolve_bigquery_resource(builder_,
                                ResourceInScope{resource, name, source_file(scope, resource),
                                                variables, dbt});
    }
    add_dbt_models(scope, dbt);
    for (const auto& [key, value] : scope.outputs)
      if (is_declared_lineage_output(key)) apply_declared_lineage(builder_, key, value, variables);
    for (const ast::ResourceDecl& resource : scope.resources)
      if (const ast::ComponentDecl* component = components_.instantiated_by(resource))
        expand(scope, resource, *component);
  }

 private:
  static std::string lineage_name(const Scope& scope, std::string_view key) {
    if (!scope.prefix) return std::string(key);
    return std::string(*scope.prefix) + "." + std::string(key);
  }

  std::optional<std::string_view> source_file(const Scope& scope,
                                              const ast::ResourceDecl& resource) const {
    if (scope.prefix) return scope.instance_source_file;
    const ast::SourceMap* map = builder_.context().source_map;
    if (!map) return std::nullopt;
    auto it = map->find(resource.name);
    if (it == map->end()) return std::nullopt;
    return std::string_view(it->second);
  }

  void add_dbt_models(const Scope& scope, const DbtScan& dbt) {
    for (const auto& [key, model] : dbt.models) {
      if (!model.relation) continue;
      add_table_nodes(builder_, *model.relation, LineageNodeKind::Table, lineage_name(scope, key),
                      std::nullopt);
      std::set<std::string_view> referred;
      for (const auto& [alias, target] : model.model_refs) referred.insert(target);
      for (std::string_view target : referred) {
        auto it = dbt.models.find(std::string(target));
        if (it == dbt.models.end() || !it->second.relation) continue;
        builder_.insert_edge(table_id(*model.relation), table_id(*it->second.relation),
                             LineageRelationship::DerivesFrom);
      }
    }
  }

  void expand(const Scope& scope, const ast::ResourceDecl& instance,
              const ast::ComponentDecl& component) {
    if (builder_.full()) return;
    if (chain_.size() >= kMaxExpansionDepth || text::below_stack_floor(stack_floor_) ||
        std::find(chain_.begin(), chain_.end(), component.key) != chain_.end()) {
      builder_.warn("component '" + component.key + "' expansion truncated in lineage",
                    "recursive or too-deep component instantiation");
      return;
    }
    // Instances repeat their body's work, so the bodies walked are bounded
    // over the whole build.
    if (!builder_.bounds().expanded_resources.spend(std::max<size_t>(1, component.resources.size()),
                                                    builder_.diagnostics()))
      return;
    std::string name = lineage_name(scope, instance.name);
    chain_.push_back(component.key);
    this->scope(Scope{component.resources, component.variables, component.outputs, name,
                      source_file(scope, instance)});
    chain_.pop_back();
  }

  LineageBuilder& builder_;
  ComponentTable components_;
  std::vector<std::string_view> chain_;  // the components being expanded on this path
  // Each expansion is a level of recursion; a small thread stack ends it
  // before the depth bound does.
  const uintptr_t stack_floor_ = text::stack_floor();
};

}  // namespace

bool is_declared_lineage_output(std::string_view key) {
  return key == "lineage" || key.ends_with("Lineage");
}

void build_sql_lineage(LineageBuilder& builder, const ast::TemplateDecl& decl) {
  Walk(builder, decl).scope(Scope{decl.resources, decl.variables, decl.outputs, std::nullopt,
                                  std::nullopt});
}

}  // namespace zemlor::sql_lineage
