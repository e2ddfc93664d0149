// Declared lineage: the document's typed reading with its refusal texts, and
// the tables, columns and edges it declares.
#include <gtest/gtest.h>

#include "core/sql_lineage/internal/declared.h"
#include "lineage_test_support.h"

namespace zemlor::sql_lineage {
namespace {

using test::Export;
using Texts = std::vector<std::string>;

// Checks how declared lineage JSON is read and what it adds to a lineage graph. The read helper
// turns read_declared_lineage's result into one string: the refusal text, or "ok" on success, so
// accepted and refused documents sit in one case table. The other tests build graphs from
// templates whose outputs carry lineage documents, then compare the flow edges, warnings and nodes
// the test support helpers report. They cover which output keys count, how short table and column
// names are resolved, documents that add nothing, and a declared table edge outlasting a parsed
// one.
std::string read(std::string_view text) {
  DeclaredLineage lineage;
  json::Error error;
  if (!read_declared_lineage(text, &lineage, &error)) return error.text();
  return "ok";
}

// Each refusal names the missing, duplicate or mistyped field, or the record shape it expected,
// with a line and column; empty input reports column 0. A record may be written as an array whose
// length must equal its field count: DeclaredEntity takes 4 elements, DeclaredColumn 3 and
// DeclaredColumnLineage 2.
TEST(LineageDeclaredReading, RefusalsNameTheFieldOrTheExpectedRecord) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"produces": [{"dataset": "d"}]})", "missing field `table` at line 1 column 30"},
      {R"({"produces": [], "produces": []})", "duplicate field `produces` at line 1 column 27"},
      {R"({"produces": {}})", "invalid type: map, expected a sequence at line 1 column 13"},
      {R"({"produces": [["p", "d"]]})",
       "invalid length 2, expected struct DeclaredEntity with 4 elements at line 1 column 24"},
      {R"({"produces": [{"dataset": "d", "table": 5}]})",
       "invalid type: integer `5`, expected a string at line 1 column 41"},
      {R"({"produces": [{"dataset": "d", "table": "t", "columns": [["c", "INT64"]]}]})",
       "invalid length 2, expected struct DeclaredColumn with 3 elements at line 1 column 71"},
      {R"({"produces": [{"dataset": "d", "table": "t", "columns": [{"type": "x"}]}]})",
       "missing field `name` at line 1 column 70"},
      {R"({"columnLineage": [["p.d.t.c"]]})",
       "invalid length 1, expected struct DeclaredColumnLineage with 2 elements at line 1 column 30"},
      {R"({"columnLineage": [{"from": []}]})", "missing field `output` at line 1 column 31"},
      {R"("x")", "invalid type: string \"x\", expected struct DeclaredLineage at line 1 column 3"},
      {R"({"produces": 1})", "invalid type: integer `1`, expected a sequence at line 1 column 14"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      // Accepted: unknown keys, nulls for absent optional fields, records
      // written as arrays, white space around the document.
      {R"( {"produces": [["p", "d", "t", [["c", "INT64", null]]]], "owner": {"x": [1]},
           "consumes": null, "columnLineage": [{"output": "p.d.t.c", "from": null}]} )",
       "ok"},
      {R"({"produces": [{"project": null, "dataset": "d", "table": "t", "columns": null}]})", "ok"},
  };
  // The input text is streamed after a mismatch so the failing case can be told apart.
  for (const auto& [text, expected] : cases) EXPECT_EQ(read(text), expected) << text;
}

// Only lineage, Lineage and keys ending in Lineage count, so orders_lineage and lineageX draw
// nothing. The three that count are skipped with a warning because their values are references,
// not literal text.
TEST(LineageDeclared, OnlyLineageOutputsAreRead) {
  LineageGraph g = test::build(R"(
resources:
  r: {type: t:m:R}
outputs:
  orders_lineage: ${r.id}
  ordersLineage: ${r.id}
  Lineage: ${r.id}
  lineage: ${r.id}
  lineageX: ${r.id}
)");
  EXPECT_EQ(test::warnings(g),
            (Texts{"output 'ordersLineage' is not a literal; declared lineage skipped | runtime hooks "
                   "can publish dynamic lineage post-deploy using the same ids",
                   "output 'Lineage' is not a literal; declared lineage skipped | runtime hooks can "
                   "publish dynamic lineage post-deploy using the same ids",
                   "output 'lineage' is not a literal; declared lineage skipped | runtime hooks can "
                   "publish dynamic lineage post-deploy using the same ids"}));
}

