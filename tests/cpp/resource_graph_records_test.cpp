/*
 * Checks the record-level pieces of the resource graph one at a time. These are the id and
 * stack-path builders with their precomputed sizes, the literal budget's single warning, the edge
 * accumulator's merging, ordering and cap, the stoppable sort measured against std::stable_sort,
 * and the graph of an empty template. Only the last test goes through test::build, which parses a
 * template and builds its graph under stack "dev" within default bounds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/resource_graph/ids.h"
#include "core/resource_graph/internal/edges.h"
#include "core/resource_graph/internal/sort.h"
#include "core/resource_graph/bounds.h"
#include "core/resource_graph/resource_graph.h"
#include "tests/cpp/resource_graph_test_support.h"

namespace zemlor::resource_graph {
namespace {

using test::build;

// Each builder joins its parts with fixed separators, and the resource type token is kept as
// given, '$' and slashes included. Only an empty organization is replaced by the placeholder
// "organization".
TEST(ResourceGraphIds, Forms) {
  EXPECT_EQ(stack_node_id("dev", "app"), "urn:zemlor:dev::app::zemlor:zemlor:Stack::app-dev");
  EXPECT_EQ(resource_id("dev", "app", "aws:s3/bucket:Bucket$aws:s3/object:Object", "logs"),
            "urn:zemlor:dev::app::aws:s3/bucket:Bucket$aws:s3/object:Object::logs");
  EXPECT_EQ(stack_output_id("acme", "app", "dev", "url"), "stackoutput::acme/app/dev::url");
  EXPECT_EQ(consumed_output_id("acme/net/prod", "vpcId"), "stackoutput::acme/net/prod::vpcId");
  EXPECT_EQ(child_logical_name("web.site", "bucket"), "web.site.bucket");
  EXPECT_EQ(organization_or_placeholder(""), "organization");
  EXPECT_EQ(organization_or_placeholder("acme"), "acme");
}

TEST(ResourceGraphIds, StackPathsByTheirSlashes) {
  struct Case {
    const char* name;
    const char* path;
  };
  // The count of slashes in the name chooses the prefix. None gets "O/P/", one gets "O/", and two
  // leave the name as it is. Three or more are treated like none, so "a/b/c/d" becomes
  // "O/P/a/b/c/d"; the empty name and "/" follow the same counts.
  const Case cases[] = {
      {"prod", "O/P/prod"},
      {"net/prod", "O/net/prod"},
      {"other/net/prod", "other/net/prod"},
      {"a/b/c/d", "O/P/a/b/c/d"},
      {"", "O/P/"},
      {"/", "O//"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalise_stack_path(c.name, "O", "P"), c.path) << c.name;
    // The size function must agree with the built path in every case, the empty and lone-slash
    // names included.
    EXPECT_EQ(normalised_stack_path_size(c.name, "O", "P"), std::string_view(c.path).size()) << c.name;
  }
}

// The ids that repeat a long text are sized before they are made: the size
// is the made id's.
TEST(ResourceGraphIds, SizesAreTheMadeIds) {
  EXPECT_EQ(stack_node_id_size("dev", "app"), stack_node_id("dev", "app").size());
  EXPECT_EQ(stack_output_id_size("acme", "app", "dev", "url"),
            stack_output_id("acme", "app", "dev", "url").size());
  EXPECT_EQ(consumed_output_id_size("acme/net/prod", "vpcId"),
            consumed_output_id("acme/net/prod", "vpcId").size());
}

// The literal bound warns once, only after a literal was refused, and says
// what its export left out.
TEST(ResourceGraphBounds, LiteralBoundWarnsOnceAfterARefusal) {
  LiteralBound literals(8, "the rows");
  diag::Diagnostics list;
  // Spending the whole 8-byte budget is allowed and leaves nothing to note. Only the refused ninth
  // byte makes note add its warning, and the repeated note adds no second one.
  EXPECT_TRUE(literals.budget.spend(8));
  literals.note(list);
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(literals.budget.spend(1));
  literals.note(list);
  literals.note(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].message, "literal values exceed 8 bytes; further literals omitted");
  EXPECT_EQ(list[0].detail, "values built from variables that repeat each other are left out of the rows");
}

TEST(ResourceGraphEdges, AccumulatorMergesPathsAndOrdersKeys) {
  EdgeAccumulator edges;
  // Edges with the same source, target and relationship merge into one: the path "a" given twice
  // is kept once, std::nullopt adds no path, and an empty path is kept as ''.
  edges.add("r", "b", EdgeRelationship::References, "b");
  edges.add("r", "b", EdgeRelationship::References, "a");
  edges.add("r", "b", EdgeRelationship::References, "a");
  edges.add("r", "b", EdgeRelationship::References, std::nullopt);
  edges.add("r", "b", EdgeRelationship::DependsOn, std::nullopt);
  edges.add("r", "ab", EdgeRelationship::Contains, std::nullopt);
  edges.add("r", "a", EdgeRelationship::Contains, std::nullopt);
  edges.add("q", "z", EdgeRelationship::ConsumesStackOutput, "");
  EdgeAccumulator::Rows rows = std::move(edges).rows();
  std::vector<std::string> seen;
  for (const GraphEdge& e : rows.edges) {
    std::string text = rows.ids[e.source] + ">" + rows.ids[e.target] + " " +
                       std::string(key_text(e.relationship));
    for (const std::string& p : e.property_paths) text += " '" + p + "'";
    seen.push_back(text);
  }
  // Rows are ordered by source, then by target text ("a" before "ab" before "b"), then with
  // References ahead of DependsOn, and each edge's paths are sorted.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "q>z consumes_stack_output ''",
                      "r>a contains",
                      "r>ab contains",
                      "r>b references 'a' 'b'",
                      "r>b depends_on",
                  }));
}

TEST(ResourceGraphEdges, AccumulatorStopsAtItsBounds) {
  diag::Diagnostics diags;
  // A cap of 3 edge additions over five distinct edges keeps the first three and adds exactly one
  // warning, not an error.
  GraphBounds bounds(kMaxExpandedNodes, kMaxReferenceSteps, /*edge_additions=*/3);
  EdgeAccumulator edges(bounds, diags);
  for (const char* target : {"a", "b", "c", "d", "e"})
    edges.add("r", target, EdgeRelationship::References, std::nullopt);
  EXPECT_EQ(std::move(edges).rows().edges.size(), 3u);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].message, "resource graph exceeds 3 edge additions; further edges omitted");
  EXPECT_FALSE(diags[0].is_error());
}

