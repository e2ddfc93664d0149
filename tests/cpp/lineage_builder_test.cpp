// The lineage builder: id forms, the merge rules of nodes and edges, tables
// and columns, the order of rows and the serialised form.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "core/sql_lineage/internal/builder.h"
#include "core/sql_lineage/internal/text_order.h"
#include "lineage_test_support.h"

namespace zemlor::sql_lineage {
namespace {

using test::Export;

// Fixture giving each test one builder over a fresh export context; make(), or the emplace the
// bounded tests do themselves, must come before finish(), which dereferences the optional.
class LineageRows : public ::testing::Test {
 protected:
  // Maps the resource key "orders" to "urn:orders", so a table added with that key gets a
  // defined_by edge and a defined_by_urn, while a table added with no key gets neither.
  LineageRows() { e.urns["orders"] = "urn:orders"; }
  // Stores the export's context in the fixture member first and builds from that member, so the
  // context handed to the builder lives as long as the fixture; emplace replaces any earlier
  // builder.
  LineageBuilder& make() {
    context = e.context();
    builder.emplace(context, std::nullopt, e.urns);
    return *builder;
  }
  // Moves the builder into finish, so a test finishes once; the optional still holds the
  // moved-from builder afterwards.
  LineageGraph finish() { return std::move(*builder).finish(); }

  Export e;
  LineageExportContext context;
  std::optional<LineageBuilder> builder;
};

// The expectations fix the id rules: the project is lowercased ("My-Proj" to "my-proj"), the
// dataset keeps its case, the "$20240101" suffix is dropped from the table, the column name after
// "#" is lowercased, and a routine lowercases only its project.
TEST_F(LineageRows, IdForms) {
  TableRef t = *make_table_ref("My-Proj", "Sales", "Orders$20240101");
  EXPECT_EQ(project_id(t.project), "bq://my-proj");
  EXPECT_EQ(dataset_id(t.project, t.dataset), "bq://my-proj/Sales");
  EXPECT_EQ(table_id(t), "bq://my-proj/Sales/Orders");
  EXPECT_EQ(column_id(t, "CustomerID"), "bq://my-proj/Sales/Orders#customerid");
  EXPECT_EQ(parse_routine_ref("P", "d", "Fn"), "bq-routine://p/d/Fn");
}

// Of three tables, the one whose project and dataset are both "__unresolved__" adds no node and no
// edge, while a table merely named "__unresolved__" under a real dataset is kept with its
// containment; the project and dataset nodes are added once and shared.
TEST_F(LineageRows, TablesBringProjectDatasetAndDefinedBy) {
  LineageBuilder& b = make();
  add_table_nodes(b, *make_table_ref("p", "d", "t"), LineageNodeKind::View, "orders", "a.yaml");
  add_table_nodes(b, *make_table_ref("__unresolved__", "__unresolved__", "x"), LineageNodeKind::Table,
                  std::nullopt, std::nullopt);
  add_table_nodes(b, *make_table_ref("p", "d", "__unresolved__"), LineageNodeKind::Table,
                  std::nullopt, std::nullopt);
  LineageGraph g = finish();
  // Expected rows are listed in id order, each id followed by its kind.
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
  // The project node carries only its project; its dataset field stays empty.
  EXPECT_EQ(project->dataset, std::nullopt);
}

// The first insert of an id fixes its kind, so t stays a table though later added as a view; later
// inserts only fill fields still empty, so t gains its urn and file, while u keeps "a.yaml"
// against "b.yaml".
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
  // "Amount" and "AMOUNT" fold to the one id "#amount": the first record's name and INT64 type
  // stay, and the second only supplies the mode and description the first left empty.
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
  // One edge per target survives the merging, b and c; the writes_to edge is under another
  // relationship and is not returned.
  EXPECT_EQ(b.edges_from("bq://p/d/a", LineageRelationship::DerivesFrom).size(), 2u);
  LineageGraph g = finish();
  // An edge inserted without attributes reads as structural; rows sort by source, target, then
  // relationship, so both a-to-b edges come before a-to-c.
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
  // The organization and schema version come from the export context, not from any row.
  EXPECT_EQ(g.organization, "acme");
  EXPECT_EQ(g.schema_version, 1u);
}

// A column's previous name becomes a renamed_from edge to the old column's lowercased id, with no
// node for the old column; add_column_nodes adds no table node, only the contains edge from the
// table's id.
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

// The third bound caps row and warning text at 200 bytes, which a hundred tables pass; once full,
// further rows and warnings such as "dropped" are left out, and the graph holds the one truncation
// message.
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

// The last bound caps rows at 50: after 23 tables the count is 5 + 22 × 2 = 49, so one row of the
// 24th table fills the bound and everything after it is left out.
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
  // The warning's detail follows its message after " | ".
  EXPECT_EQ(test::warnings(g), std::vector<std::string>{
                                   "lineage graph exceeds 50 nodes and edges; graph truncated | "
                                   "nodes and edges past the bound are left out"});
}

