/*
 * These tests check how component declarations expand into graph nodes, edges and diagnostics.
 * Each test writes a YAML template, builds it through the test helpers (`build`, `build_within`
 * with explicit `GraphBounds`, or parsing then `build_resource_graph`), and checks node kinds,
 * ids, parents and diagnostic text. An instance's id carries its component's type,
 * "yaml-components:index:<key>". A child's id appends its own type and, when parented to a
 * sibling, that sibling's type. Several templates are generated in loops to reach the recursion,
 * depth, node, text, literal-size and diagnostic-count bounds. The last tests compare the identity
 * export with the full graph's URN map.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/resource_graph/internal/build.h"
#include "core/resource_graph/bounds.h"
#include "core/resource_graph/resource_graph.h"
#include "tests/cpp/resource_graph_test_support.h"

namespace zemlor::resource_graph {
namespace {

using test::build;
using test::count_nodes;
using test::edges;
using test::messages;
using test::node;
using Strings = std::vector<std::string>;

TEST(ResourceGraphComponents, ChildrenArePlacedInTheirInstance) {
  // Only "site" is mapped to a file, yet the child `page` is checked below to carry that file too.
  ast::SourceMap files{{"site", "Zemlor.web.yaml"}};
  ResourceGraph g = build(
      "components:\n"
      "  web:\n"
      "    variables:\n      bucketId: ${bucket.id}\n      app: ${outside.id}\n"
      "    resources:\n"
      "      bucket: {type: 'aws:s3:Bucket', properties: {acl: private}}\n"
      "      page: {type: 'aws:s3:Object', properties: {bucket: '${bucketId}', other: '${app}'}}\n"
      "      policy: {type: 'aws:s3:Policy', options: {parent: '${bucket}'}}\n"
      "resources:\n"
      "  outside: {type: 'aws:s3:Bucket'}\n"
      "  site: {type: web}\n",
      "acme", &files);
  // Instances are typed by their component's key under "yaml-components:index", not by the
  // declaring resource's name.
  const std::string instance = "yaml-components:index:web";
  const GraphNode& site = node(g, "site");
  EXPECT_EQ(site.kind, NodeKind::Component);
  EXPECT_EQ(site.id, "urn:zemlor:dev::p::" + instance + "::site");
  const GraphNode& page = node(g, "site.page");
  EXPECT_EQ(page.kind, NodeKind::ComponentChild);
  // A child's id appends its own type token after a "$" to the instance's type, then the child's
  // short name.
  EXPECT_EQ(page.id, "urn:zemlor:dev::p::" + instance + "$aws:s3/object:Object::page");
  EXPECT_EQ(page.name, "page");
  EXPECT_EQ(page.component_id, site.id);
  EXPECT_EQ(page.parent_id, site.id);
  EXPECT_EQ(page.source_file, "Zemlor.web.yaml");
  const GraphNode& policy = node(g, "site.policy");
  // `policy` is parented to `bucket`, so the bucket's type sits between the instance type and the
  // policy's own type.
  EXPECT_EQ(policy.id, "urn:zemlor:dev::p::" + instance +
                           "$aws:s3/bucket:Bucket$aws:s3/policy:Policy::policy");
  // The explicit parent option takes precedence over the instance as parent, while `component_id`
  // still names the instance.
  EXPECT_EQ(policy.parent_id, node(g, "site.bucket").id);
  EXPECT_EQ(node(g, "site.bucket").literal_properties, (LiteralProperties{{"acl", "private"}}));
  // The body's variables resolve within the body only: `outside` is not one
  // of its declarations.
  EXPECT_EQ(edges(g), (Strings{
                          "site.policy parent site.bucket",
                          "site.page references site.bucket [bucket]",
                          "site contains site.policy",
                          "site contains site.bucket",
                          "site contains site.page",
                          "stack contains outside",
                          "stack contains site",
                      }));
  // The unresolved `${outside.id}` yields neither an edge nor a diagnostic.
  EXPECT_TRUE(g.diagnostics.empty());
}

TEST(ResourceGraphComponents, AliasesUseTheTemplateName) {
  ResourceGraph g = build(
      "name: shop\n"
      "components:\n  web: {resources: {b: {type: 'aws:s3:Bucket'}}}\n"
      "resources:\n  a: {type: 'shop:web'}\n  b: {type: 'shop:index:web'}\n  c: {type: 'yaml-components:web'}\n");
  // The short form "{package}:{key}" is rewritten to the canonical "{package}:index:{key}".
  EXPECT_EQ(node(g, "a").type_token, "shop:index:web");
  EXPECT_EQ(node(g, "b").kind, NodeKind::Component);
  // A "yaml-components" token without "index" is not taken as an alias and stays a plain resource.
  EXPECT_EQ(node(g, "c").kind, NodeKind::Resource);
  // Each of the two instances expands its one child `b`.
  EXPECT_EQ(count_nodes(g, "a.b") + count_nodes(g, "b.b"), 2u);
}

// "shop:index:web" is web's canonical type and, as "{package}:{key}", an
// alias of the component keyed "index:web": whichever is declared later is
// the one the type names.
TEST(ResourceGraphComponents, OfTwoComponentsSharingAnAliasTheLaterIsUsed) {
  const std::string web = "  web: {resources: {a: {type: 'x:y:A'}}}\n";
  const std::string index_web = "  'index:web': {resources: {b: {type: 'x:y:B'}}}\n";
  const std::string use = "resources:\n  x: {type: 'shop:index:web'}\n  y: {type: web}\n";
  ResourceGraph later_index = build("name: shop\ncomponents:\n" + web + index_web + use);
  // With "index:web" declared last, the alias resolves to it, and the node shows that component's
  // own canonical type.
  EXPECT_EQ(node(later_index, "x").type_token, "shop:index:index:web");
  EXPECT_EQ(count_nodes(later_index, "x.b"), 1u);
  // The bare key `web` still reaches web, since only the alias is contested.
  EXPECT_EQ(count_nodes(later_index, "y.a"), 1u);
  // Swapping the declaration order makes web the later one, so the alias now names web.
  ResourceGraph later_web = build("name: shop\ncomponents:\n" + index_web + web + use);
  EXPECT_EQ(node(later_web, "x").type_token, "shop:index:web");
  EXPECT_EQ(count_nodes(later_web, "x.a"), 1u);
}

TEST(ResourceGraphComponents, BodyWarningsComeWithEveryInstance) {
  ResourceGraph g = build(
      "components:\n"
      "  c:\n"
      "    resources:\n"
      "      ref: {type: 'zemlor:zemlor:StackReference', properties: {name: '${dyn}'}}\n"
      "      r: {type: 'x:y:R', options: {parent: '${ref.id}'}}\n"
      "resources:\n  one: {type: c}\n  two: {type: c}\n");
  const std::string stack_ref = "StackReference 'ref' has a dynamic name; cross-stack edges omitted";
  const std::string parent = "resource 'r' has a dynamic parent; its exported URN may not match the engine";
  // Each instance repeats the body's two warnings in declaration order. The children's ids include
  // no instance name, so the second instance's `r` and `ref` collide with the first's.
  EXPECT_EQ(messages(g), (Strings{stack_ref, parent, stack_ref, parent,
                                  "duplicate node id 'urn:zemlor:dev::p::yaml-components:index:c$x:y/r:R::r'",
                                  "duplicate node id 'urn:zemlor:dev::p::yaml-components:index:c$"
                                  "zemlor:zemlor:StackReference::ref'"}));
}

TEST(ResourceGraphComponents, RecursionStopsAtTheFirstRepeat) {
  ResourceGraph g = build(
      "components:\n"
      "  loop: {resources: {inner: {type: loop}, leaf: {type: 'x:y:L'}}}\n"
      "  ping: {resources: {p: {type: pong}}}\n"
      "  pong: {resources: {q: {type: ping}}}\n"
      "resources:\n  top: {type: loop}\n  mutual: {type: ping}\n");
  // The self-instance `top.inner` is kept as a node but is not expanded, so it has no `leaf`.
  EXPECT_EQ(count_nodes(g, "top.inner"), 1u);
  EXPECT_EQ(count_nodes(g, "top.leaf"), 1u);
  EXPECT_EQ(count_nodes(g, "top.inner.leaf"), 0u);
  // Mutual recursion stops one step later: ping→pong→ping keeps the repeated ping instance at
  // `mutual.p.q` without children.
  EXPECT_EQ(count_nodes(g, "mutual.p.q"), 1u);
  EXPECT_EQ(count_nodes(g, "mutual.p.q.p"), 0u);
  // One message is issued for each recursive component, not one for each repeat.
  EXPECT_EQ(messages(g), (Strings{"recursive component instantiation of 'loop'; expansion truncated",
                                  "recursive component instantiation of 'ping'; expansion truncated"}));
  EXPECT_EQ(g.diagnostics[0].detail,
            "component bodies that instantiate themselves are not expanded further");
}

TEST(ResourceGraphComponents, NestingDeeperThanTheBoundIsNotExpanded) {
  // c0 holds c1, ..., c33 holds a leaf: 34 distinct components.
  std::string yaml = "components:\n";
  // c0 through c32 each hold the next component, and c33 holds the leaf.
  const int kLevels = 34;
  for (int i = 0; i < kLevels; ++i) {
    std::string inner = i + 1 < kLevels ? "c" + std::to_string(i + 1) : "'x:y:Leaf'";
    yaml += "  c" + std::to_string(i) + ": {resources: {n: {type: " + inner + "}}}\n";
  }
  yaml += "resources:\n  top: {type: c0}\n";
  ResourceGraph g = build(yaml);
  std::string path = "top";
  // `top` is depth 1, so 32 ".n" steps reach depth 33, the c32 instance.
  for (int depth = 1; depth <= 32; ++depth) path += ".n";
  EXPECT_EQ(count_nodes(g, path), 1u);         // the 33rd nested instance exists
  EXPECT_EQ(count_nodes(g, path + ".n"), 0u);  // but is not expanded
  EXPECT_EQ(messages(g), Strings{"component nesting exceeds maximum expansion depth; expansion truncated"});
  EXPECT_EQ(g.diagnostics[0].detail, "maximum depth is 32");
}

// Twenty levels of two instances each: a million nodes, were they expanded.
std::string exponential_components(int levels) {
  std::string yaml = "components:\n";
  for (int i = 0; i < levels; ++i) {
    std::string inner = "c" + std::to_string(i + 1);
    // The deepest level points at a plain resource type, ending the chain.
    if (i + 1 == levels) inner = "'x:y:Leaf'";
    yaml += "  c" + std::to_string(i) + ": {resources: {a: {type: " + inner + "}, b: {type: " + inner +
            "}}}\n";
  }
  return yaml + "resources:\n  top: {type: c0}\n";
}

TEST(ResourceGraphComponents, ExpansionStopsAtTheNodeBudget) {
  GraphBounds bounds(/*expanded_nodes=*/1000);
  ResourceGraph g = test::build_within(bounds, exponential_components(20));
  // The node count may pass the budget by at most two.
  EXPECT_LE(g.nodes.size(), 1000u + 2u);
  // At least 900 nodes shows that expansion ran up to the budget rather than stopping early.
  EXPECT_GE(g.nodes.size(), 900u);
  // Cousin bodies share ids, so the duplicate-id messages are filtered out before comparing.
  EXPECT_EQ(test::messages_but_duplicates(g),
            Strings{"component expansion exceeds 1000 nodes; expansion truncated"});
  EXPECT_EQ(g.diagnostics[0].detail,
            "component instances past the bound are kept without their children");
  // Expansion is depth first: the first branch went all the way down.
  std::string path = "top";
  // Twenty ".a" steps from `top` reach the leaf of the first branch.
  for (int depth = 0; depth < 20; ++depth) path += ".a";
  EXPECT_EQ(count_nodes(g, path), 1u);
}

