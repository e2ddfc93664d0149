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
// each other, long parent chains, long stack and project names repeated in
// every id) are bounded, each bound announcing itself with one warning, and
// a graph returns at most diag::kMaxDiagnostics diagnostics.
//
// The same build gives the lineage export what it stands on: the id of every
// resource and the component instances it expanded (build_resource_identities).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ast/ast.h"
#include "core/base/base.h"
#include "core/diag/diag.h"
#include "core/jinja/jinja.h"
#include "core/project/project.h"
#include "core/resource_graph/bounds.h"
#include "core/resource_graph/ids.h"
#include "core/resource_graph/literal_bound.h"
#include "core/text/text.h"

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

// ---- what the lineage export stands on ----------------------------------------

// A node's `logical_name` -> its id: how lineage objects find the resource
// that defines them.
using UrnMap = text::TextTable<std::string>;

// Why a component instance was not expanded.
enum class Truncation : uint8_t {
  None,       // expanded
  Recursive,  // its component was already open on the path
  TooDeep,    // kMaxExpansionDepth components were open on the path
  Bound,      // the expanded nodes or their text passed the build's bound
};

// One instance of a template component, in the order the expansion met
// them: depth first, each instance before what its body holds.
struct ComponentInstance {
  size_t component = 0;  // its index among the template's components
  // 1 for an instance in the template's resources, one more for each body it
  // lies in: its scope is the body of the last instance before it whose
  // depth is one less.
  uint32_t depth = 1;
  std::string logical_name;  // the instance's: "{outer}.{key}" inside a body
  std::optional<std::string> source_file;  // the file whose declaration it expands
  Truncation truncation = Truncation::None;
};

// The ids of the graph's resources and the component instances it expanded,
// without the rows' edges and literal values: the dependency check's
// diagnostics (an error among them gates an export), the URN of every
// resource node and the instances. `text_bytes` is what the ids took of the
// graph's text bound, and `text_bound_reached` whether they passed it (the
// nodes past it are left out).
struct ResourceIdentities {
  diag::Diagnostics diagnostics;
  UrnMap urns;
  std::vector<ComponentInstance> instances;
  size_t text_bytes = 0;
  bool text_bound_reached = false;
};

ResourceIdentities build_resource_identities(const ast::TemplateDecl& decl,
                                             const GraphExportContext& context);
// The same within the given bounds, which the caller may read afterwards: the
// lineage export builds its own on them.
ResourceIdentities build_resource_identities(const ast::TemplateDecl& decl,
                                             const GraphExportContext& context, GraphBounds& bounds);

// ---- the export ----------------------------------------------------------------

// One request of an export: where the project is, the stack and organization
// it is exported under (else the context's stack_name and organization), the
// context map it renders with (none: no file is rendered) and the schema file
// (one that cannot be loaded counts as none).
struct ExportRequest {
  std::string project_dir;
  std::string stack;
  std::string organization;
  std::optional<jinja::TextMap> jinja_context;
  std::optional<std::string> schema_path;
};

// The failure of an export whose dependency check found errors, "Failed to
// export dependency graph: {diagnostics}"; none when it found none.
std::optional<project::LoadFailure> dependency_failure(const diag::Diagnostics& diagnostics);

// The failure of an export that the stop check ended.
project::LoadFailure interrupted_export();

// The graph of the request's project: loaded as the exports load it
// (core/project/plan_and_export_load.h), its schema loaded, the graph built.
// A load failure, the dependency check's errors and a stop are failures. The
// environment is the one read for the whole call; the stop check is asked
// now and then during the load, the schema's load and the build, and a yes
// in any of them ends the export with interrupted_export().
base::Outcome<ResourceGraph, project::LoadFailure> export_dependency_graph(
    const ExportRequest& request, const jinja::ProcessEnvironment& env,
    const base::StopCheck& should_stop = {});

}  // namespace zemlor::resource_graph
