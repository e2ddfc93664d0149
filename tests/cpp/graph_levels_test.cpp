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

Expr ref(std::string root) { return Expr::sym({PropertyAccessor::name(std::move(root))}); }

TEST(GraphLevels, LevelIsOnePlusTheDeepestKnownDependency) {
  std::vector<std::string> order{"a", "b", "c", "d", "e"};
  OwnedDependencies deps{{"a", {}}, {"b", {"a"}}, {"c", {"a", "b"}}, {"d", {"a"}}};
  // e has no entry at all: level 0.
  EXPECT_EQ(execution_levels(order, deps), (ExecutionLevels{{"a", "e"}, {"b", "d"}, {"c"}}));
}

TEST(GraphLevels, DependenciesWithoutALevelYetAreIgnored) {
  // In a cyclic graph a dependency may come later in the order.
  std::vector<std::string> order{"b", "a"};
  OwnedDependencies deps{{"a", {"b"}}, {"b", {"a"}}};
  EXPECT_EQ(execution_levels(order, deps), (ExecutionLevels{{"b"}, {"a"}}));
  EXPECT_EQ(execution_levels({}, {}), ExecutionLevels{{}});
}

TEST(GraphLevels, LevelsAreSortedByBytes) {
  std::vector<std::string> order{"zz", "b", "B", "a"};
  EXPECT_EQ(execution_levels(order, {}), (ExecutionLevels{{"B", "a", "b", "zz"}}));
}

// Long chains must cost heap, not stack: every walk of the build is iterative.
TEST(GraphLevels, LongVariableChain) {
  constexpr int kLength = 100000;
  ast::TemplateDecl t;
  t.variables.reserve(kLength);
  t.variables.push_back({"v0", Expr::number(0)});
  for (int i = 1; i < kLength; ++i)
    t.variables.push_back({"v" + std::to_string(i), ref("v" + std::to_string(i - 1))});
  OwnedDependencyGraph g = build_owned_dependency_graph(t);
  ASSERT_TRUE(g.diagnostics.empty());
  ASSERT_EQ(g.order.size(), static_cast<size_t>(kLength) + 1);
  EXPECT_EQ(g.order.front(), "v0");
  EXPECT_EQ(g.order[kLength - 1], "v" + std::to_string(kLength - 1));
  ExecutionLevels levels = execution_levels(g.order, g.dependencies);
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
  EXPECT_EQ(g.diagnostics[0].message.rfind("circular dependency: r0 -> r99999 -> r99998", 0), 0u);
  EXPECT_EQ(g.order.size(), static_cast<size_t>(kLength) + 1);

  t.resources[0].options.dependsOn.reset();
  OwnedDependencyGraph acyclic = build_owned_dependency_graph(t);
  ASSERT_TRUE(acyclic.diagnostics.empty());
  EXPECT_EQ(execution_levels(acyclic.order, acyclic.dependencies).size(),
            static_cast<size_t>(kLength));
}

TEST(GraphLevels, OwnedGraphOutlivesTheTemplate) {
  OwnedDependencyGraph g;
  {
    ast::TemplateDecl t;
    t.variables.push_back({"a", Expr::number(1)});
    t.variables.push_back({"b", ref("a")});
    g = build_owned_dependency_graph(t);
  }
  EXPECT_EQ(g.order, (Names{"a", "b", "zemlor"}));
  EXPECT_EQ(g.dependencies.at("b"), Names{"a"});
}

}  // namespace
}  // namespace zemlor::eval
