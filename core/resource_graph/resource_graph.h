// The static resource dependency graph of one stack: one node for the stack,
// one per resource declaration (component bodies expanded in place), one per
// stack output, and the edges between them: what each resource refers to,
// depends on, is the child of or is provided by, what contains what, what
// each output exports and which outputs of other stacks are read.
//
// Node ids are the deployment engine's URNs,
//   urn:zemlor:{stack}::{project}::{qualifiedType}::{name}
// and stack outputs are "stackoutput::{organization}/{project}/{stack}::{output}",
// so the graphs of several stacks join on their ids when every export is given
// the same organization (the placeholder "organization" stands in for an
// empty one).
//
// The build is static: nothing is evaluated beyond literal resolution. It
// never fails; its findings are diagnostics, all warnings except the errors of
// the template's dependency check, which leave the graph empty. Inputs that
// would multiply (components instantiating each other, variables repeating
// each other, long parent chains) are bounded, each bound announcing itself
// with one warning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ast/model.h"
#include "core/base/stop.h"
#include "core/diag/diagnostic.h"

namespace zemlor::schema {
struct SchemaStore;
}

namespace zemlor::resource_graph {

enum class NodeKind : uint8_t {
  Stack,
  Resource,
  Component,
  ComponentChild,
  Provider,
  External,
  StackReference,
  Output,
};

// Edges order by this tag after their source and target ids.
enum class EdgeRelationship : uint8_t {
  References,
  DependsOn,
  Parent,
  Provider,
  Contains,
  Exports,
  ConsumesStackOutput,
};

// "stack", "resource", ..., "output"; "references", ..., "consumes_stack_output".
std::string_view key_text(NodeKind kind);
std::string_view key_text(EdgeRelationship relationship);

using LiteralProperties = std::vector<std::pair<std::string, std::string>>;

// Every row also carries the graph's organization, project and stack; they
// are kept once, on the graph, and repeated when it is written.
struct GraphNode {
  std::string id;
  NodeKind kind = NodeKind::Resource;
  std::string logical_name;
  std::string name;
  std::optional<std::string> type_token;
  std::optional<std::string> package;
  std::optional<std::string> parent_id;
  std::optional<std::string> component_id;
  std::optional<std::string> source_file;
  LiteralProperties literal_properties;  // sorted by path, one pair per path
};

// An edge names its ids by their place among the graph's `edge_ids`, which
// holds each id once however many edges name it.
struct GraphEdge {
  uint32_t source = 0;
  uint32_t target = 0;
  EdgeRelationship relationship = EdgeRelationship::References;
  std::vector<std::string> property_paths;  // ascending bytes, no repeats
};

struct ResourceGraph {
  std::vector<GraphNode> nodes;  // by id
  std::vector<GraphEdge> edges;  // by source id, target id, relationship
  std::vector<std::string> edge_ids;
  std::string organization;      // the placeholder when none was given
  std::string project;
  std::string stack;
  uint32_t schema_version = 1;
  diag::Diagnostics diagnostics;

  const std::string& source_id(const GraphEdge& e) const { return edge_ids[e.source]; }
  const std::string& target_id(const GraphEdge& e) const { return edge_ids[e.target]; }
};

// What the caller hands in. The texts, the source map and the schema are
// borrowed for the build. With a schema, resource types take the token the
// schema resolves them to, and a type it marks as a component is a component
// node (its body is the schema's, so there is nothing to expand); without
// one, types take their canonical token.
struct GraphExportContext {
  std::string_view organization;  // may be empty
  std::string_view project;
  std::string_view stack;
  const ast::SourceMap* source_map = nullptr;
  const schema::SchemaStore* schema = nullptr;
  // Asked now and then during the build; once it says yes the build ends
  // early with what it has and the caller reports the interruption.
  base::StopCheck should_stop = {};
};

ResourceGraph build_resource_graph(const ast::TemplateDecl& decl, const GraphExportContext& context);

}  // namespace zemlor::resource_graph
