// The lineage builder: id forms, the merge rules of nodes and edges, tables
// and columns, the order of rows and the serialised form.
#include <gtest/gtest.h>

#include "core/sql_lineage/internal/builder.h"
#include "lineage_test_support.h"

namespace zemlor::sql_lineage {
namespace {

using test::Export;

class LineageRows : public ::testing::Test {
 protected:
  LineageRows() { e.urns["orders"] = "urn:orders"; }
  LineageBuilder& make() {
    context = e.context();
    builder.emplace(context, std::nullopt, e.urns);
    return *builder;
  }
  LineageGraph finish() { return std::move(*builder).finish(); }

  Export e;
  LineageExportContext context;
  std::optional<LineageBuilder> builder;
};

TEST_F(LineageRows, IdForms) {
  TableRef t = *make_table_ref("My-Proj", "Sales", "Orders$20240101");
  EXPECT_EQ(project_id(t.project), "bq://my-proj");
  EXPECT_EQ(dataset_id(t.project, t.dataset), "bq://my-proj/Sales");
  EXPECT_EQ(table_id(t), "bq://my-proj/Sales/Orders");
  EXPECT_EQ(column_id(t, "CustomerID"), "bq://my-proj/Sales/Orders#customerid");
  EXPECT_EQ(parse_routine_ref("P", "d", "Fn"), "bq-routine://p/d/Fn");
}

TEST_F(LineageRows, TablesBringProjectDatasetAndDefinedBy) {
  LineageBuilder& b = make();
  add_table_nodes(b, *make_table_ref("p", "d", "t"), LineageNodeKind::View, "orders", "a.yaml");
  add_table_nodes(b, *make_table_ref("__unresolved__", "__unresolved__", "x"), LineageNodeKind::Table,
                  std::nullopt, std::nullopt);
  add_table_nodes(b, *make_table_ref("p", "d", "__unresolved__"), LineageNodeKind::Table,
                  std::nullopt, std::nullopt);
  LineageGraph g = finish();
  EXPECT_EQ(test::nodes(g), (std::vector<std::string>{"p project", "p/d dataset",
                                                      "p/d/__unresolved__ table", "p/d/t view"}));
  EXPECT_EQ(test::edges(g), (std::vector<std::string>{
                                "p contains p/d structural",
                                "p/d contains p/d/__unresolved__ structural",
                                "p/d contains p/d/t structural",
                                "p/d/t defined_by urn:orders structural",
                            }));
  const LineageNode* view = test::node(g, "bq://p/d/t");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->defined_by_urn, "urn:orders");
  EXPECT_EQ(view->source_file, "a.yaml");
  EXPECT_EQ(view->table, "t");
  const LineageNode* project = test::node(g, "bq://p");
  EXPECT_EQ(project->bq_project, "p");
  EXPECT_EQ(project->dataset, std::nullopt);
}

TEST_F(LineageRows, FirstNodeInsertDecidesLaterOnesFill) {
  LineageBuilder& b = make();
  TableRef t{"p", "d", "t"};
  // Known first as a plain table, later as the view a resource defines.
  add_table_nodes(b, t, LineageNodeKind::Table, std::nullopt, std::nullopt);
  add_table_nodes(b, t, LineageNodeKind::View, "orders", "a.yaml");
  TableRef u{"p", "d", "u"};
  add_table_nodes(b, u, LineageNodeKind::Table, "orders", "a.yaml");
  add_table_nodes(b, u, LineageNodeKind::Table, std::nullopt, "b.yaml");
  ColumnRecord first{"Amount", "INT64", std::nullopt, std::nullopt, std::nullopt};
  ColumnRecord second{"AMOUNT", "STRING", "NULLABLE", "net", std::nullopt};
  add_column_nodes(b, t, {first, second});
  LineageGraph g = finish();

  const LineageNode* tn = test::node(g, "bq://p/d/t");
  EXPECT_EQ(tn->kind, LineageNodeKind::Table);
  EXPECT_EQ(tn->defined_by_urn, "urn:orders");
  EXPECT_EQ(tn->source_file, "a.yaml");
  EXPECT_EQ(test::node(g, "bq://p/d/u")->source_file, "a.yaml");
  const LineageNode* column = test::node(g, "bq://p/d/t#amount");
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->name, "Amount");
  EXPECT_EQ(column->column, "Amount");
  EXPECT_EQ(column->data_type, "INT64");
  EXPECT_EQ(column->mode, "NULLABLE");
  EXPECT_EQ(column->description, "net");
}

