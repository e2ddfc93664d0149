/*
 * Tests the evaluator's value type: each factory's kind code and type name, deep independent
 * copies, the search for unknown values through lists, objects and secrets, and copying,
 * comparing, searching and releasing values nested a million levels deep. The helper nested_lists
 * builds the deep inputs that the search and depth tests use.
 */
#include <gtest/gtest.h>

#include "core/eval/value.h"

namespace zemlor::eval {
namespace {

// Wraps the leaf in `depth` one-element lists. Depth 0 returns the leaf itself, and depth 3 gives
// list(list(list(leaf))). Each step moves v into a fresh list before v is reassigned.
EvalValue nested_lists(size_t depth, EvalValue leaf) {
  EvalValue v = std::move(leaf);
  for (size_t i = 0; i < depth; ++i) {
    EvalValue::List items;
    items.push_back(std::move(v));
    v = EvalValue::list(std::move(items));
  }
  return v;
}

TEST(EvalValue, KindsAndTypeNames) {
  const std::pair<EvalValue, const char*> cases[] = {
      {EvalValue::null(), "null"},
      {EvalValue::boolean(true), "bool"},
      {EvalValue::number(1), "number"},
      {EvalValue::string("s"), "string"},
      {EvalValue::list(), "list"},
      {EvalValue::object(), "object"},
      {EvalValue::secret(EvalValue::null()), "secret"},
      {EvalValue::resource(), "resource"},
      {EvalValue::asset({1, "t"}), "asset"},
      {EvalValue::archive({}), "archive"},
      {EvalValue::unknown(), "unknown"},
  };
  // The cases are listed in enum order, so the kind codes must run from 0 upward: null is 0 and
  // unknown is 10.
  int code = 0;
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(static_cast<int>(value.kind()), code++);
    EXPECT_STREQ(value.type_name(), name);
  }
}

TEST(EvalValue, CopiesAreDeepAndIndependent) {
  EvalValue::Entries entries;
  entries.push_back({"k", EvalValue::list({EvalValue::number(1), EvalValue::string("x")})});
  entries.push_back({"k", EvalValue::secret(EvalValue::boolean(false))});
  EvalValue original = EvalValue::object(std::move(entries));
  EvalValue copy = original;
  EXPECT_EQ(copy, original);
  // Editing an element two levels down in the copy must leave the original's "x" untouched, which
  // shows the copy shares no nested storage.
  copy.as_object()[0].value.as_list()[1] = EvalValue::string("changed");
  EXPECT_FALSE(copy == original);
  EXPECT_EQ(original.as_object()[0].value.as_list()[1].as_string(), "x");
  EXPECT_EQ(original.as_object()[1].key, "k");  // repeated keys are kept in order
}

TEST(EvalValue, ContainsUnknownLooksThroughListsObjectsAndSecrets) {
  EXPECT_TRUE(contains_unknown(EvalValue::unknown()));
  EXPECT_FALSE(contains_unknown(EvalValue::list({EvalValue::null(), EvalValue::string("u")})));
  // The unknown leaf sits beneath three lists here.
  EXPECT_TRUE(contains_unknown(nested_lists(3, EvalValue::unknown())));
  EvalValue::Entries entries;
  entries.push_back({"a", EvalValue::secret(EvalValue::unknown())});
  EXPECT_TRUE(contains_unknown(EvalValue::object(std::move(entries))));
}

// Values nested far deeper than any stack could recurse are copied,
// compared, searched and released without recursion.
TEST(EvalValue, DeepNestingNeedsNoRecursion) {
  constexpr size_t kDepth = 1000000;
  EvalValue deep = nested_lists(kDepth, EvalValue::unknown());
  EXPECT_TRUE(contains_unknown(deep));
  EvalValue copy = deep;
  EXPECT_EQ(copy, deep);
  EvalValue secrets = EvalValue::string("s");
  // A chain of a million secrets tests the same depth through secret wrapping rather than lists.
  for (size_t i = 0; i < kDepth; ++i) secrets = EvalValue::secret(std::move(secrets));
  EvalValue secrets_copy = secrets;
  EXPECT_EQ(secrets_copy, secrets);
  deep = EvalValue::null();  // the assignment releases the old tree
  EXPECT_TRUE(deep.is(ValueKind::Null));
}

}  // namespace
}  // namespace zemlor::eval