// Of 2,500 warnings the first 999 are kept and the last slot holds a summary counting the other
// 2,500 − 999 = 1,501.
TEST_F(LineageRows, AtMostAThousandDiagnostics) {
  LineageBuilder& b = make();
  for (int i = 0; i < 2500; ++i) b.warn("w" + std::to_string(i), "");
  LineageGraph g = finish();
  ASSERT_EQ(g.diagnostics.size(), diag::kMaxDiagnostics);
  EXPECT_EQ(g.diagnostics[998].message, "w998");
  EXPECT_EQ(g.diagnostics.back().message, "diagnostics exceed 1000; 1501 further diagnostics omitted");
}

// Texts that share long prefixes, end inside one another, and hold the bytes
// at both ends of the range (NUL, 0xFF), as ids from templates may.
std::vector<std::string> awkward_texts(std::mt19937& random, size_t count) {
  // The empty prefix lets texts be empty or start with any drawn byte; the two long prefixes make
  // many texts share their first bytes.
  const std::string prefixes[] = {"", "bq://p/d/", "bq://project-with-a-long-name/dataset/table#"};
  // Brace-initialised, the array holds no terminator, so sizeof alphabet is 6 and the NUL and 0xFF
  // bytes are drawn like the rest.
  const char alphabet[] = {'a', 'b', '\0', '\xff', '/', '#'};
  std::set<std::string> texts;
  // The set drops repeats, so the loop runs until count distinct texts are found.
  while (texts.size() < count) {
    std::string text = prefixes[random() % 3];
    for (size_t n = random() % 40; n > 0; --n) text += alphabet[random() % sizeof alphabet];
    texts.insert(std::move(text));
  }
  // The set yields its texts already sorted; the shuffle undoes that so the order under test is
  // not handed in ready-made.
  std::vector<std::string> out(texts.begin(), texts.end());
  std::shuffle(out.begin(), out.end(), random);
  return out;
}

// order_texts fills order with indices into views; reading texts through them must match
// std::sort, whose std::string compare treats bytes as unsigned, so 0xFF sorts last and a text
// comes right before any text it is a prefix of.
TEST(LineageIdOrder, TextsOrderByTheirBytes) {
  std::mt19937 random(7);
  for (size_t count : {0, 1, 2, 31, 33, 500, 5000}) {
    std::vector<std::string> texts = awkward_texts(random, count);
    std::vector<std::string_view> views(texts.begin(), texts.end());
    // A default StopCheck never asks to stop, so order_texts must return true.
    base::StopCheck never;
    base::StopPoll poll(never);
    std::vector<uint32_t> order;
    ASSERT_TRUE(order_texts(views, order, poll));
    std::vector<std::string> got;
    for (uint32_t i : order) got.push_back(texts[i]);
    std::vector<std::string> expected = texts;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << count << " texts";
  }
}

