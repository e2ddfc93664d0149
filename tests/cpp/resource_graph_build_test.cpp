/*
 * Tests how resource graphs are built from parsed templates, mostly through test::build. They
 * check which kind, type token, package and id each declaration's node gets, and which edges join
 * them. The expected ids show two forms, urn:zemlor:<stack>::<project>::<type chain>::<name> for
 * resources and stackoutput::<organization>/<project>/<stack>::<name> for outputs, with dev, p and
 * acme as build's defaults, so most cases read as worked examples of that format. Further cases
 * cover schema aliases and components, StackReference paths, static and dynamic parents, and
 * bounded parent chains. Others cover literal property flattening, duplicate ids, dependency
 * errors and the text bound that truncates the graph.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/resource_graph/internal/build.h"
#include "core/resource_graph/resource_graph.h"
#include "core/schema/store.h"
#include "tests/cpp/resource_graph_test_support.h"

namespace zemlor::resource_graph {
namespace {

using test::build;
using test::edges;
using test::messages;
using test::node;
using test::resource_edges;
using Strings = std::vector<std::string>;

TEST(ResourceGraphBuild, KindsAndTypeTokens) {
  // Declarations covering each way a type is written here: short and module forms, stack
  // references, three ways to name a local component, providers with and without get, a read
  // resource and one with no type.
  ResourceGraph g = build(
      "components:\n  web: {resources: {}}\n"
      "resources:\n"
      "  plain: {type: 'aws:s3:Bucket'}\n"
      "  module: {type: 'aws:s3/bucket:Bucket'}\n"
      "  ref: {type: 'zemlor:zemlor:StackReference'}\n"
      "  notRef: {type: 'zemlor:StackReference'}\n"
      "  byKey: {type: web}\n"
      "  byShort: {type: 'yaml-components:web'}\n"
      "  byIndex: {type: 'yaml-components:index:web'}\n"
      "  provider: {type: 'zemlor:providers:aws'}\n"
      "  readProvider: {type: 'zemlor:providers:aws', get: {id: x}}\n"
      "  read: {type: 'aws:s3:Bucket', get: {id: x}}\n"
      "  untyped: {}\n");
  struct Case {
    const char* name;
    NodeKind kind;
    const char* token;
    std::optional<std::string> package;
  };
  const Case cases[] = {
      {"plain", NodeKind::Resource, "aws:s3/bucket:Bucket", "aws"},
      {"module", NodeKind::Resource, "aws:s3/bucket:Bucket", "aws"},
      {"ref", NodeKind::StackReference, "zemlor:zemlor:StackReference", "zemlor"},
      {"notRef", NodeKind::Resource, "zemlor:StackReference", "zemlor"},
      {"byKey", NodeKind::Component, "yaml-components:index:web", "yaml-components"},
      {"byShort", NodeKind::Component, "yaml-components:index:web", "yaml-components"},
      {"byIndex", NodeKind::Component, "yaml-components:index:web", "yaml-components"},
      {"provider", NodeKind::Provider, "zemlor:providers:aws", "zemlor"},
      {"readProvider", NodeKind::Provider, "zemlor:providers:aws", "zemlor"},
      {"read", NodeKind::External, "aws:s3/bucket:Bucket", "aws"},
      {"untyped", NodeKind::Resource, "", std::nullopt},
  };
  for (const Case& c : cases) {
    const GraphNode& n = node(g, c.name);
    // key_text turns the kinds into text so a mismatch prints readable names.
    EXPECT_EQ(key_text(n.kind), key_text(c.kind)) << c.name;
    EXPECT_EQ(n.type_token, c.token) << c.name;
    EXPECT_EQ(n.package, c.package) << c.name;
    // Every id, the untyped one included, is built from the expected token and the logical name;
    // an empty token leaves nothing between its separators.
    EXPECT_EQ(n.id, "urn:zemlor:dev::p::" + std::string(c.token) + "::" + c.name);
  }
}

TEST(ResourceGraphBuild, SchemaResolvesTypesAndMarksComponents) {
  // Positional resource records: properties, inputs, outputs, secrets, secret
  // inputs, aliases, property types, is_component, required, input types.
  schema::LoadOutcome store = schema::decode_schema_store(R"({"packages": {"aws": {
      "name": "aws", "version": "1", "functions": {}, "resources": {
        "aws:s3/bucket:Bucket": [[], [], [], [], [], ["aws:s3/legacyBucket:LegacyBucket"], {}, false, [], {}],
        "aws:cdk/site:Site": [[], [], [], [], [], [], {}, true, [], {}]}}}})");
  ASSERT_TRUE(store.ok()) << store.error;
  const std::string yaml =
      "resources:\n"
      "  old: {type: 'aws:s3:LegacyBucket'}\n"
      "  site: {type: 'aws:cdk:Site'}\n"
      "  readSite: {type: 'aws:cdk:Site', get: {id: x}}\n"
      "  child: {type: 'aws:s3:Object', options: {parent: '${old}'}}\n";
  struct Case {
    const char* name;
    NodeKind with_schema;
    const char* token_with_schema;
    NodeKind without;
    const char* token_without;
  };
  const Case cases[] = {
      {"old", NodeKind::Resource, "aws:s3/bucket:Bucket", NodeKind::Resource,
       "aws:s3/legacyBucket:LegacyBucket"},
      {"site", NodeKind::Component, "aws:cdk/site:Site", NodeKind::Resource, "aws:cdk/site:Site"},
      {"readSite", NodeKind::External, "aws:cdk/site:Site", NodeKind::External, "aws:cdk/site:Site"},
      {"child", NodeKind::Resource, "aws:s3/object:Object", NodeKind::Resource, "aws:s3/object:Object"},
  };
  // The schema store is the fourth argument, after organization acme and no source map.
  ResourceGraph with = build(yaml, "acme", nullptr, &*store.value);
  ResourceGraph without = build(yaml);
  for (const Case& c : cases) {
    // With the schema, old resolves through the alias to the Bucket token and site becomes a
    // Component; get keeps readSite External, and the unknown Object falls back to the expanded
    // short form either way.
    EXPECT_EQ(key_text(node(with, c.name).kind), key_text(c.with_schema)) << c.name;
    EXPECT_EQ(node(with, c.name).type_token, c.token_with_schema) << c.name;
    EXPECT_EQ(key_text(node(without, c.name).kind), key_text(c.without)) << c.name;
    EXPECT_EQ(node(without, c.name).type_token, c.token_without) << c.name;
  }
  // The resolved token is the one of the ids, parent chains included.
  EXPECT_EQ(node(with, "child").id,
            "urn:zemlor:dev::p::aws:s3/bucket:Bucket$aws:s3/object:Object::child");
}

TEST(ResourceGraphBuild, EngineNamesAndSourceFiles) {
  // Only b and url are mapped; c is left out to show the absent case.
  ast::SourceMap files{{"b", "Zemlor.yaml"}, {"url", "Zemlor.out.yaml"}};
  ResourceGraph g = build(
      "name: app\n"
      "resources:\n  b: {type: 'aws:s3:Bucket', name: logs-bucket}\n  c: {type: 'aws:s3:Bucket'}\n"
      "outputs:\n  url: ${b.url}\n",
      "acme", &files);
  EXPECT_EQ(node(g, "b").name, "logs-bucket");
  // The explicit name replaces the logical name at the end of the id.
  EXPECT_EQ(node(g, "b").id, "urn:zemlor:dev::app::aws:s3/bucket:Bucket::logs-bucket");
  EXPECT_EQ(node(g, "b").source_file, "Zemlor.yaml");
  EXPECT_EQ(node(g, "c").source_file, std::nullopt);
  // The output's id uses the organization acme, the project name app and the stack dev.
  EXPECT_EQ(node(g, "url").id, "stackoutput::acme/app/dev::url");
  EXPECT_EQ(node(g, "url").source_file, "Zemlor.out.yaml");
  // The stack node is named project, dash, stack.
  EXPECT_EQ(node(g, "stack").name, "app-dev");
}

TEST(ResourceGraphBuild, StackReferencePaths) {
  struct Case {
    const char* declaration;
    const char* consumed;  // the id the reference to outputs.vpc adds, "" for none
  };
  const Case cases[] = {
      {"{type: 'zemlor:zemlor:StackReference', properties: {name: prod}}", "acme/app/prod"},
      {"{type: 'zemlor:zemlor:StackReference', properties: {name: net/prod}}", "acme/net/prod"},
      {"{type: 'zemlor:zemlor:StackReference', properties: {name: o/net/prod}}", "o/net/prod"},
      {"{type: 'zemlor:zemlor:StackReference', properties: {name: a/b/c/d}}", "acme/app/a/b/c/d"},
      {"{type: 'zemlor:zemlor:StackReference', properties: {name: '${stackName}'}}", "acme/app/net-dev"},
      {"{type: 'zemlor:zemlor:StackReference', name: o/net/prod}", "o/net/prod"},
      {"{type: 'zemlor:zemlor:StackReference'}", "acme/app/ref"},
      {"{type: 'zemlor:zemlor:StackReference', properties: {name: '${region}'}}", ""},
  };
  // One segment is prefixed with organization and project, two with the organization, three stand
  // as written, four or more are prefixed whole. A literal variable resolves to its text net-dev,
  // a top-level name works like properties.name, no name gives the logical name ref, and a config
  // value gives no consumes edge but a warning.
  for (const Case& c : cases) {
    std::string yaml = std::string("name: app\nconfig:\n  region: eu\nvariables:\n  stackName: net-dev\n") +
                       "resources:\n  ref: " + c.declaration + "\n" +
                       "  user: {type: 'aws:s3:Bucket', properties: {vpc: '${ref.outputs.vpc}'}}\n";
    ResourceGraph g = build(yaml);
    Strings expected{"user references ref [vpc]"};
    // The consumes edge, when made, comes before the references edge.
    if (*c.consumed)
      expected.insert(expected.begin(), "user consumes_stack_output stackoutput::" +
                                            std::string(c.consumed) + "::vpc [vpc]");
    EXPECT_EQ(resource_edges(g), expected) << c.declaration;
    if (!*c.consumed) {
      EXPECT_EQ(messages(g),
                Strings{"StackReference 'ref' has a dynamic name; cross-stack edges omitted"});
    }
  }
}

TEST(ResourceGraphBuild, OrganizationWarning) {
  struct Case {
    const char* yaml;
    bool warns;
  };
  const Case cases[] = {
      {"resources:\n  b: {type: 'aws:s3:Bucket'}\n", false},
      {"outputs:\n  o: 1\n", true},
      {"resources:\n  r: {type: 'zemlor:zemlor:StackReference'}\n", true},
      {"components:\n  c:\n    resources:\n      r: {type: 'zemlor:zemlor:StackReference'}\n"
       "resources:\n  i: {type: c}\n",
       false},
  };
  for (const Case& c : cases) {
    ResourceGraph g = build(c.yaml, "");
    // An empty organization is replaced by the placeholder text organization in every case,
    // warning or not.
    EXPECT_EQ(g.organization, "organization");
    EXPECT_EQ(messages(g) == Strings{"organization not set; cross-stack ids use placeholder 'organization'"},
              c.warns)
        << c.yaml;
    // With an organization given, none of the cases has any diagnostic.
    EXPECT_EQ(build(c.yaml, "acme").diagnostics.size(), 0u) << c.yaml;
  }
  ResourceGraph g = build("outputs:\n  o: 1\n", "");
  // The placeholder appears in the output's id.
  EXPECT_EQ(node(g, "o").id, "stackoutput::organization/p/dev::o");
  EXPECT_EQ(g.diagnostics.at(0).detail,
            "pass the Zemlor organization so stackoutput:: ids match across stacks");
}

TEST(ResourceGraphBuild, StaticParents) {
  ResourceGraph g = build(
      "resources:\n"
      "  vpc: {type: 'aws:ec2:Vpc'}\n"
      "  subnet: {type: 'aws:ec2:Subnet', options: {parent: '${vpc}'}}\n"
      "  nic: {type: 'aws:ec2:Nic', options: {parent: '${subnet}'}}\n");
  // Each parent's token joins the chain with a dollar sign, outermost first.
  EXPECT_EQ(node(g, "nic").id,
            "urn:zemlor:dev::p::aws:ec2/vpc:Vpc$aws:ec2/subnet:Subnet$aws:ec2/nic:Nic::nic");
  EXPECT_EQ(node(g, "nic").parent_id, node(g, "subnet").id);
  EXPECT_EQ(node(g, "vpc").parent_id, std::nullopt);
  // Parents are linked by parent edges, and only the root vpc is contained by the stack.
  EXPECT_EQ(edges(g), (Strings{"nic parent subnet", "subnet parent vpc", "stack contains vpc"}));
  EXPECT_TRUE(g.diagnostics.empty());
}

TEST(ResourceGraphBuild, DynamicParentsWarnAndStayInTheStack) {
  // A property of vpc, a variable holding vpc, an index into vpc and a config value: none names a
  // resource directly.
  for (const char* parent : {"'${vpc.id}'", "'${holder}'", "'${vpc[\"id\"]}'", "'${nothing}'"}) {
    std::string yaml = std::string("config:\n  nothing: x\nvariables:\n  holder: ${vpc}\n") +
                       "resources:\n  vpc: {type: 'aws:ec2:Vpc'}\n" +
                       "  subnet: {type: 'aws:ec2:Subnet', options: {parent: " + parent + "}}\n";
    ResourceGraph g = build(yaml);
    // A dynamic parent leaves the id without a chain.
    EXPECT_EQ(node(g, "subnet").id, "urn:zemlor:dev::p::aws:ec2/subnet:Subnet::subnet") << parent;
    EXPECT_EQ(node(g, "subnet").parent_id, std::nullopt);
    EXPECT_EQ(messages(g), Strings{"resource 'subnet' has a dynamic parent; its exported URN may "
                                   "not match the engine"});
    Strings all = edges(g);
    // The subnet is still contained by the stack.
    EXPECT_NE(std::find(all.begin(), all.end(), "stack contains subnet"), all.end()) << parent;
  }
}

TEST(ResourceGraphBuild, ParentCyclesUseTheBareTokenWhereTheyClose) {
  // The dependency check refuses cycles at the top level; component bodies
  // are not part of it.
  ResourceGraph g = build(
      "components:\n"
      "  c:\n"
      "    resources:\n"
      "      a: {type: 'x:y:A', options: {parent: '${b}'}}\n"
      "      b: {type: 'x:y:B', options: {parent: '${a}'}}\n"
      "      self: {type: 'x:y:S', options: {parent: '${self}'}}\n"
      "resources:\n  i: {type: c}\n");
  const std::string prefix = "urn:zemlor:dev::p::yaml-components:index:c$";
  // a's chain reaches a again through b, which then reads a's bare token.
  EXPECT_EQ(node(g, "i.b").id, prefix + "x:y/a:A$x:y/b:B::b");
  EXPECT_EQ(node(g, "i.a").id, prefix + "x:y/a:A$x:y/b:B$x:y/a:A::a");
  // self is its own parent, so its bare token comes once as its parent and once as itself.
  EXPECT_EQ(node(g, "i.self").id, prefix + "x:y/s:S$x:y/s:S::self");
  // parent_id follows the declared parent even inside the cycle.
  EXPECT_EQ(node(g, "i.a").parent_id, node(g, "i.b").id);
}

TEST(ResourceGraphBuild, LongParentChainsAreWalkedAndBounded) {
  // r0 has no parent; each later resource has the one before it as parent, 2000 resources in all.
  std::string yaml = "resources:\n  r0: {type: 'x:y:T'}\n";
  const int kChain = 2000;
  for (int i = 1; i < kChain; ++i)
    yaml += "  r" + std::to_string(i) + ": {type: 'x:y:T', options: {parent: '${r" +
            std::to_string(i - 1) + "}'}}\n";
  ResourceGraph g = build(yaml);
  size_t longest = 0;
  // Takes the longest id, so the bound is checked for every node.
  for (const GraphNode& n : g.nodes) longest = std::max(longest, n.id.size());
  EXPECT_LT(longest, 4096u + 64u);
  // "x:y/t:T" and "$" take 8 bytes a level: the 512th parent is where the
  // chain is cut, and it starts again from there, to be cut twice more. The
  // bound is announced once, with the count of the other cuts.
  ASSERT_EQ(g.diagnostics.size(), 1u);
  EXPECT_EQ(g.diagnostics[0].message,
            "resource 'r512' has a type chain longer than 4096 bytes; its exported URN may not match "
            "the engine");
  EXPECT_TRUE(g.diagnostics[0].detail.ends_with("past the bound (2 more times)"))
      << g.diagnostics[0].detail;
  // At the cut the id holds only r512's own token, as if it had no parent.
  EXPECT_EQ(node(g, "r512").id, "urn:zemlor:dev::p::x:y/t:T::r512");
}

TEST(ResourceGraphBuild, LiteralPropertiesFlattenedAndSorted) {
  ResourceGraph g = build(
      "config:\n  region: eu\n"
      "variables:\n  env: prod\n"
      "resources:\n"
      "  b:\n"
      "    type: aws:s3:Bucket\n"
      "    properties:\n"
      "      tags: {owners: [a, '${other.id}', b], env: '${env}', where: '${region}'}\n"
      "      size: 2.5\n"
      "      'x.y': {z: true}\n"
      "      x: {y.z: false}\n"
      "  other: {type: 'aws:s3:Bucket', properties: '${env}'}\n");
  // Of the two values for "x.y.z" the first in byte order stays.
  LiteralProperties expected{{"size", "2.5"},        {"tags.env", "prod"},  {"tags.owners.0", "a"},
                             {"tags.owners.2", "b"}, {"x.y.z", "false"}};
  // Nested keys join with dots and list positions become numbers; owners.1 and tags.where are
  // missing because a reference to a resource or to a config value gives no literal, while the
  // variable env gives prod.
  EXPECT_EQ(node(g, "b").literal_properties, expected);
  // A properties value that is a whole reference gives no literals at all.
  EXPECT_TRUE(node(g, "other").literal_properties.empty());
}

TEST(ResourceGraphBuild, OutputsExportWhatTheyReferTo) {
  ResourceGraph g = build(
      "variables:\n  both: '${a.id}-${b.id}'\n"
      "resources:\n"
      "  a: {type: 'aws:s3:Bucket'}\n"
      "  b: {type: 'aws:s3:Bucket'}\n"
      "  net: {type: 'zemlor:zemlor:StackReference', properties: {name: net/prod}}\n"
      "outputs:\n  ids: ${both}\n  vpc: ${net.outputs.vpcId}\n  fixed: 1\n");
  Strings all = edges(g);
  // The outputs' edges come first in the edge list; only those four are compared.
  Strings outputs(all.begin(), all.begin() + 4);
  // ids reaches a and b through the variable both; vpc consumes the referenced stack's output and
  // exports net; fixed has no edge.
  EXPECT_EQ(outputs, (Strings{"ids exports a [ids]", "ids exports b [ids]",
                              "vpc consumes_stack_output stackoutput::acme/net/prod::vpcId [vpc]",
                              "vpc exports net [vpc]"}));
  EXPECT_EQ(node(g, "fixed").kind, NodeKind::Output);
}

TEST(ResourceGraphBuild, DuplicateIdsKeepBothRowsAndWarnLast) {
  ResourceGraph g = build(
      "resources:\n"
      "  a: {type: 'aws:s3:Bucket', name: same, options: {parent: '${x.id}'}}\n"
      "  b: {type: 'aws:s3:Bucket', name: same}\n"
      "  x: {type: 'aws:s3:Bucket'}\n");
  // Both rows stay in the graph despite the shared id.
  EXPECT_EQ(test::count_nodes(g, "a") + test::count_nodes(g, "b"), 2u);
  // Equal ids keep the order they were made in.
  auto a = std::find_if(g.nodes.begin(), g.nodes.end(), [](auto& n) { return n.logical_name == "a"; });
  EXPECT_EQ(std::next(a)->logical_name, "b");
  // The duplicate warning comes after the parent warning.
  EXPECT_EQ(messages(g),
            (Strings{"resource 'a' has a dynamic parent; its exported URN may not match the engine",
                     "duplicate node id 'urn:zemlor:dev::p::aws:s3/bucket:Bucket::same'"}));
}

TEST(ResourceGraphBuild, DependencyErrorsLeaveTheGraphEmpty) {
  // An undefined reference is a dependency error.
  ResourceGraph g = build("resources:\n  a: {type: 'x:y:Z', properties: {v: '${nowhere}'}}\n", "");
  EXPECT_TRUE(g.nodes.empty());
  EXPECT_TRUE(g.edges.empty());
  // The organization is filled with the placeholder even when the build stops, yet only the error
  // is reported.
  EXPECT_EQ(g.organization, "organization");
  ASSERT_EQ(g.diagnostics.size(), 1u);
  EXPECT_TRUE(g.diagnostics[0].is_error());
}

// Every id repeats the stack and project texts: a long stack name times many
// resources is text the template does not hold, and counts against the
// rows' bound. Past it the top-level resources are left out whole, with the
// bound's one warning; so are the stack node and the outputs once even they
// do not fit.
TEST(ResourceGraphBuild, IdsRepeatingTheStackCountAgainstTheTextBound) {
  std::string yaml = "resources:\n";
  for (int i = 0; i < 100; ++i) yaml += "  r" + std::to_string(i) + ": {type: 'x:y:T'}\n";
  yaml += "outputs:\n  o: ${r0.id}\n";
  // Parsed once and reused by every case.
  ast::ParsedTemplate parsed = ast::parse_template_document(yaml);
  const std::string warning = "resource graph exceeds 300000 bytes of edge and component text; graph truncated";
  struct Case {
    size_t stack_bytes;
    size_t nodes;  // stack, resources, output
  };
  // With a 10-byte stack all 102 nodes fit. With 5000 bytes the 100 resource ids alone repeat
  // 500,000 bytes of stack text, past the 300,000 bound, so only the stack node is kept; with
  // 100,000 bytes nothing is.
  for (const Case& c : {Case{10, 102}, Case{5000, 1}, Case{100'000, 0}}) {
    std::string stack(c.stack_bytes, 's');
    GraphExportContext context{"acme", "p", stack};
    // The last argument is the text bound in bytes; the others are the kMax constants.
    GraphBounds bounds(kMaxExpandedNodes, kMaxReferenceSteps, kMaxEdgeAdditions, 300'000);
    ResourceGraph g = build_resource_graph(parsed.decl, context, bounds);
    EXPECT_EQ(g.nodes.size(), c.nodes) << c.stack_bytes;
    EXPECT_EQ(messages(g), c.nodes == 102 ? Strings{} : Strings{warning}) << c.stack_bytes;

    GraphBounds id_bounds(kMaxExpandedNodes, kMaxReferenceSteps, kMaxEdgeAdditions, 300'000);
    // The identities follow the same bound: all 100 urns, or none once it is reached, and the
    // counted bytes never pass it.
    ResourceIdentities ids = build_resource_identities(parsed.decl, context, id_bounds);
    EXPECT_EQ(ids.text_bound_reached, c.nodes != 102) << c.stack_bytes;
    EXPECT_EQ(ids.urns.size(), c.nodes == 102 ? 100u : 0u) << c.stack_bytes;
    EXPECT_LE(ids.text_bytes, 300'000u);
  }
}

// A stack output's id repeats the organization, and so do a StackReference's
// stack path and the ids of the outputs read through it; a component's type
// repeats the template's name. Each counts against the text bound before it
// is made, so a long organization or name times many declarations ends the
// build at the bound, with its one warning, rather than making texts the
// bound then refuses (or, held by the classification, never counts).
TEST(ResourceGraphBuild, TextsRepeatingALongOrganizationOrNameCountAgainstTheTextBound) {
  std::string outputs = "resources:\n  r: {type: 'x:y:T'}\noutputs:\n";
  std::string references = "resources:\n";
  std::string reads =
      "resources:\n  s: {type: 'zemlor:zemlor:StackReference', properties: {name: st}}\n"
      "  r:\n    type: 'x:y:T'\n    properties:\n";
  // A 50,000-byte template name, repeated in each instance's component type.
  std::string instances = "name: " + std::string(50'000, 'n') + "\ncomponents:\n  c: {}\nresources:\n";
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    outputs += "  o" + n + ": ${r.id}\n";
    references += "  s" + n + ": {type: 'zemlor:zemlor:StackReference'}\n";
    // Each read adds an output id through the StackReference s, repeating its stack path.
    reads += "      p" + n + ": ${s.outputs.k" + n + "}\n";
    instances += "  i" + n + ": {type: c}\n";
  }
  // The organization alone is a third of the 300,000-byte bound.
  const std::string organization(100'000, 'o');
  struct Case {
    const char* what;
    const std::string& yaml;
    size_t nodes;  // what fits: the stack node, then the top-level resources whole, then outputs
    size_t edges;
  };
  const Case cases[] = {
      {"outputs", outputs, 3, 1},  // the stack node, r and the first output, without its edge
      {"stack paths", references, 1, 0},
      {"consumed output ids", reads, 1, 0},
      {"component types", instances, 1, 0},
  };
  for (const Case& c : cases) {
    ast::ParsedTemplate parsed = ast::parse_template_document(c.yaml);
    // The project is the template's name when it has one, so the instances case repeats the
    // 50,000-byte name.
    std::string project = parsed.decl.name.value_or("p");
    GraphExportContext context{organization, project, "dev"};
    GraphBounds bounds(kMaxExpandedNodes, kMaxReferenceSteps, kMaxEdgeAdditions, 300'000);
    ResourceGraph g = build_resource_graph(parsed.decl, context, bounds);
    EXPECT_EQ(g.nodes.size(), c.nodes) << c.what;
    // The edge counts show that a truncated build also leaves out edges, even that of an output it
    // kept.
    EXPECT_EQ(g.edges.size(), c.edges) << c.what;
    EXPECT_EQ(messages(g),
              Strings{"resource graph exceeds 300000 bytes of edge and component text; graph truncated"})
        << c.what;
  }
}

}  // namespace
}  // namespace zemlor::resource_graph
