// The columns of a table's JSON schema: what the reader keeps of each
// element, and that its answer is the same on a small thread as on the main
// one, up to the JSON reader's nesting limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sql_lineage/internal/schema_columns.h"
#include "lineage_test_support.h"
#include "small_stack.h"

namespace zemlor::sql_lineage {
namespace {

using Texts = std::vector<std::string>;

// "{name} {type} {mode} {description}", "-" for an absent field; or the
// fault.
Texts columns_of(std::string_view json) {
  SchemaColumns columns = SchemaColumns::read(json);
  switch (columns.fault()) {
    case SchemaFault::NotAColumnArray: return {"(not a column array)"};
    case SchemaFault::TooDeep: return {"(too deep)"};
    case SchemaFault::Stopped: return {"(stopped)"};
    case SchemaFault::None: break;
  }
  Texts out;
  columns.each([&](const ColumnRecord& c) {
    out.push_back(c.name + " " + c.data_type.value_or("-") + " " + c.mode.value_or("-") + " " +
                  c.description.value_or("-"));
    return true;
  });
  return out;
}

TEST(LineageSchemaColumns, WhatEachElementGives) {
  struct Case {
    std::string_view json;
    Texts columns;
  };
  const Case cases[] = {
      {R"([{"name": "a", "type": "RECORD", "fields": [{"name": "b", "mode": "REPEATED"}]},
           {"name": "c", "description": "d"}])",
       {"a RECORD - -", "a.b - REPEATED -", "c - - d"}},
      // The parent comes first wherever its name stands among its members.
      {R"([{"fields": [{"name": "b"}], "name": "a"}])", {"a - - -", "a.b - - -"}},
      // Of a key given twice the last counts: a name that ends up no string
      // leaves the element out with its fields, and only the last "fields"
      // nests.
      {R"([{"name": "a", "name": "z", "type": "X", "type": 1}])", {"z - - -"}},
      {R"([{"name": "a", "fields": [{"name": "b"}], "name": 1}, {"name": "c"}])", {"c - - -"}},
      {R"([{"name": "a", "fields": [{"name": "b"}], "fields": [{"name": "c"}]}])",
       {"a - - -", "a.c - - -"}},
      {R"([{"name": "a", "fields": [{"name": "b"}], "fields": null}])", {"a - - -"}},
      // Elements that are no named objects, and their nesting, add nothing.
      {R"([7, "s", null, [{"name": "x"}], {"type": "T", "fields": [{"name": "y"}]}, {"name": ""}])",
       {" - - -"}},
      {R"([{"n\u0061me": "\u00e9", "other": {"name": "skipped"}}])", {"\xC3\xA9 - - -"}},
      {"[]", {}},
      {R"({"name": "a"})", {"(not a column array)"}},
      {"not json", {"(not a column array)"}},
      {R"([{"name": "a"}] x)", {"(not a column array)"}},
      {R"([{"name": "a"}, {"name": "b", "fields": [1,]}])", {"(not a column array)"}},
      {"", {"(not a column array)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(columns_of(c.json), c.columns) << c.json;
  // The read asks the stop check as it starts.
  EXPECT_EQ(SchemaColumns::read(R"([{"name": "a"}])", [] { return true; }).fault(),
            SchemaFault::Stopped);
}

// RECORD columns nested `depth` deep, f0 holding f1 holding f2...: each
// column opens an array and an object, so the JSON nests 2 * depth + 1
// levels.
std::string nested_schema(int depth) {
  std::string json;
  for (int i = 0; i < depth; ++i) json += R"([{"name": "f)" + std::to_string(i) + R"(", "fields": )";
  json += "[]";
  for (int i = 0; i < depth; ++i) json += "}]";
  return json;
}

TEST(LineageSchemaColumns, TheSameOnEveryThreadUpToTheReadersLimit) {
  // 63 columns nest 127 levels, the most the JSON reader reads; one more is
  // refused, and so is a deep value that no column holds.
  const std::string deepest = nested_schema(63);
  const std::string too_deep = nested_schema(64);
  const std::string deep_elsewhere =
      R"([{"name": "a", "x": )" + std::string(127, '[') + std::string(127, ']') + "}]";
  Texts on_main[3] = {columns_of(deepest), columns_of(too_deep), columns_of(deep_elsewhere)};
  ASSERT_EQ(on_main[0].size(), 63u);
  EXPECT_EQ(on_main[0].back().substr(0, 12), "f0.f1.f2.f3.");
  EXPECT_EQ(on_main[1], Texts{"(too deep)"});
  EXPECT_EQ(on_main[2], Texts{"(too deep)"});
  zemlor::test::run_with_stack(32 << 10, [&] {
    EXPECT_EQ(columns_of(deepest), on_main[0]);
    EXPECT_EQ(columns_of(too_deep), on_main[1]);
    EXPECT_EQ(columns_of(deep_elsewhere), on_main[2]);
  });
}

TEST(LineageSchemaColumns, ATablesDeepSchemaOnASmallThread) {
  // The lineage of a table whose schema nests 20 columns deep, built on the
  // main thread and on one of 32 KiB: the same rows; and one past the
  // reader's limit gets the limit's warning on both.
  auto yaml = [](const std::string& schema) {
    return "resources:\n  t:\n    type: gcp:bigquery:Table\n    properties:\n      project: p\n"
           "      datasetId: d\n      tableId: t\n      schema: '" + schema + "'\n";
  };
  for (int depth : {20, 64}) {
    ast::TemplateDecl decl = test::parse(yaml(nested_schema(depth)));
    LineageGraph on_main = test::build(decl);
    LineageGraph on_small_stack;
    zemlor::test::run_with_stack(32 << 10, [&] { on_small_stack = test::build(decl); });
    EXPECT_EQ(test::nodes(on_small_stack), test::nodes(on_main)) << depth;
    EXPECT_EQ(test::warnings(on_small_stack), test::warnings(on_main)) << depth;
    if (depth == 20) {
      EXPECT_EQ(test::nodes(on_main).size(), 3u + 20u);
      EXPECT_EQ(test::warnings(on_main), Texts{});
    } else {
      EXPECT_EQ(test::nodes(on_main).size(), 3u);
      EXPECT_EQ(test::warnings(on_main),
                Texts{"table 't' schema exceeds 127 levels of JSON nesting | columns omitted from "
                      "lineage"});
    }
  }
}

}  // namespace
}  // namespace zemlor::sql_lineage
