// Builds resource graphs from template text and renders their rows in a
// compact, readable form for the resource graph tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ast/parse.h"
#include "core/resource_graph/internal/build.h"
#include "core/resource_graph/bounds.h"
#include "core/resource_graph/resource_graph.h"

namespace zemlor::resource_graph::test {

// The graph of one template under the stack "dev" of the template's project
// ("p" when it has no name), within the given bounds.
inline ResourceGraph build_within(GraphBounds& bounds, std::string_view yaml,
                                  std::string_view organization = "acme",
                                  const ast::SourceMap* source_map = nullptr,
                                  const schema::SchemaStore* schema = nullptr) {
  ast::ParsedTemplate parsed = ast::parse_template_document(yaml);
  EXPECT_FALSE(diag::has_errors(parsed.diagnostics)) << yaml;
  std::string project = parsed.decl.name.value_or("p");
  GraphExportContext context{organization, project, "dev", source_map, schema};
  return build_resource_graph(parsed.decl, context, bounds);
}

// The same within the default bounds.
inline ResourceGraph build(std::string_view yaml, std::string_view organization = "acme",
                           const ast::SourceMap* source_map = nullptr,
                           const schema::SchemaStore* schema = nullptr) {
  GraphBounds bounds;
  return build_within(bounds, yaml, organization, source_map, schema);
}

inline const GraphNode& node(const ResourceGraph& g, std::string_view logical_name) {
  for (const GraphNode& n : g.nodes)
    if (n.logical_name == logical_name) return n;
  ADD_FAILURE() << "no node " << logical_name;
  static const GraphNode kNone;
  return kNone;
}

inline size_t count_nodes(const ResourceGraph& g, std::string_view logical_name) {
  size_t n = 0;
  for (const GraphNode& node : g.nodes) n += node.logical_name == logical_name;
  return n;
}

// "{source} {relationship} {target}", with the paths in brackets when there
// are any; nodes are named by their logical name, consumed outputs by id.
inline std::vector<std::string> edges(const ResourceGraph& g) {
  std::unordered_map<std::string, std::string> names;
  for (const GraphNode& n : g.nodes) names.emplace(n.id, n.logical_name);
  auto name = [&](const std::string& id) {
    auto it = names.find(id);
    return it == names.end() ? id : it->second;
  };
  std::vector<std::string> out;
  for (const GraphEdge& e : g.edges) {
    std::string text = name(g.source_id(e)) + " " + std::string(key_text(e.relationship)) + " " +
                       name(g.target_id(e));
    if (!e.property_paths.empty()) {
      text += " [";
      for (size_t i = 0; i < e.property_paths.size(); ++i)
        text += (i ? "," : "") + e.property_paths[i];
      text += "]";
    }
    out.push_back(std::move(text));
  }
  return out;
}

// The edges that do not start at the stack node or an output.
inline std::vector<std::string> resource_edges(const ResourceGraph& g) {
  std::vector<std::string> out;
  for (std::string& e : edges(g))
    if (!e.starts_with("stack ")) out.push_back(std::move(e));
  return out;
}

inline std::vector<std::string> messages(const ResourceGraph& g) {
  std::vector<std::string> out;
  for (const diag::Diagnostic& d : g.diagnostics) out.push_back(d.message);
  return out;
}

// The messages but those about duplicate ids, which the children of a
// component instantiated more than once always give.
inline std::vector<std::string> messages_but_duplicates(const ResourceGraph& g) {
  std::vector<std::string> out;
  for (std::string& m : messages(g))
    if (!m.starts_with("duplicate node id")) out.push_back(std::move(m));
  return out;
}

}  // namespace zemlor::resource_graph::test
