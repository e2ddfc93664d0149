// Classification of one scope of resource declarations: the template's own
// resources with its variables, or one component body with the body's
// variables. It decides each declaration's kind, type token, engine name,
// static parent, qualified type, the stack path of a StackReference and the
// literal values of its properties, and (core/resource_graph/internal/references.h)
// the edges between the scope's declarations.
//
// None of it depends on where the scope is placed: a component body is
// classified once, however often it is instantiated, and each instance only
// prefixes the results (core/resource_graph/internal/expand.h).
#pragma once

#include <compare>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ast/ast.h"
#include "core/diag/diag.h"
#include "core/project/project.h"
#include "core/resource_graph/bounds.h"
#include "core/resource_graph/internal/text_index.h"
#include "core/resource_graph/resource_graph.h"
#include "core/text/text.h"

namespace zemlor::resource_graph {

// The components of the template, by every type text that names one.
class ComponentTables {
 public:
  explicit ComponentTables(const ast::TemplateDecl& decl);

  // "{package}:index:{key}", "{package}:{key}" or "{key}"; of two components
  // producing the same alias, the later.
  const ast::ComponentDecl* find(std::string_view type) const;
  // "{package}:index:{key}"
  std::string canonical_type(const ast::ComponentDecl& component) const;
  size_t canonical_type_size(const ast::ComponentDecl& component) const;

 private:
  std::string package_;  // the template's name, else "yaml-components"
  // Each key's last component. The aliases are not made: each would repeat
  // the package, the template's name, which may be long; a lookup takes the
  // package off instead.
  std::unordered_map<std::string_view, const ast::ComponentDecl*> by_key_;
};

// What classification needs from the export.
struct ScopeSettings {
  std::string_view organization;  // placeholder applied
  std::string_view project;
  const ComponentTables* components = nullptr;
  const schema::SchemaStore* schema = nullptr;  // optional
  // Only what the ids need: no stack paths, literal values or edges.
  bool identities_only = false;
};

inline constexpr uint32_t kNoEntry = UINT32_MAX;


struct ClassifiedResource {
  const ast::ResourceDecl* decl = nullptr;
  NodeKind kind = NodeKind::Resource;  // before placement in an instance
  std::string type_token;
  // The type with the scope's parent chain ("{parent's}${token}"), without
  // the prefix of an enclosing instance.
  std::string qualified_type;
  std::optional<std::string> stack_path;  // StackReference with a static name
  uint32_t parent = kNoEntry;             // the static parent's position
  const ast::ComponentDecl* component = nullptr;  // an instance of a template component
  LiteralProperties literal_properties;

  const std::string& key() const { return decl->name; }
  const std::string& engine_name() const {
    return decl->resource_name ? *decl->resource_name : decl->name;
  }
};

// An edge between two declarations of a scope, or from one to an output of
// another stack (an index into `consumed_ids`).
struct LocalEdge {
  uint32_t source = 0;
  uint32_t target = 0;
  bool consumed = false;
  EdgeRelationship relationship = EdgeRelationship::References;
  // A property key of the declaration, a fixed text or one of `built_paths`.
  std::optional<std::string_view> path;

  friend auto operator<=>(const LocalEdge&, const LocalEdge&) = default;
};

struct Classification {
  std::vector<ClassifiedResource> entries;  // in declaration order
  // Key -> position; a later declaration of the same key replaces the earlier.
  std::unordered_map<std::string_view, uint32_t> positions;
  project::VariablesMap variables;
  TextIndex consumed_ids;
  // (a StackReference's position, the key of the output read through it,
  // viewing the template's reference) -> the index of the output's id among
  // `consumed_ids`: each id is made once, however often it is read.
  std::map<std::pair<uint32_t, std::string_view>, uint32_t> consumed_reads;
  std::deque<std::string> built_paths;  // "get.state.{key}"; a deque never moves them
  std::vector<LocalEdge> edges;         // distinct
  diag::Diagnostics warnings;             // repeated by every placement
  // The bytes of the entries' own texts (keys, names, tokens, literal values)
  // and warnings: what each placement copies.
  size_t text_bytes = 0;
  // Of them, the qualified types', which each id repeats.
  size_t qualified_type_bytes = 0;

  const ClassifiedResource* find(std::string_view key) const {
    auto it = positions.find(key);
    return it == positions.end() ? nullptr : &entries[it->second];
  }
};

// Classifies the declarations and adds the edges between them. Literal text
// and reference work are spent from the build's bounds, whose warnings go to
// `diags`; the scope's own warnings go to the classification. So are the
// texts that repeat a long one of the template or the caller (a component's
// type, which holds the template's name; a stack path, which holds the
// organization; a qualified type), before they are made: a scope past the
// text bound is never placed, so its classification ends there, as it does
// in a build told to stop.
Classification classify_resources(const ScopeSettings& settings,
                                  const std::vector<ast::ResourceDecl>& resources,
                                  const ast::PairList<ast::Expr>& variables, GraphBounds& bounds,
                                  diag::Diagnostics& diags);

// The qualified type of every entry from its type token and static parent:
// "{qualified type of the parent}${type token}". A parent chain that leads
// back to an entry uses that entry's bare type token there. A qualified type
// that would outgrow kMaxQualifiedTypeBytes is the bare token, with the
// build's warning, and so is one past the text bound. Walks chains of any
// length without recursion.
void qualify_types(Classification& scope, GraphBounds& bounds, diag::Diagnostics& diags);

// "{outer}${inner}", or none when it would outgrow kMaxQualifiedTypeBytes.
std::optional<std::string> join_qualified_type(std::string_view outer, std::string_view inner);

}  // namespace zemlor::resource_graph
