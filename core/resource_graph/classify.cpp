#include "core/resource_graph/internal/classify.h"

#include <algorithm>

#include "core/packages/packages.h"
#include "core/resource_graph/ids.h"
#include "core/resource_graph/internal/references.h"
#include "core/schema/schema.h"

namespace zemlor::resource_graph {

namespace {

using ast::ResourceDecl;

}  // namespace

ComponentTables::ComponentTables(const ast::TemplateDecl& decl)
    : package_(decl.name ? *decl.name : std::string("yaml-components")) {
  for (const ast::ComponentDecl& component : decl.components)
    by_key_.insert_or_assign(component.key, &component);
}

const ast::ComponentDecl* ComponentTables::find(std::string_view type) const {
  // The later of the components a type names, by their place in the
  // template's list.
  const ast::ComponentDecl* found = nullptr;
  auto consider = [&](std::string_view key) {
    auto it = by_key_.find(key);
    if (it != by_key_.end() && (!found || it->second > found)) found = it->second;
  };
  consider(type);
  if (type.size() > package_.size() && type.starts_with(package_) && type[package_.size()] == ':') {
    std::string_view rest = type.substr(package_.size() + 1);
    consider(rest);
    constexpr std::string_view kIndex = "index:";
    if (rest.starts_with(kIndex)) consider(rest.substr(kIndex.size()));
  }
  return found;
}

std::string ComponentTables::canonical_type(const ast::ComponentDecl& component) const {
  return package_ + ":index:" + component.key;
}

size_t ComponentTables::canonical_type_size(const ast::ComponentDecl& component) const {
  return package_.size() + std::string_view(":index:").size() + component.key.size();
}

namespace {

bool is_provider_token(std::string_view token) { return token.starts_with(kProviderPrefix); }

// The schema's key for the type when it knows the type, else its canonical
// token.
std::string resolved_type_token(const ScopeSettings& settings, std::string_view type) {
  if (settings.schema)
    if (std::optional<std::string> key = schema::resolve_resource_type(*settings.schema, type))
      return std::move(*key);
  return packages::canonical_type_token(type);
}

bool schema_marks_component(const ScopeSettings& settings, std::string_view token) {
  if (!settings.schema) return false;
  const schema::ResourceTypeInfo* info = schema::lookup_resource_type(*settings.schema, token);
  return info && info->is_component;
}

// Kind, type token and, for template components, the component to expand.
// A component's type holds the template's name: it is spent from the text
// bound before it is made, and left empty past it.
void classify_type(const ScopeSettings& settings, const ResourceDecl& r, ClassifiedResource& entry,
                   diag::Bound& text, diag::Diagnostics& diags) {
  if (r.type == kStackReferenceType) {
    entry.kind = NodeKind::StackReference;
    entry.type_token = r.type;
    return;
  }
  if (const ast::ComponentDecl* component = settings.components->find(r.type)) {
    entry.kind = NodeKind::Component;
    entry.component = component;
    if (text.spend(settings.components->canonical_type_size(*component), diags))
      entry.type_token = settings.components->canonical_type(*component);
    return;
  }
  entry.type_token = resolved_type_token(settings, r.type);
  if (is_provider_token(entry.type_token))
    entry.kind = NodeKind::Provider;
  else if (r.get)
    entry.kind = NodeKind::External;
  else if (schema_marks_component(settings, entry.type_token))
    entry.kind = NodeKind::Component;
  else
    entry.kind = NodeKind::Resource;
}

// The normalised path of the stack a StackReference reads: its `name`
// property when that has a static text, else its engine name; none (with a
// warning) for a dynamic `name`. The path holds the organization and the
// project: it is spent from the text bound before it is made, and none past
// it.
std::optional<std::string> stack_path_of(const ScopeSettings& settings, const ResourceDecl& r,
                                         const project::VariablesMap& variables,
                                         project::LiteralScope& literals,
                                         diag::Diagnostics& warnings, diag::Bound& text,
                                         diag::Diagnostics& diags) {
  std::optional<std::string> name;
  if (!r.properties.is_expression()) {
    auto entry = std::find_if(r.properties.entries.begin(), r.properties.entries.end(),
                              [](const auto& pair) { return pair.first == "name"; });
    if (entry != r.properties.entries.end()) {
      name = project::literal_string(entry->second, variables, literals);
      if (!name) {
        warnings.push_back(diag::Diagnostic::warning(
            "StackReference '" + r.name + "' has a dynamic name; cross-stack edges omitted",
            "use a literal stack name to enable cross-stack graph links"));
        return std::nullopt;
      }
    }
  }
  std::string_view stack = name ? *name : r.resource_name ? *r.resource_name : r.name;
  if (!text.spend(normalised_stack_path_size(stack, settings.organization, settings.project), diags))
    return std::nullopt;
  return normalise_stack_path(stack, settings.organization, settings.project);
}

// (dotted path, literal) of every property leaf with a static value, sorted
// by path and then text; of equal paths the first stays.
LiteralProperties literal_properties_of(const ResourceDecl& r, const project::VariablesMap& variables,
                                        project::LiteralScope& literals) {
  LiteralProperties out;
  if (r.properties.is_expression()) return out;
  for (const auto& [key, value] : r.properties.entries)
    project::collect_literal_properties(key, value, variables, literals, out);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end(),
                        [](const auto& a, const auto& b) { return a.first == b.first; }),
            out.end());
  return out;
}