TEST(ResourceGraphComponents, ExpansionStopsAtTheTextBudget) {
  // Every child carries the same long literal; the text bound stops the
  // copies long before the node bound would.
  std::string yaml = "components:\n  c:\n    resources:\n      r: {type: 'x:y:R', properties: {v: " +
                     std::string(10000, 'v') + "}}\nresources:\n";
  for (int i = 0; i < 100; ++i) yaml += "  i" + std::to_string(i) + ": {type: c}\n";
  // Every other bound keeps its default, so only the 200000-byte text bound can bind here.
  GraphBounds bounds(kMaxExpandedNodes, kMaxReferenceSteps, kMaxEdgeAdditions,
                     /*row_text=*/200'000);
  ResourceGraph g = test::build_within(bounds, yaml);
  size_t children = 0;
  for (const GraphNode& n : g.nodes) children += n.kind == NodeKind::ComponentChild;
  // Each child copies a 10000-byte literal, so 200000 bytes fit about 20 children. Other edge and
  // component text also counts, giving the range 10 to 19.
  EXPECT_GE(children, 10u);
  EXPECT_LT(children, 20u);
  EXPECT_EQ(test::messages_but_duplicates(g),
            Strings{"resource graph exceeds 200000 bytes of edge and component text; graph truncated"});
}

TEST(ResourceGraphComponents, LiteralsBuiltFromRepeatingVariablesAreBounded) {
  // v40 would be a text of 2^40 bytes.
  std::string yaml = "components:\n  c:\n    variables:\n      v0: ab\n";
  // Each v_i doubles v_{i-1}: v0 is 2 bytes, v1 is 4, v2 is 8, v3 is 16.
  for (int i = 1; i <= 40; ++i)
    yaml += "      v" + std::to_string(i) + ": '${v" + std::to_string(i - 1) + "}${v" +
            std::to_string(i - 1) + "}'\n";
  yaml += "    resources:\n      r: {type: 'x:y:R', properties: {small: '${v3}', big: '${v40}'}}\n"
          "resources:\n  i: {type: c}\n";
  ResourceGraph g = build(yaml);
  // v3 is "ab" repeated 8 times. `big` is absent because its value passes the limit.
  EXPECT_EQ(node(g, "i.r").literal_properties, (LiteralProperties{{"small", "abababababababab"}}));
  // Only one message is issued, although the variable chain keeps doubling past the limit.
  EXPECT_EQ(messages(g), Strings{"literal values exceed 67108864 bytes; further literals omitted"});
}

// The lineage export stands on the graph's ids: the same ids as the full
// build's, and every component instance met, in the order met.
TEST(ResourceGraphComponents, IdentitiesAreTheGraphsIdsAndInstances) {
  std::string yaml =
      "name: app\n"
      "components:\n"
      "  outer: {resources: {in: {type: inner}, again: {type: outer}, leaf: {type: 'x:y:L'}}}\n"
      "  inner: {resources: {bucket: {type: 'x:y:B'}, child: {type: 'x:y:C', options: {parent: "
      "'${bucket}'}}}}\n";
  // d0 through d32 each instantiate the next, and d33 is never declared, so d32's `next` is a
  // plain resource.
  for (int i = 0; i < 33; ++i)
    yaml += "  d" + std::to_string(i) + ": {resources: {next: {type: d" + std::to_string(i + 1) + "}}}\n";
  // The top-level key "o.in" equals the logical name of o's `in` child on purpose.
  yaml += "resources:\n  o: {type: outer}\n  chain: {type: d0}\n  o.in: {type: 'x:y:B'}\n";
  ast::ParsedTemplate parsed = ast::parse_template_document(yaml);
  ASSERT_FALSE(diag::has_errors(parsed.diagnostics));
  // Only "o" is mapped to a file, so o's nested instances inherit it, while `chain` has none.
  ast::SourceMap files{{"o", "Zemlor.o.yaml"}};
  GraphExportContext context{"acme", "app", "dev", &files};
  ResourceGraph full = build_resource_graph(parsed.decl, context);
  ResourceIdentities ids = build_resource_identities(parsed.decl, context);
  EXPECT_TRUE(ids.diagnostics.empty());
  // The identity export must give exactly the URNs of the full build.
  EXPECT_EQ(ids.urns, urn_map(full));
  // "o.in" is both a top-level key and the logical name of o's child: the
  // greater id wins.
  EXPECT_EQ(ids.urns.at("o.in"), "urn:zemlor:dev::app::x:y/b:B::o.in");
  // The stack node has no entry among the URNs.
  EXPECT_EQ(ids.urns.count("stack"), 0u);

  Strings met;
  for (const ComponentInstance& i : ids.instances) {
    // Indexed by the numeric truncation value, with the empty string for an untruncated instance.
    static constexpr const char* kTruncation[] = {"", " recursive", " too deep", " bound"};
    met.push_back(std::to_string(i.depth) + " " + parsed.decl.components[i.component].key + " " +
                  i.logical_name + " " + i.source_file.value_or("-") +
                  kTruncation[static_cast<int>(i.truncation)]);
  }
  // o, o.in and o.again, plus the 33 d instances from depth 1 to 33.
  ASSERT_EQ(met.size(), 3u + 33u);
  EXPECT_EQ(met[0], "1 outer o Zemlor.o.yaml");
  EXPECT_EQ(met[1], "2 inner o.in Zemlor.o.yaml");
  // `again` instantiates outer inside outer, so it is recorded but marked recursive.
  EXPECT_EQ(met[2], "2 outer o.again Zemlor.o.yaml recursive");
  EXPECT_EQ(met[3], "1 d0 chain -");
  std::string deepest = "chain";
  for (int i = 0; i < 32; ++i) deepest += ".next";
  // chain plus 32 ".next" steps is depth 33, the first depth past the bound.
  EXPECT_EQ(met.back(), "33 d32 " + deepest + " - too deep");
}

// A component bomb meets its bounds tens of thousands of times and makes as
// many duplicate ids: each bound is announced once, the duplicates fill the
// list up to its bound, and the last diagnostic counts the rest.
TEST(ResourceGraphComponents, EachBoundOnceAndAtMostAThousandDiagnostics) {
  std::string yaml = "name: x\ncomponents:\n";
  for (int level = 0; level < 40; ++level) {
    // Forty doubling levels far exceed both the depth bound and the 20000-node bound.
    std::string inner = level < 39 ? "c" + std::to_string(level + 1) : "'x:y:Leaf'";
    yaml += "  c" + std::to_string(level) + ": {resources: {a: {type: " + inner + "}, b: {type: " +
            inner + "}}}\n";
  }
  // `loop` holds two self-instances, so the recursion bound is met twice.
  yaml += "  loop: {resources: {l: {type: loop}, m: {type: loop}}}\n"
          "resources:\n  again: {type: loop}\n  top: {type: c0}\n";
  GraphBounds bounds(/*expanded_nodes=*/20'000);
  ResourceGraph g = test::build_within(bounds, yaml);
  // The diagnostics list is full at its cap.
  ASSERT_EQ(g.diagnostics.size(), diag::kMaxDiagnostics);
  size_t depth = 0, recursion = 0, nodes = 0, duplicates = 0;
  for (const diag::Diagnostic& d : g.diagnostics) {
    if (d.message == "component nesting exceeds maximum expansion depth; expansion truncated") {
      ++depth;
      // The suffix in parentheses counts the later times the same bound was met.
      EXPECT_TRUE(d.detail.starts_with("maximum depth is 32 (")) << d.detail;
      EXPECT_TRUE(d.detail.ends_with(" more times)")) << d.detail;
    }
    if (d.message == "recursive component instantiation of 'loop'; expansion truncated") {
      ++recursion;
      // `l` and `m` each meet the recursion bound: the first is reported, and the second is the "1
      // more time".
      EXPECT_EQ(d.detail,
                "component bodies that instantiate themselves are not expanded further (1 more time)");
    }
    nodes += d.message == "component expansion exceeds 20000 nodes; expansion truncated";
    duplicates += d.message.starts_with("duplicate node id");
  }
  EXPECT_EQ(depth, 1u);
  EXPECT_EQ(recursion, 1u);
  EXPECT_EQ(nodes, 1u);
  // The cap minus the three bound messages minus the final summary line.
  EXPECT_EQ(duplicates, diag::kMaxDiagnostics - 4);
  // Every pair of siblings below the top repeats its ids.
  size_t repeated_ids = 0;
  // A duplicate shows up as two adjacent nodes with the same id.
  for (size_t i = 1; i < g.nodes.size(); ++i) repeated_ids += g.nodes[i].id == g.nodes[i - 1].id;
  // All diagnostics raised are the repeated ids plus the three bounds. The list keeps
  // kMaxDiagnostics − 1 of them before the summary, and the summary counts the rest.
  EXPECT_EQ(g.diagnostics.back().message,
            "diagnostics exceed 1000; " + std::to_string(repeated_ids + 3 - (diag::kMaxDiagnostics - 1)) +
                " further diagnostics omitted");
}

}  // namespace
}  // namespace zemlor::resource_graph