TEST_F(LineageRows, StrongerResolutionReplacesEdgeAttributes) {
  LineageBuilder& b = make();
  auto attrs = [](LineageResolution r, std::optional<std::string> via) {
    return EdgeAttributes{std::move(via), SqlProvenance::File, r, SqlRole::JobQuery};
  };
  b.insert_edge("bq://p/d/a", "bq://p/d/b", LineageRelationship::DerivesFrom,
                attrs(LineageResolution::Heuristic, std::nullopt));
  b.insert_edge("bq://p/d/a", "bq://p/d/b", LineageRelationship::DerivesFrom,
                attrs(LineageResolution::Parsed, "bq-job://j"));
  b.insert_edge("bq://p/d/a", "bq://p/d/b", LineageRelationship::DerivesFrom,
                attrs(LineageResolution::Heuristic, std::nullopt));
  // Equal strength keeps the first.
  b.insert_edge("bq://p/d/a", "bq://p/d/b", LineageRelationship::DerivesFrom,
                EdgeAttributes{"bq-job://k", std::nullopt, LineageResolution::Parsed, std::nullopt});
  // Another relationship between the same ends is another edge.
  b.insert_edge("bq://p/d/a", "bq://p/d/b", LineageRelationship::WritesTo);
  b.insert_edge("bq://p/d/a", "bq://p/d/c", LineageRelationship::DerivesFrom,
                EdgeAttributes{std::nullopt, std::nullopt, LineageResolution::Declared, std::nullopt});
  b.insert_edge("bq://p/d/a", "bq://p/d/c", LineageRelationship::DerivesFrom,
                attrs(LineageResolution::Parsed, "bq-job://j"));
  EXPECT_EQ(b.edges_from("bq://p/d/a", LineageRelationship::DerivesFrom).size(), 2u);
  LineageGraph g = finish();
  EXPECT_EQ(test::edges(g), (std::vector<std::string>{
                                "p/d/a derives_from p/d/b parsed,job_query,file via bq-job://j",
                                "p/d/a writes_to p/d/b structural",
                                "p/d/a derives_from p/d/c declared",
                            }));
}

TEST_F(LineageRows, RowsComeOutByIdAndKey) {
  LineageBuilder& b = make();
  for (std::string_view id : {"bq://z", "bq://a/b", "bq://a", "bq-job://x"}) {
    LineageNode n;
    n.id = std::string(id);
    n.name = "n";
    b.insert_node(std::move(n));
  }
  b.insert_edge("b", "a", LineageRelationship::Calls);
  b.insert_edge("a", "b", LineageRelationship::RenamedFrom);
  b.insert_edge("a", "b", LineageRelationship::Contains);
  b.insert_edge("a", "a", LineageRelationship::RenamedFrom);
  LineageGraph g = finish();
  std::vector<std::string> ids;
  for (const LineageNode& n : g.nodes) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"bq-job://x", "bq://a", "bq://a/b", "bq://z"}));
  EXPECT_EQ(test::edges(g), (std::vector<std::string>{
                                "a renamed_from a structural", "a contains b structural",
                                "a renamed_from b structural", "b calls a structural"}));
  EXPECT_EQ(g.organization, "acme");
  EXPECT_EQ(g.schema_version, 1u);
}

TEST_F(LineageRows, ColumnsWithPreviousNames) {
  LineageBuilder& b = make();
  TableRef t{"p", "d", "t"};
  add_column_nodes(b, t, {ColumnRecord{"NewName", std::nullopt, std::nullopt, std::nullopt, "OldName"}});
  LineageGraph g = finish();
  EXPECT_EQ(test::nodes(g), std::vector<std::string>{"p/d/t#newname column"});
  EXPECT_EQ(test::edges(g), (std::vector<std::string>{
                                "p/d/t contains p/d/t#newname structural",
                                "p/d/t#newname renamed_from p/d/t#oldname structural"}));
}

TEST_F(LineageRows, RowTextIsBounded) {
  context = e.context();
  builder.emplace(context, std::nullopt, e.urns, LineageBounds(10, 100, 200));
  for (int i = 0; i < 100; ++i)
    add_table_nodes(*builder, TableRef{"p", "d", "t" + std::to_string(i)}, LineageNodeKind::Table,
                    std::nullopt, std::nullopt);
  EXPECT_TRUE(builder->full());
  builder->warn("dropped", "past the bound");
  LineageGraph g = finish();
  EXPECT_LT(g.nodes.size(), 10u);
  EXPECT_EQ(test::messages(g), std::vector<std::string>{
                                   "lineage graph exceeds 200 bytes of row and warning text; graph "
                                   "truncated"});
}

TEST_F(LineageRows, NodesAndEdgesAreCountedAsTheyAreAdded) {
  context = e.context();
  builder.emplace(context, std::nullopt, e.urns,
                  LineageBounds(kMaxExpandedResources, kMaxAnalysedTextBytes, kMaxRowTextBytes,
                                kMaxMacroScanBytes, kMaxLiteralBytes, /*rows=*/50));
  // Each table adds its node and its containment: five rows for the first
  // (with its project and dataset), two for each other.
  for (int i = 0; i < 100; ++i)
    add_table_nodes(*builder, TableRef{"p", "d", "t" + std::to_string(i)}, LineageNodeKind::Table,
                    std::nullopt, std::nullopt);
  EXPECT_TRUE(builder->full());
  LineageGraph g = finish();
  EXPECT_EQ(g.nodes.size() + g.edges.size(), 50u);
  EXPECT_EQ(test::warnings(g), std::vector<std::string>{
                                   "lineage graph exceeds 50 nodes and edges; graph truncated | "
                                   "nodes and edges past the bound are left out"});
}

TEST_F(LineageRows, AtMostAThousandDiagnostics) {
  LineageBuilder& b = make();
  for (int i = 0; i < 2500; ++i) b.warn("w" + std::to_string(i), "");
  LineageGraph g = finish();
  ASSERT_EQ(g.diagnostics.size(), diag::kMaxDiagnostics);
  EXPECT_EQ(g.diagnostics[998].message, "w998");
  EXPECT_EQ(g.diagnostics.back().message, "diagnostics exceed 1000; 1501 further diagnostics omitted");
}

}  // namespace
}  // namespace zemlor::sql_lineage
