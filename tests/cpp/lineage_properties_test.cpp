// Reading resource properties at dotted paths: how a segment steps into a
// list or an object.
#include "core/sql_lineage/internal/properties.h"

#include <gtest/gtest.h>

#include <string>

#include "lineage_test_support.h"

namespace zemlor::sql_lineage {
namespace {

TEST(LineageProperties, DottedPathSteps) {
  ast::TemplateDecl decl = test::parse(R"yaml(
resources:
  r:
    type: t:m:R
    properties:
      items: [first, second, {k: deep}]
      obj: {"0": zero, k: v}
)yaml");
  const ast::ResourceDecl& resource = decl.resources.at(0);
  struct Case {
    std::string_view path;
    const char* text;  // the string at the path; null: nothing there
  };
  const Case cases[] = {
      {"items.0", "first"},
      {"items.+0", "first"},  // a leading "+" belongs to the index
      {"items.01", "second"},
      {"items.2.k", "deep"},
      {"items.-0", nullptr},
      {"items.3", nullptr},
      {"items.18446744073709551616", nullptr},
      {"items.", nullptr},
      {"obj.0", "zero"},  // an object's keys are texts, not indexes
      {"obj.k", "v"},
      {"obj.+0", nullptr},
      {"missing", nullptr},
  };
  for (const Case& c : cases) {
    const ast::Expr* found = property_at(resource, c.path);
    if (!c.text) {
      EXPECT_EQ(found, nullptr) << c.path;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.path;
    ASSERT_EQ(found->kind(), ast::ExprKind::String) << c.path;
    EXPECT_EQ(found->string_value(), c.text) << c.path;
  }
}

}  // namespace
}  // namespace zemlor::sql_lineage