// The sort in runs and merges is std::stable_sort's order, for lengths
// around a run and a few merge levels; a stop check that says yes ends it.
TEST(ResourceGraphSort, StoppableSortIsAStableSort) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{4095}, size_t{4097}, size_t{20000}}) {
    std::vector<std::pair<uint32_t, uint32_t>> items(n);  // (key, place): keys repeat
    // Keys (i * 7919) % 97 repeat across 97 values (i = 1 gives 62), and the second field keeps
    // the original place so any unstable reordering shows; 4095 and 4097 sit on either side of
    // 4096.
    for (uint32_t i = 0; i < n; ++i) items[i] = {(i * 7919u) % 97u, i};
    auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::vector<std::pair<uint32_t, uint32_t>> expected = items;
    std::stable_sort(expected.begin(), expected.end(), by_key);
    GraphBounds bounds;
    base::StopCheck never = [] { return false; };
    // A stop check that never answers yes must leave the result identical to std::stable_sort's.
    bounds.stop.emplace(never);
    stoppable_sort(items, by_key, &bounds);
    EXPECT_EQ(items, expected) << n;
  }
  std::vector<uint32_t> many(100'000);
  for (uint32_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint32_t>(many.size()) - i;
  size_t asked = 0;
  // This check answers yes on its first call and counts its calls. The sort of the descending
  // 100000 items is therefore seen to ask once, mark the bounds stopped and leave the items
  // unsorted.
  base::StopCheck yes = [&] { return ++asked > 0; };
  GraphBounds bounds;
  bounds.stop.emplace(yes);
  stoppable_sort(many, std::less<>(), &bounds);
  EXPECT_EQ(asked, 1u);
  EXPECT_TRUE(bounds.stopped());
  EXPECT_FALSE(std::is_sorted(many.begin(), many.end()));
}

TEST(ResourceGraphBuild, EmptyTemplateIsTheStackNodeAlone) {
  // The empty organization passed here is why the graph's organization is the placeholder. With no
  // resources, the stack node, named from project "app" and stack "dev", is the only node.
  ResourceGraph g = build("name: app\n", "");
  ASSERT_EQ(g.nodes.size(), 1u);
  EXPECT_TRUE(g.edges.empty());
  EXPECT_TRUE(g.diagnostics.empty());
  EXPECT_EQ(g.organization, "organization");
  EXPECT_EQ(g.schema_version, 1u);
  const GraphNode& stack = g.nodes[0];
  EXPECT_EQ(stack.id, "urn:zemlor:dev::app::zemlor:zemlor:Stack::app-dev");
  EXPECT_EQ(stack.kind, NodeKind::Stack);
  EXPECT_EQ(stack.logical_name, "stack");
  EXPECT_EQ(stack.name, "app-dev");
  EXPECT_EQ(stack.type_token, "zemlor:zemlor:Stack");
  EXPECT_EQ(stack.package, "zemlor");
  EXPECT_TRUE(stack.literal_properties.empty());
}

}  // namespace
}  // namespace zemlor::resource_graph