// The position of the static parent: a bare one-step name reference to a
// declaration of the scope. Any other `parent` warns.
void find_static_parents(Classification& scope) {
  for (ClassifiedResource& entry : scope.entries) {
    const std::optional<ast::Expr>& parent = entry.decl->options.parent;
    if (!parent) continue;
    if (parent->kind() == ast::ExprKind::Sym) {
      const ast::PropertyPath& path = parent->as<ast::SymExpr>().path;
      if (path.size() == 1 && path[0].kind == ast::AccessorKind::Name) {
        auto it = scope.positions.find(path[0].text);
        if (it != scope.positions.end()) {
          entry.parent = it->second;
          continue;
        }
      }
    }
    scope.warnings.push_back(diag::Diagnostic::warning(
        "resource '" + entry.key() + "' has a dynamic parent; its exported URN may not match the engine",
        "the qualified type omits the parent chain when the parent is not a static resource "
        "reference"));
  }
}

size_t own_text_bytes(const Classification& scope) {
  // A row's fixed texts besides the entry's own: kind, organization, ...
  constexpr size_t kRowOverhead = 64;
  size_t bytes = 0;
  for (const ClassifiedResource& e : scope.entries) {
    bytes += kRowOverhead + e.key().size() + e.engine_name().size() + 2 * e.type_token.size() +
             e.qualified_type.size();
    for (const auto& [path, text] : e.literal_properties) bytes += path.size() + text.size();
  }
  for (const diag::Diagnostic& d : scope.warnings) bytes += d.message.size() + d.detail.size();
  return bytes;
}

}  // namespace

std::optional<std::string> join_qualified_type(std::string_view outer, std::string_view inner) {
  if (outer.size() + inner.size() + 1 > kMaxQualifiedTypeBytes) return std::nullopt;
  std::string joined;
  joined.reserve(outer.size() + inner.size() + 1);
  joined.append(outer).append("$").append(inner);
  return joined;
}

void qualify_types(Classification& scope, GraphBounds& bounds, diag::Diagnostics& diags) {
  std::vector<ClassifiedResource>& entries = scope.entries;
  std::vector<std::optional<std::string>> memo(entries.size());
  std::vector<uint32_t> chain;
  for (uint32_t start = 0; start < entries.size(); ++start) {
    // Down the parent chain to an entry already known (or the chain's top),
    // giving each entry on the way its bare token: a chain that comes back
    // to one of them reads that token there.
    chain.clear();
    for (uint32_t at = start; !memo[at];) {
      memo[at] = entries[at].type_token;
      chain.push_back(at);
      if (entries[at].parent == kNoEntry) break;
      at = entries[at].parent;
    }
    // Back up, each entry after its parent.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const ClassifiedResource& entry = entries[*it];
      if (entry.parent == kNoEntry) continue;
      std::optional<std::string> joined = join_qualified_type(*memo[entry.parent], entry.type_token);
      if (!joined)
        bounds.long_type_chain.note(diags, [&] { return long_type_chain_warning(entry.key()); });
      else if (bounds.row_text.spend(joined->size(), diags))  // each at most kMaxQualifiedTypeBytes
        memo[*it] = std::move(joined);
    }
  }
  for (size_t i = 0; i < entries.size(); ++i) entries[i].qualified_type = std::move(*memo[i]);
}

Classification classify_resources(const ScopeSettings& settings,
                                  const std::vector<ast::ResourceDecl>& resources,
                                  const ast::PairList<ast::Expr>& variables, GraphBounds& bounds,
                                  diag::Diagnostics& diags) {
  Classification scope;
  scope.variables = project::variables_map(variables);
  // One literal scope for the whole scope: a variable's literal is the same
  // whichever declaration asks first, so it is resolved once.
  project::LiteralScope literals(bounds.literals.budget);
  scope.entries.reserve(resources.size());
  for (const ResourceDecl& r : resources) {
    if (bounds.stopping() || bounds.row_text.reached()) break;
    ClassifiedResource entry;
    entry.decl = &r;
    classify_type(settings, r, entry, bounds.row_text, diags);
    if (!settings.identities_only) {
      if (entry.kind == NodeKind::StackReference)
        entry.stack_path = stack_path_of(settings, r, scope.variables, literals, scope.warnings,
                                         bounds.row_text, diags);
      entry.literal_properties = literal_properties_of(r, scope.variables, literals);
    }
    scope.positions.insert_or_assign(r.name, static_cast<uint32_t>(scope.entries.size()));
    scope.entries.push_back(std::move(entry));
  }
  find_static_parents(scope);
  qualify_types(scope, bounds, diags);
  bounds.literals.note(diags);
  if (!settings.identities_only && !bounds.row_text.reached()) add_resource_edges(scope, bounds, diags);
  scope.text_bytes = own_text_bytes(scope);
  for (const ClassifiedResource& e : scope.entries) scope.qualified_type_bytes += e.qualified_type.size();
  return scope;
}

}  // namespace zemlor::resource_graph