// The second produced table has no project and takes the default Dflt, lowercased to dflt in ids.
// `${ds}` is filled in from the template's variables, and the `$` suffix after orders is dropped
// from the table name.
TEST(LineageDeclared, TablesColumnsAndEdges) {
  Export e;
  e.default_bq_project = "Dflt";
  LineageGraph g = test::build(R"(
variables:
  ds: sales
outputs:
  lineage: |
    {"produces": [{"project": "p", "dataset": "${ds}", "table": "orders$20240101",
                   "columns": [{"name": "ID", "type": "INT64", "description": "key"}]},
                  {"dataset": "d", "table": "t"}],
     "consumes": [{"project": "p", "dataset": "raw", "table": "a",
                   "columns": [{"name": "ignored"}]},
                  {"project": "p", "dataset": "raw", "table": "b"}],
     "columnLineage": [
       {"output": "p.sales.orders.ID", "from": ["p.raw.a.Id", "nodots", "x.p.raw.b.id", "raw.b.id"]},
       {"output": "sales.orders.Total", "from": ["p.raw.b.amount"]},
       {"output": "orders.id", "from": ["p.raw.a.id"]},
       {"output": "nodot"}]}
)",
                               e);
  // Every produced table derives from every consumed one, giving 2 × 2 table edges. Column names
  // resolve as follows: the four-part p.raw.a.Id gives p/raw/a#id, while the three-part raw.b.id
  // takes the default project, giving dflt/raw/b#id. The three-part output sales.orders.Total also
  // takes the default project, giving dflt/sales/orders#total, although p/sales/orders is the
  // produced table. The "from" entries nodots (one part) and x.p.raw.b.id (five parts) give no
  // edge.
  EXPECT_EQ(test::flow_edges(g),
            (Texts{"dflt/d/t derives_from p/raw/a declared", "dflt/d/t derives_from p/raw/b declared",
                   "dflt/sales/orders#total column_derives_from p/raw/b#amount declared",
                   "p/sales/orders derives_from p/raw/a declared",
                   "p/sales/orders derives_from p/raw/b declared",
                   "p/sales/orders#id column_derives_from dflt/raw/b#id declared",
                   "p/sales/orders#id column_derives_from p/raw/a#id declared"}));
  // Only unparseable outputs are warned about; the bad "from" entries are dropped without a word,
  // and an output with no "from" still needs a parseable name.
  EXPECT_EQ(test::warnings(g),
            (Texts{"declared columnLineage output 'orders.id' unparseable | use "
                   "project.dataset.table.column",
                   "declared columnLineage output 'nodot' unparseable | use "
                   "project.dataset.table.column"}));
  // The column node's id is lowercased, but it keeps the declared name, type and description.
  const LineageNode* id = test::node(g, "bq://p/sales/orders#id");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->name, "ID");
  EXPECT_EQ(id->data_type, "INT64");
  EXPECT_EQ(id->description, "key");
  // Consumed tables' columns are not read; column edges make no nodes.
  EXPECT_EQ(test::node(g, "bq://p/raw/a#ignored"), nullptr);
  EXPECT_EQ(test::node(g, "bq://p/raw/a#id"), nullptr);
}

TEST(LineageDeclared, DocumentsThatAddNothing) {
  // An empty document; produced tables without a project; a document with a
  // fault anywhere, of which nothing is used.
  LineageGraph g = test::build(R"(
outputs:
  lineage: "{}"
  aLineage: '{"produces": [{"dataset": "d", "table": "t"}]}'
  bLineage: '{"produces": [{"project": "p", "dataset": "d", "table": "t"}],
              "consumes": [{"project": "p", "dataset": "d"}]}'
  cLineage: '{"produces": [{"project": "p", "dataset": "d", "table": "t"}]} trailing'
)");
  // aLineage's table without a project adds nothing and draws no warning. bLineage and cLineage
  // fail whole, with the JSON refusal after the bar, so even their valid produced tables are not
  // used.
  EXPECT_TRUE(g.nodes.empty());
  EXPECT_TRUE(g.edges.empty());
  EXPECT_EQ(test::warnings(g),
            (Texts{"output 'bLineage' is not valid declared-lineage JSON | missing field `table` at "
                   "line 1 column 108",
                   "output 'cLineage' is not valid declared-lineage JSON | trailing characters at "
                   "line 1 column 64"}));
}

TEST(LineageDeclared, DeclaredEdgesWinOverParsedOnes) {
  // The view's query finds the same table edge; the declared one stays.
  LineageGraph g = test::build(R"(
resources:
  v:
    type: gcp:bigquery:Table
    properties:
      project: p
      datasetId: d
      tableId: v
      view: {query: "SELECT k FROM p.d.s"}
outputs:
  lineage: '{"produces": [{"project": "p", "dataset": "d", "table": "v"}],
             "consumes": [{"project": "p", "dataset": "d", "table": "s"}]}'
)");
  // The table edge keeps only the declared provenance. The column edge, which nothing declares,
  // stays as parsed from the view's query.
  EXPECT_EQ(test::flow_edges(g),
            (Texts{"p/d/v derives_from p/d/s declared",
                   "p/d/v#k column_derives_from p/d/s#k parsed,view,inline"}));
}

}  // namespace
}  // namespace zemlor::sql_lineage
