#include "core/sql_lineage/internal/driver.h"

#include <algorithm>
#include <set>

#include "core/sql_lineage/internal/dbt.h"
#include "core/sql_lineage/internal/declared.h"
#include "core/sql_lineage/internal/resolve.h"

namespace zemlor::sql_lineage {
namespace {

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
  Walk(LineageBuilder& builder, const ast::TemplateDecl& decl) : builder_(builder), decl_(decl) {}

  void scope(const Scope& scope) {
    project::VariablesMap variables = project::variables_map(scope.variables);

    DbtScan dbt = scan_dbt_resources(scope.resources, variables, builder_);
    for (const ast::ResourceDecl& resource : scope.resources) {
      if (builder_.halted()) return;
      std::string name = lineage_name(scope, resource.name);
      resolve_bigquery_resource(builder_,
                                ResourceInScope{resource, name, source_file(scope, resource),
                                                variables, dbt});
    }
    add_dbt_models(scope, dbt);
    for (const auto& [key, value] : scope.outputs)
      if (is_declared_lineage_output(key)) apply_declared_lineage(builder_, key, value, variables);
  }

  // The body of one instance the graph met, as a scope of its own: whether
  // it was walked.
  bool instance(const resource_graph::ComponentInstance& instance) {
    if (builder_.full()) return false;
    using resource_graph::Truncation;
    const ast::ComponentDecl& component = decl_.components[instance.component];
    if (instance.truncation == Truncation::Recursive || instance.truncation == Truncation::TooDeep) {
      builder_.warn_once(builder_.bounds().expansion_truncated[component.key],
                         "component '" + component.key + "' expansion truncated in lineage",
                         "recursive or too-deep component instantiation");
      return false;
    }
    // Instances repeat their body's work, so the bodies walked are bounded
    // over the whole build. The graph's own bound on expanded nodes is met no
    // earlier than this one: a body it left out is one past this bound.
    if (!builder_.bounds().expanded_resources.spend(std::max<size_t>(1, component.resources.size()),
                                                    builder_.diagnostics()) ||
        instance.truncation != Truncation::None)
      return false;
    std::optional<std::string_view> source_file;
    if (instance.source_file) source_file = *instance.source_file;
    scope(Scope{component.resources, component.variables, component.outputs, instance.logical_name,
                source_file});
    return true;
  }

 private:
  static std::string lineage_name(const Scope& scope, std::string_view key) {
    if (!scope.prefix) return std::string(key);
    return resource_graph::child_logical_name(*scope.prefix, key);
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
      const std::string self = table_id(*model.relation);
      for (std::string_view target : referred) {
        auto it = dbt.models.find(std::string(target));
        if (it == dbt.models.end() || !it->second.relation) continue;
        // Two models may name one table; a table does not derive from itself.
        std::string source = table_id(*it->second.relation);
        if (source != self) builder_.insert_edge(self, std::move(source), LineageRelationship::DerivesFrom);
      }
    }
  }

  LineageBuilder& builder_;
  const ast::TemplateDecl& decl_;
};

}  // namespace

bool is_declared_lineage_output(std::string_view key) {
  return key == "lineage" || key.ends_with("Lineage");
}

void build_sql_lineage(LineageBuilder& builder, const ast::TemplateDecl& decl,
                       const std::vector<resource_graph::ComponentInstance>& instances) {
  Walk walk(builder, decl);
  walk.scope(Scope{decl.resources, decl.variables, decl.outputs, std::nullopt, std::nullopt});
  // By depth, whether the scope last met at that depth was walked: an
  // instance in a body that was not is not met at all.
  std::vector<bool> walked = {true};
  for (const resource_graph::ComponentInstance& instance : instances) {
    if (builder.halted()) return;
    walked.resize(instance.depth + 1);
    walked[instance.depth] = walked[instance.depth - 1] && walk.instance(instance);
  }
}

}  // namespace zemlor::sql_lineage
