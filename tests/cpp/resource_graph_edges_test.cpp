#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/resource_graph/bounds.h"
#include "core/resource_graph/resource_graph.h"
#include "tests/cpp/resource_graph_test_support.h"

namespace zemlor::resource_graph {
namespace {

using test::build;
using test::resource_edges;
using Strings = std::vector<std::string>;

// The edges between the resources of a template made of the given
// variables (may be empty) and resources.
Strings edges_of(const std::string& variables, const std::string& resources) {
  std::string yaml = "name: app\n";
  if (!variables.empty()) yaml += "variables:\n" + variables;
  yaml += "resources:\n" + resources;
  return resource_edges(build(yaml));
}

// The same inside the body of a component instantiated once as "i": the
// dependency check, which refuses cycles, does not look into bodies. The
// instance's "contains" edges are left out.
Strings body_edges_of(const std::string& variables, const std::string& resources) {
  std::string yaml = "components:\n  c:\n";
  auto indent = [](const std::string& lines) {
    std::string out;
    size_t start = 0;
    while (start < lines.size()) {
      size_t end = lines.find('\n', start);
      out += "    " + lines.substr(start, end - start + 1);
      start = end + 1;
    }
    return out;
  };
  if (!variables.empty()) yaml += "    variables:\n" + indent(variables);
  yaml += "    resources:\n" + indent(resources) + "resources:\n  i: {type: c}\n";
  Strings out;
  for (std::string& e : resource_edges(build(yaml)))
    if (!e.starts_with("i contains")) out.push_back(std::move(e));
  return out;
}

TEST(ResourceGraphReferences, StackReferenceOutputsAreConsumed) {
  const std::string net =
      "  net: {type: 'zemlor:zemlor:StackReference', properties: {name: net/prod}}\n";
  EXPECT_EQ(edges_of("", net + "  r: {type: 'x:y:R', properties: {v: '${net.outputs.vpc}-${net.id}'}}\n"),
            (Strings{"r consumes_stack_output stackoutput::acme/net/prod::vpc [v]",
                     "r references net [v]"}));
  // A quoted "outputs" step, an index, or a two-step path reach only the reference.
  for (const char* value : {"${net[\"outputs\"].vpc}", "${net.outputs[0]}", "${net.outputs}"})
    EXPECT_EQ(edges_of("", net + "  r: {type: 'x:y:R', properties: {v: '" + value + "'}}\n"),
              Strings{"r references net [v]"})
        << value;
  // The key after outputs may be quoted, and steps after it do not matter.
  EXPECT_EQ(edges_of("", net + "  r: {type: 'x:y:R', properties: {v: '${net.outputs[\"a b\"].c}'}}\n"),
            (Strings{"r consumes_stack_output stackoutput::acme/net/prod::a b [v]",
                     "r references net [v]"}));
}

TEST(ResourceGraphReferences, VariablesPassOnTheirTargets) {
  const std::string resources =
      "  b: {type: 'x:y:B'}\n  r: {type: 'x:y:R', properties: {v: '${v1}'}}\n";
  EXPECT_EQ(edges_of("  v1: ${v2}\n  v2: '${b.id}'\n", resources), Strings{"r references b [v]"});
  // A cycle of variables ends there. Resolving v1 first, v2 is worked out
  // inside it and keeps b; resolving v2 first cuts v1 off with nothing.
  const std::string cycle = "  v1: ${v2}\n  v2: '${v1}${b.id}'\n";
  EXPECT_EQ(body_edges_of(cycle, resources), Strings{"i.r references i.b [v]"});
  EXPECT_EQ(body_edges_of(cycle,
                          "  b: {type: 'x:y:B'}\n"
                          "  r: {type: 'x:y:R', properties: {first: '${v1}', second: '${v2}'}}\n"),
            Strings{"i.r references i.b [first,second]"});
  EXPECT_EQ(body_edges_of(cycle,
                          "  b: {type: 'x:y:B'}\n"
                          "  r: {type: 'x:y:R', properties: {first: '${v2}', second: '${v1}'}}\n"),
            Strings{"i.r references i.b [first]"});
  // Config, the stack's own facts and an index first give nothing.
  EXPECT_EQ(edges_of("",
                     "  b: {type: 'x:y:B'}\n"
                     "  r: {type: 'x:y:R', properties: {v: '${zemlor.stack}', w: [1, 2]}}\n"),
            Strings{});
}

TEST(ResourceGraphReferences, OptionsAndGetRows) {
  EXPECT_EQ(edges_of("",
                     "  b: {type: 'x:y:B'}\n"
                     "  p: {type: 'zemlor:providers:x'}\n"
                     "  r:\n"
                     "    type: x:y:R\n"
                     "    properties: {x: '${b.id}', y: '${b.arn}'}\n"
                     "    options:\n"
                     "      dependsOn: ['${b}']\n"
                     "      provider: ${p}\n"
                     "      protect: ${b.locked}\n"
                     "      aliases: ['${b.name}']\n"
                     "      replaceWith: ['${b}']\n"
                     "      deletedWith: ${b}\n"
                     "  g:\n"
                     "    type: x:y:G\n"
                     "    get: {id: '${b.id}', state: {owner: '${b.owner}'}}\n"
                     "  e: {type: 'x:y:E', properties: '${b.all}'}\n"),
            (Strings{
                "e references b [properties]",
                "g references b [get.id,get.state.owner]",
                "r references b [options.aliases,options.deletedWith,options.protect,"
                "options.replaceWith,x,y]",
                "r depends_on b",
                "r provider p [options.provider]",
            }));
}

TEST(ResourceGraphReferences, NoEdgeToItself) {
  EXPECT_EQ(body_edges_of("", "  b: {type: 'x:y:B'}\n"
                              "  r: {type: 'x:y:R', options: {dependsOn: ['${r}', '${b}']}}\n"),
            Strings{"i.r depends_on i.b"});
}

TEST(ResourceGraphReferences, DefaultProviders) {
  EXPECT_EQ(edges_of("",
                     "  d1: {type: 'zemlor:providers:x', defaultProvider: true}\n"
                     "  d2: {type: 'zemlor:providers:y', defaultProvider: true}\n"
                     "  own: {type: 'zemlor:providers:z'}\n"
                     "  both: {type: 'x:y:R', options: {providers: ['${d1}']}}\n"
                     "  pinned: {type: 'x:y:R', options: {provider: '${own}'}}\n"),
            (Strings{
                "both provider d1 [options.providers]",
                "both provider d2",
                "pinned provider own [options.provider]",
                "own provider d1",
                "own provider d2",
            }));
}

TEST(ResourceGraphReferences, RepeatingVariablesAreBounded) {
  // Each variable refers twice to the one before: 60 levels would ask for
  // 2^60 targets without the distinct lists and the step bound.
  std::string variables = "  v0: '${b.id}'\n";
  for (int i = 1; i <= 60; ++i)
    variables += "  v" + std::to_string(i) + ": '${v" + std::to_string(i - 1) + "}${v" +
                 std::to_string(i - 1) + "}'\n";
  EXPECT_EQ(edges_of(variables, "  b: {type: 'x:y:B'}\n  r: {type: 'x:y:R', properties: {v: '${v60}'}}\n"),
            Strings{"r references b [v]"});

  // 50 resources each referring to a variable that refers to 50 others
  // would give 2,500 edges: a bound of 1,000 steps cuts them off. So it does
  // with default providers, which every other declaration uses.
  const int kCount = 50;
  const size_t kSteps = 1000;
  std::string all = "  all: [";
  std::string referring;
  std::string providing;
  for (int i = 0; i < kCount; ++i) {
    std::string n = std::to_string(i);
    all += (i ? ", '${s" : "'${s") + n + ".id}'";
    referring += "  s" + n + ": {type: 'x:y:S'}\n  r" + n + ": {type: 'x:y:R', properties: {v: '${all}'}}\n";
    providing += "  d" + n + ": {type: 'zemlor:providers:x', defaultProvider: true}\n  r" + n +
                 ": {type: 'x:y:R'}\n";
  }
  for (const std::string& yaml : {"variables:\n" + all + "]\nresources:\n" + referring,
                                  "resources:\n" + providing}) {
    GraphBounds bounds(kMaxExpandedNodes, kSteps);
    ResourceGraph g = test::build_within(bounds, yaml);
    size_t contains = 2 * kCount;
    EXPECT_LE(g.edges.size(), kSteps + contains);
    EXPECT_GT(g.edges.size(), kSteps / 2);
    ASSERT_EQ(g.diagnostics.size(), 1u);
    EXPECT_EQ(g.diagnostics[0].message, "reference resolution exceeds 1000 steps; further edges omitted");
  }
}

}  // namespace
}  // namespace zemlor::resource_graph
