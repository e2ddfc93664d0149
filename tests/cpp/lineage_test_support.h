// Builds lineage graphs from template text and renders their rows in a
// compact, readable form for the lineage tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/parse.h"
#include "core/sql_lineage/internal/builder.h"
#include "core/sql_lineage/internal/lineage_build.h"
#include "core/sql_lineage/lineage.h"

namespace zemlor::sql_lineage::test {

// What an export hands the lineage build, with the tests' defaults: the
// organization acme, the project p and the stack dev.
struct Export {
  std::string organization = "acme";
  std::optional<std::string> default_bq_project;
  std::optional<std::string> project_dir;
  ast::SourceMap source_map;
  UrnMap urns;

  LineageExportContext context() const {
    LineageExportContext c;
    c.organization = organization;
    c.project = "p";
    c.stack = "dev";
    c.project_dir = project_dir;
    c.default_bq_project = default_bq_project;
    c.source_map = &source_map;
    return c;
  }
};

inline ast::TemplateDecl parse(std::string_view yaml) {
  ast::ParsedTemplate parsed = ast::parse_template_document(yaml);
  EXPECT_FALSE(diag::has_errors(parsed.diagnostics)) << yaml;
  return std::move(parsed.decl);
}

// The lineage of the template with the component instances its resource
// graph expands, and the export's URNs as the test gives them.
inline LineageGraph build(const ast::TemplateDecl& decl, const Export& e = Export()) {
  LineageExportContext context = e.context();
  resource_graph::GraphExportContext graph_context{context.organization, context.project,
                                                   context.stack, context.source_map};
  resource_graph::ResourceIdentities resources =
      resource_graph::build_resource_identities(decl, graph_context);
  resources.urns = e.urns;
  return build_lineage_graph(decl, context, std::move(resources));
}

inline LineageGraph build(std::string_view yaml, const Export& e = Export()) {
  return build(parse(yaml), e);
}

// "{source} {relationship} {target} {resolution}", then ",{role}",
// ",{provenance}" and " via {job}" when the edge has them. Ids lose their
// "bq://" prefix.
inline std::string short_id(std::string_view id) {
  if (id.starts_with("bq://")) id.remove_prefix(5);
  return std::string(id);
}

inline std::string render(const LineageGraph& g, const LineageEdge& e) {
  std::string out = short_id(g.source_id(e)) + " " + std::string(key_text(e.relationship)) + " " +
                    short_id(g.target_id(e)) + " " + std::string(key_text(e.resolution));
  if (e.sql_role) out += "," + std::string(key_text(*e.sql_role));
  if (e.sql_provenance) out += "," + std::string(key_text(*e.sql_provenance));
  if (e.via) out += " via " + short_id(*e.via);
  return out;
}

inline std::vector<std::string> edges(const LineageGraph& g) {
  std::vector<std::string> out;
  for (const LineageEdge& e : g.edges) out.push_back(render(g, e));
  return out;
}

// The edges but containment, which every table brings along.
inline std::vector<std::string> flow_edges(const LineageGraph& g) {
  std::vector<std::string> out;
  for (const LineageEdge& e : g.edges)
    if (e.relationship != LineageRelationship::Contains) out.push_back(render(g, e));
  return out;
}

// "{id} {kind}" per node.
inline std::vector<std::string> nodes(const LineageGraph& g) {
  std::vector<std::string> out;
  for (const LineageNode& n : g.nodes) out.push_back(short_id(n.id) + " " + std::string(key_text(n.kind)));
  return out;
}

inline const LineageNode* node(const LineageGraph& g, std::string_view id) {
  for (const LineageNode& n : g.nodes)
    if (n.id == id) return &n;
  return nullptr;
}

inline std::vector<std::string> messages(const LineageGraph& g) {
  std::vector<std::string> out;
  for (const diag::Diagnostic& d : g.diagnostics) out.push_back(d.message);
  return out;
}

// "{message} | {detail}" per diagnostic.
inline std::vector<std::string> warnings(const LineageGraph& g) {
  std::vector<std::string> out;
  for (const diag::Diagnostic& d : g.diagnostics) {
    EXPECT_FALSE(d.is_error()) << d.message;
    out.push_back(d.message + " | " + d.detail);
  }
  return out;
}

}  // namespace zemlor::sql_lineage::test
