/*
 * These tests check how a template's variables and resources become a dependency graph, and how
 * that graph becomes execution levels. Each name gets a level one above the highest level among
 * dependencies that already have one, and names within a level are sorted by bytes. The named,
 * owned and numbered builds must agree on order, diagnostics and levels. Chains of 100000 nodes
 * check that building and levelling do not recurse deeply. The pseudo node "zemlor" joins every
 * successful build, and a failed build fills only its diagnostics.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/model.h"
#include "core/eval/graph.h"

namespace zemlor::eval {
namespace {

using ast::Expr;
using ast::PropertyAccessor;
using Names = std::vector<std::string>;

// Builds a symbol expression whose path is the bare root name, so the builder sees a reference to
// the variable or resource of that name.
Expr ref(std::string root) { return Expr::sym({PropertyAccessor::name(std::move(root))}); }

TEST(GraphLevels, LevelIsOnePlusTheDeepestKnownDependency) {
  std::vector<std::string> order{"a", "b", "c", "d", "e"};
  // a has no dependencies and gets level 0. b depends on a and gets 1. c depends on a (0) and b
  // (1), so it gets 1 + 1 = 2. d gets 1.
  OwnedDependencies deps{{"a", {}}, {"b", {"a"}}, {"c", {"a", "b"}}, {"d", {"a"}}};
  // e has no entry at all: level 0.
  EXPECT_EQ(execution_levels(order, deps), (ExecutionLevels{{"a", "e"}, {"b", "d"}, {"c"}}));
}

TEST(GraphLevels, DependenciesWithoutALevelYetAreIgnored) {
  // In a cyclic graph a dependency may come later in the order.
  std::vector<std::string> order{"b", "a"};
  // Mutual dependency: b comes first, so a has no level yet and is skipped, leaving b at 0; then a
  // sees b at 0 and lands at 1.
  OwnedDependencies deps{{"a", {"b"}}, {"b", {"a"}}};
  EXPECT_EQ(execution_levels(order, deps), (ExecutionLevels{{"b"}, {"a"}}));
  // Even with no names, the result holds one empty level, not zero levels.
  EXPECT_EQ(execution_levels({}, {}), ExecutionLevels{{}});
}

TEST(GraphLevels, LevelsAreSortedByBytes) {
  std::vector<std::string> order{"zz", "b", "B", "a"};
  // Plain byte comparison puts the uppercase "B" before every lowercase name.
  EXPECT_EQ(execution_levels(order, {}), (ExecutionLevels{{"B", "a", "b", "zz"}}));
}

// Long chains must cost heap, not stack: every walk of the build is iterative.
TEST(GraphLevels, LongVariableChain) {
  constexpr int kLength = 100000;
  ast::TemplateDecl t;
  t.variables.reserve(kLength);
  // v0 is a literal and each later vi refers to v(i-1), so the chain is 100000 deep.
  t.variables.push_back({"v0", Expr::number(0)});
  for (int i = 1; i < kLength; ++i)
    t.variables.push_back({"v" + std::to_string(i), ref("v" + std::to_string(i - 1))});
  OwnedDependencyGraph g = build_owned_dependency_graph(t);
  ASSERT_TRUE(g.diagnostics.empty());
  // The extra entry is the "zemlor" pseudo node; v0 is first and v99999 sits at index kLength-1,
  // so the pseudo node comes last in the order.
  ASSERT_EQ(g.order.size(), static_cast<size_t>(kLength) + 1);
  EXPECT_EQ(g.order.front(), "v0");
  EXPECT_EQ(g.order[kLength - 1], "v" + std::to_string(kLength - 1));
  ExecutionLevels levels = execution_levels(g.order, g.dependencies);
  // One level per link: vi lands on level i, and "zemlor" shares level 0 with v0 because it has no
  // dependencies.
  ASSERT_EQ(levels.size(), static_cast<size_t>(kLength));
  EXPECT_EQ(levels[0], (Names{"v0", "zemlor"}));
  EXPECT_EQ(levels.back(), Names{"v" + std::to_string(kLength - 1)});
}

TEST(GraphLevels, LongResourceChainAndLongCycle) {
  constexpr int kLength = 100000;
  ast::TemplateDecl t;
  t.resources.resize(kLength);
  for (int i = 0; i < kLength; ++i) {
    t.resources[i].name = "r" + std::to_string(i);
    // The last one closes a cycle through all of them.
    int previous = (i + kLength - 1) % kLength;
    t.resources[i].options.dependsOn = Expr::list({ref("r" + std::to_string(previous))});
  }
  DependencyGraph g = build_dependency_graph(t);
  ASSERT_EQ(g.diagnostics.size(), 1u);
  // rfind at position 0 is a prefix test; the cycle is reported from r0, walking back through its
  // dependencies.
  EXPECT_EQ(g.diagnostics[0].message.rfind("circular dependency: r0 -> r99999 -> r99998", 0), 0u);
  // The order is still filled, with all resources plus the pseudo node, despite the cycle
  // diagnostic.
  EXPECT_EQ(g.order.size(), static_cast<size_t>(kLength) + 1);

  // Without r0's dependsOn, the graph is a straight chain r0 <- r1 <- ... and needs kLength
  // levels.
  t.resources[0].options.dependsOn.reset();
  OwnedDependencyGraph acyclic = build_owned_dependency_graph(t);
  ASSERT_TRUE(acyclic.diagnostics.empty());
  EXPECT_EQ(execution_levels(acyclic.order, acyclic.dependencies).size(),
            static_cast<size_t>(kLength));
}

// The numbered form gives what the named forms give, on acyclic and cyclic
// graphs alike: the same order, and the same levels from the level table.
Names names_of(const NumberedGraph& g, const std::vector<NodeId>& ids) {
  Names out;
  for (NodeId id : ids) out.emplace_back(g.names[id]);
  return out;
}

// The table is flat: level i owns members[starts[i] .. starts[i+1]), so starts holds count() + 1
// bounds.
ExecutionLevels levels_of(const NumberedGraph& g, const LevelTable& table) {
  ExecutionLevels out(table.count());
  for (size_t i = 0; i < table.count(); ++i)
    for (size_t m = table.starts[i]; m < table.starts[i + 1]; ++m)
      out[i].emplace_back(g.names[table.members[m]]);
  return out;
}

TEST(GraphLevels, NumberedFormMatchesTheNamedForms) {
  ast::TemplateDecl chain;
  // Declared out of order, with c before what it uses, and with "B" to exercise byte sorting
  // inside a level.
  chain.variables = {{"c", ref("b")}, {"b", ref("a")}, {"a", Expr::number(1)}, {"B", ref("a")}};
  ast::TemplateDecl cyclic;
  // x and y form a cycle, z hangs off it, and w stands alone, so both forms must handle a cycle
  // plus free nodes.
  cyclic.variables = {{"x", ref("y")}, {"y", ref("x")}, {"z", ref("y")}, {"w", Expr::number(1)}};
  ast::TemplateDecl fan;
  // p depends on the pseudo node itself; below, r2, r10 and r1 each depend on p, and byte order
  // puts them as r1, r10, r2.
  fan.variables = {{"p", ref("zemlor")}};
  for (const char* name : {"r2", "r10", "r1"}) {
    ast::ResourceDecl r;
    r.name = name;
    r.properties.entries = {{"x", ref("p")}};
    fan.resources.push_back(r);
  }
  ast::TemplateDecl empty;
  for (const ast::TemplateDecl* t : {&chain, &cyclic, &fan, &empty}) {
    OwnedDependencyGraph owned = build_owned_dependency_graph(*t);
    NumberedGraph numbered = build_numbered_dependency_graph(*t);
    EXPECT_EQ(names_of(numbered, numbered.order), owned.order);
    EXPECT_EQ(numbered.diagnostics.size(), owned.diagnostics.size());
    LevelTable table = execution_level_table(numbered);
    EXPECT_EQ(levels_of(numbered, table), execution_levels(owned.order, owned.dependencies));
    // The per-node level array must agree with the slice that lists the node.
    for (size_t i = 0; i < table.count(); ++i)
      for (size_t m = table.starts[i]; m < table.starts[i + 1]; ++m)
        EXPECT_EQ(table.level[table.members[m]], i);
  }
}

TEST(GraphLevels, NumberedNodesKnowTheirDeclarations) {
  ast::TemplateDecl t;
  // "shadowed" is declared both as a config entry and as a variable, and the two must merge into
  // one node.
  t.config = {{"region", {}}, {"shadowed", {}}};
  t.variables = {{"shadowed", ref("shadowed")}, {"v", Expr::number(1)}};
  t.resources.resize(1);
  t.resources[0].name = "r";
  NumberedGraph g = build_numbered_dependency_graph(t);
  ASSERT_TRUE(g.diagnostics.empty());
  // Ids follow declaration order: the pseudo node, then config, then variables, then resources,
  // with no second id for the shadowed name.
  ASSERT_EQ(g.names, (std::vector<std::string_view>{"zemlor", "region", "shadowed", "v", "r"}));
  auto declared = [&](NodeId id) {
    const NodeDeclarations& d = g.declarations[id];
    // Each field is the node's index in that declaration list, or kNoIndex when it is not declared
    // there.
    return std::vector<uint32_t>{d.config, d.variable, d.resource};
  };
  EXPECT_EQ(declared(kPseudoNodeId), (std::vector<uint32_t>{kNoIndex, kNoIndex, kNoIndex}));
  EXPECT_EQ(declared(1), (std::vector<uint32_t>{0, kNoIndex, kNoIndex}));
  // The variable took the config entry's place: one node with both.
  EXPECT_EQ(declared(2), (std::vector<uint32_t>{1, 0, kNoIndex}));
  EXPECT_EQ(declared(3), (std::vector<uint32_t>{kNoIndex, 1, kNoIndex}));
  EXPECT_EQ(declared(4), (std::vector<uint32_t>{kNoIndex, kNoIndex, 0}));
  // by_name lists the ids sorted by their names' bytes.
  EXPECT_EQ(names_of(g, g.by_name), (Names{"r", "region", "shadowed", "v", "zemlor"}));
}

// The build stops before ordering: only the diagnostics are filled, and the
// level table still has its one empty level.
TEST(GraphLevels, NumberedFormOfAFailedBuild) {
  ast::TemplateDecl t;
  // A reference to an undeclared name makes the build fail.
  t.variables = {{"a", ref("missing")}};
  NumberedGraph g = build_numbered_dependency_graph(t);
  EXPECT_EQ(g.diagnostics.size(), 1u);
  EXPECT_TRUE(g.names.empty() && g.order.empty() && g.dependency_ids.empty() &&
              g.dependency_starts.empty() && g.by_name.empty());
  LevelTable table = execution_level_table(g);
  EXPECT_EQ(table.count(), 1u);
  EXPECT_TRUE(table.members.empty());
}

TEST(GraphLevels, OwnedGraphOutlivesTheTemplate) {
  OwnedDependencyGraph g;
  {
    ast::TemplateDecl t;
    t.variables.push_back({"a", Expr::number(1)});
    t.variables.push_back({"b", ref("a")});
    // t is destroyed at the end of this block, so the names checked below must be held by g
    // itself.
    g = build_owned_dependency_graph(t);
  }
  EXPECT_EQ(g.order, (Names{"a", "b", "zemlor"}));
  EXPECT_EQ(g.dependencies.at("b"), Names{"a"});
}

}  // namespace
}  // namespace zemlor::eval
