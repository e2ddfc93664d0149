#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/resource_graph/edges.h"
#include "core/resource_graph/ids.h"
#include "core/resource_graph/resource_graph.h"
#include "tests/cpp/resource_graph_test_support.h"

namespace zemlor::resource_graph {
namespace {

using test::build;

TEST(ResourceGraphIds, Forms) {
  EXPECT_EQ(stack_node_id("dev", "app"), "urn:zemlor:dev::app::zemlor:zemlor:Stack::app-dev");
  EXPECT_EQ(resource_id("dev", "app", "aws:s3/bucket:Bucket$aws:s3/object:Object", "logs"),
            "urn:zemlor:dev::app::aws:s3/bucket:Bucket$aws:s3/object:Object::logs");
  EXPECT_EQ(stack_output_id("acme", "app", "dev", "url"), "stackoutput::acme/app/dev::url");
  EXPECT_EQ(consumed_output_id("acme/net/prod", "vpcId"), "stackoutput::acme/net/prod::vpcId");
  EXPECT_EQ(organization_or_placeholder(""), "organization");
  EXPECT_EQ(organization_or_placeholder("acme"), "acme");
}

TEST(ResourceGraphIds, StackPathsByTheirSlashes) {
  struct Case {
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"prod", "O/P/prod"},
      {"net/prod", "O/net/prod"},
      {"other/net/prod", "other/net/prod"},
      {"a/b/c/d", "O/P/a/b/c/d"},
      {"", "O/P/"},
      {"/", "O//"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalise_stack_path(c.name, "O", "P"), c.path) << c.name;
}

TEST(ResourceGraphEdges, AccumulatorMergesPathsAndOrdersKeys) {
  EdgeAccumulator edges;
  edges.add("r", "b", EdgeRelationship::References, "b");
  edges.add("r", "b", EdgeRelationship::References, "a");
  edges.add("r", "b", EdgeRelationship::References, "a");
  edges.add("r", "b", EdgeRelationship::References, std::nullopt);
  edges.add("r", "b", EdgeRelationship::DependsOn, std::nullopt);
  edges.add("r", "ab", EdgeRelationship::Contains, std::nullopt);
  edges.add("r", "a", EdgeRelationship::Contains, std::nullopt);
  edges.add("q", "z", EdgeRelationship::ConsumesStackOutput, "");
  std::vector<GraphEdge> rows = std::move(edges).rows();
  std::vector<std::string> seen;
  for (const GraphEdge& e : rows) {
    std::string text = e.source_id + ">" + e.target_id + " " + std::string(key_text(e.relationship));
    for (const std::string& p : e.property_paths) text += " '" + p + "'";
    seen.push_back(text);
  }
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
  GraphBounds bounds(kMaxExpandedNodes, kMaxReferenceSteps, /*edge_additions=*/3);
  EdgeAccumulator edges(bounds, diags);
  for (const char* target : {"a", "b", "c", "d", "e"})
    edges.add("r", target, EdgeRelationship::References, std::nullopt);
  EXPECT_EQ(std::move(edges).rows().size(), 3u);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].message, "resource graph exceeds 3 edge additions; further edges omitted");
  EXPECT_FALSE(diags[0].is_error());
}

TEST(ResourceGraphSerialise, EmptyTemplateIsTheStackNodeAlone) {
  ResourceGraph g = build("name: app\n", "");
  ASSERT_EQ(g.nodes.size(), 1u);
  EXPECT_TRUE(g.edges.empty());
  EXPECT_TRUE(g.diagnostics.empty());
  json::Value v = graph_to_json(std::move(g));
  std::vector<std::string> keys;
  for (const auto& [key, value] : v.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "organization", "project", "stack",
                                            "nodes", "edges"}));
  EXPECT_EQ(v.find("schema_version")->as_unsigned(), 1u);
  EXPECT_EQ(v.find("organization")->as_string(), "organization");
  const json::Value& stack = v.find("nodes")->as_array().at(0);
  std::vector<std::string> node_keys;
  for (const auto& [key, value] : stack.as_object()) node_keys.push_back(key);
  EXPECT_EQ(node_keys,
            (std::vector<std::string>{"id", "kind", "logical_name", "name", "type_token", "package",
                                      "literal_properties", "organization", "project", "stack"}));
  EXPECT_EQ(stack.find("id")->as_string(), "urn:zemlor:dev::app::zemlor:zemlor:Stack::app-dev");
  EXPECT_EQ(stack.find("kind")->as_string(), "stack");
  EXPECT_EQ(stack.find("name")->as_string(), "app-dev");
  EXPECT_EQ(stack.find("package")->as_string(), "zemlor");
  EXPECT_TRUE(stack.find("literal_properties")->as_object().empty());
}

TEST(ResourceGraphSerialise, RowsRepeatTheEnvelopeAndKeepOptionalKeysOut) {
  json::Value v = graph_to_json(build(
      "name: app\n"
      "resources:\n"
      "  b: {type: 'aws:s3:Bucket', properties: {tags: {env: prod}, size: 3}}\n"
      "outputs:\n  id: ${b.id}\n"));
  const json::Value::Array& nodes = v.find("nodes")->as_array();
  ASSERT_EQ(nodes.size(), 3u);
  const json::Value& output = nodes[0];  // "stackoutput::" before "urn:"
  EXPECT_EQ(output.find("kind")->as_string(), "output");
  for (const char* key : {"type_token", "package", "parent_id", "component_id", "source_file"})
    EXPECT_EQ(output.find(key), nullptr) << key;
  const json::Value& bucket = nodes[1];
  const json::Value::Object& literals = bucket.find("literal_properties")->as_object();
  ASSERT_EQ(literals.size(), 2u);
  EXPECT_EQ(literals[0].first, "size");
  EXPECT_EQ(literals[0].second.as_string(), "3");
  EXPECT_EQ(literals[1].first, "tags.env");
  const json::Value& edge = v.find("edges")->as_array().at(0);
  std::vector<std::string> edge_keys;
  for (const auto& [key, value] : edge.as_object()) edge_keys.push_back(key);
  EXPECT_EQ(edge_keys, (std::vector<std::string>{"source_id", "target_id", "relationship",
                                                 "property_paths", "organization", "project",
                                                 "stack"}));
  for (const json::Value& row : {output, bucket, edge}) {
    EXPECT_EQ(row.find("organization")->as_string(), "acme");
    EXPECT_EQ(row.find("project")->as_string(), "app");
    EXPECT_EQ(row.find("stack")->as_string(), "dev");
  }
}

}  // namespace
}  // namespace zemlor::resource_graph