// The builder finds its rows by hashing and orders them once at the end; the
// rows must be those that ordered maps merging every insert would hold, in
// the same order.
TEST_F(LineageRows, RowsAreThoseOfOrderedMapsWhateverTheInsertOrder) {
  // The two maps hold the expected rules: a node's first insert keeps its kind and name and later
  // ones fill only an empty project or description; an edge's attributes are replaced only by a
  // resolution with a lower enum value.
  LineageBuilder& b = make();
  std::mt19937 random(11);
  const std::vector<std::string> ids = awkward_texts(random, 300);
  std::map<std::string, LineageNode> nodes;
  std::map<std::tuple<std::string, std::string, LineageRelationship>, EdgeAttributes> edges;
  auto maybe = [&](std::string text) -> std::optional<std::string> {
    if (random() % 2) return std::nullopt;
    return text;
  };
  // 20,000 random inserts over 300 ids, about a quarter of them nodes, so ids and edge keys repeat
  // many times and edges join any pair, self-loops included.
  for (int i = 0; i < 20'000; ++i) {
    const std::string& source = ids[random() % ids.size()];
    if (random() % 4 == 0) {
      LineageNode n;
      n.id = source;
      n.kind = static_cast<LineageNodeKind>(random() % 8);
      n.name = "n" + std::to_string(i);
      n.bq_project = maybe("p" + std::to_string(i));
      n.description = maybe("d" + std::to_string(i));
      auto [it, added] = nodes.emplace(n.id, n);
      if (!added) {
        if (!it->second.bq_project) it->second.bq_project = n.bq_project;
        if (!it->second.description) it->second.description = n.description;
      }
      b.insert_node(std::move(n));
      continue;
    }
    const std::string& target = ids[random() % ids.size()];
    const auto relationship = static_cast<LineageRelationship>(random() % 7);
    EdgeAttributes a{maybe("bq-job://j" + std::to_string(i)), SqlProvenance::File,
                     static_cast<LineageResolution>(random() % 4), SqlRole::View};
    auto [it, added] = edges.emplace(std::tuple(source, target, relationship), a);
    if (!added && a.resolution < it->second.resolution) it->second = a;
    b.insert_edge(source, target, relationship, std::move(a));
  }
  // edges_from must list a source's derives_from targets in byte order, each with the via of the
  // attributes that won.
  for (const std::string& source : {ids[0], ids[1], ids[2]}) {
    std::vector<std::string> expected, got;
    for (const auto& [key, a] : edges)
      if (std::get<0>(key) == source && std::get<2>(key) == LineageRelationship::DerivesFrom)
        expected.push_back(std::get<1>(key) + " " + a.via.value_or("-"));
    for (const auto& [target, a] : b.edges_from(source, LineageRelationship::DerivesFrom))
      got.push_back(target + " " + a.via.value_or("-"));
    EXPECT_EQ(got, expected);
  }

  LineageGraph g = finish();
  // Every node id inserted appears once, in map order, with its merged fields.
  ASSERT_EQ(g.nodes.size(), nodes.size());
  auto node = nodes.begin();
  for (const LineageNode& n : g.nodes) {
    const LineageNode& want = (node++)->second;
    EXPECT_EQ(std::tie(n.id, n.kind, n.name, n.bq_project, n.description),
              std::tie(want.id, want.kind, want.name, want.bq_project, want.description));
  }
  ASSERT_EQ(g.edges.size(), edges.size());
  auto edge = edges.begin();
  for (const LineageEdge& got : g.edges) {
    const auto& [key, want] = *edge++;
    // source_id and target_id give an edge's ends as ids, compared in the same order as the map's
    // key.
    EXPECT_EQ(std::tie(g.source_id(got), g.target_id(got), got.relationship), key);
    EXPECT_EQ(std::tie(got.resolution, got.via), std::tie(want.resolution, want.via));
  }
  // edge_ids must come out sorted as well.
  EXPECT_TRUE(std::is_sorted(g.edge_ids.begin(), g.edge_ids.end()));
}

// Ordering a million rows takes a while; a stop during it leaves the graph
// without rows, which the export reports as interrupted.
TEST_F(LineageRows, OrderingTheRowsAsksTheStopCheck) {
  // The flag is read through the context's should_stop and set only after all inserts, so only the
  // ordering in finish sees it.
  bool stop = false;
  context = e.context();
  context.should_stop = [&stop] { return stop; };
  builder.emplace(context, std::nullopt, e.urns);
  for (int i = 0; i < 10'000; ++i)
    builder->insert_edge("bq://p/d/s" + std::to_string(i % 100), "bq://p/d/t" + std::to_string(i),
                         LineageRelationship::DerivesFrom);
  // 10,000 edges stay inside the default bounds, so the empty graph below comes from the stop and
  // not from truncation.
  ASSERT_FALSE(builder->full());
  stop = true;
  LineageGraph g = finish();
  EXPECT_TRUE(g.nodes.empty());
  EXPECT_TRUE(g.edges.empty());
  EXPECT_TRUE(g.edge_ids.empty());
}

}  // namespace
}  // namespace zemlor::sql_lineage
