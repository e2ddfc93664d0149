// The lineage build over a whole template: component instances and their
// bodies, dbt model tables and references, the default BigQuery project,
// scripts statement by statement, and the bounds of what a short template
// can ask for.
#include <gtest/gtest.h>

#include "core/resource_graph/internal/build.h"
#include "core/sql_lineage/internal/analysis.h"
#include "core/sql_lineage/internal/driver.h"
#include "core/sql_lineage/internal/lineage_build.h"
#include "lineage_test_support.h"

namespace zemlor::sql_lineage {
namespace {

using test::Export;
using Texts = std::vector<std::string>;

// Tests the lineage build over a parsed template. It covers how component instances expand and
// which urns and source files their bodies' nodes take, and the bounds that cut recursive, deep or
// exponential expansion. It also covers dbt model tables and references, the default BigQuery
// project, and export_sql_lineage, which builds the resource graph first and then the lineage over
// its identities. Most tests go through test::build and compare sorted texts from the support
// helpers; the LineageScript fixture instead drives analyze_sql_script on a LineageBuilder
// directly and finishes it into a graph. Bounds come in as GraphBounds for the resource graph and
// LineageBounds for the lineage, and truncations show up as messages in the graph's diagnostics.
TEST(LineageDriver, ComponentBodiesAreScopesOfTheirOwn) {
  Export e;
  e.urns["web.t"] = "urn:web.t";
  e.urns["t"] = "urn:top.t";
  e.source_map["web"] = "Zemlor.web.yaml";
  e.source_map["t"] = "Zemlor.yaml";
  LineageGraph g = test::build(R"(
name: app
components:
  app:index:site:
    resources:
      never: {type: gcp:bigquery:Dataset, properties: {project: p, datasetId: never}}
  site:
    variables:
      ds: web_ds
    resources:
      t:
        type: gcp:bigquery:Table
        properties: {project: p, datasetId: "${ds}", tableId: pages}
    outputs:
      pagesLineage: '{"produces": [{"project": "p", "dataset": "web_ds", "table": "pages"}],
                      "consumes": [{"project": "p", "dataset": "raw", "table": "hits"}]}'
resources:
  web: {type: "app:index:site"}
  t: {type: gcp:bigquery:Table, properties: {project: p, datasetId: top, tableId: t}}
)",
                               e);
  // The body's table resolves ${ds} from the component's own variables, giving web_ds. It takes
  // the urn of the instance-qualified key web.t, not urn:top.t of the top-level resource also
  // keyed t.
  const LineageNode* pages = test::node(g, "bq://p/web_ds/pages");
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->defined_by_urn, "urn:web.t");
  // The body's file is the instance's, not that of a top-level namesake.
  EXPECT_EQ(pages->source_file, "Zemlor.web.yaml");
  EXPECT_EQ(test::node(g, "bq://p/top/t")->source_file, "Zemlor.yaml");
  // The component the resource graph expands: the later of two that answer
  // to the type.
  EXPECT_EQ(test::node(g, "bq://p/never"), nullptr);
  // The declared lineage in the body's outputs is read as well, adding the derives_from edge from
  // inside the instance.
  EXPECT_EQ(test::flow_edges(g), (Texts{"p/top/t defined_by urn:top.t structural",
                                        "p/web_ds/pages derives_from p/raw/hits declared",
                                        "p/web_ds/pages defined_by urn:web.t structural"}));
}

TEST(LineageDriver, RecursionAndDepthTruncateExpansion) {
  LineageGraph g = test::build(R"(
components:
  loop:
    resources:
      again: {type: loop}
      d: {type: gcp:bigquery:Dataset, properties: {project: p, datasetId: looped}}
resources:
  first: {type: loop}
)");
  // The dataset node appears once, and the instance of loop inside loop is cut with a single
  // warning.
  EXPECT_EQ(test::nodes(g), (Texts{"p project", "p/looped dataset"}));
  EXPECT_EQ(test::warnings(g), Texts{"component 'loop' expansion truncated in lineage | recursive or "
                                     "too-deep component instantiation"});

  std::string yaml = "components:\n";
  // A chain of 34 components in which c_i instantiates c_(i+1); c33 refers to c34, which is never
  // declared.
  for (int i = 0; i < 34; ++i)
    yaml += "  c" + std::to_string(i) + ":\n    resources:\n      next: {type: c" +
            std::to_string(i + 1) + "}\n";
  yaml += "resources:\n  top: {type: c0}\n";
  g = test::build(yaml);
  // c0 through c31 expand, 32 levels, and c32 is the first instance cut by the depth bound.
  EXPECT_EQ(test::messages(g), Texts{"component 'c32' expansion truncated in lineage"});
}

TEST(LineageDriver, ExponentialExpansionIsBounded) {
  // Each level instantiates the next twice: 2^30 instances if unbounded.
  std::string yaml = "components:\n";
  for (int i = 0; i < 30; ++i)
    yaml += "  c" + std::to_string(i) + ":\n    resources:\n      a: {type: c" + std::to_string(i + 1) +
            "}\n      b: {type: c" + std::to_string(i + 1) + "}\n";
  // c30 is the only leaf; below it every level doubles the instance count.
  yaml += "  c30:\n    resources:\n      j: {type: vexo:scheduler:SqlJob, properties: {sql: 'SELECT 1'}}\n";
  yaml += "resources:\n  top: {type: c0}\n";
  LineageGraph g = test::build(yaml);
  // Only the resource-count message is reported, not a truncation per component.
  EXPECT_EQ(test::messages(g),
            Texts{"component expansion in lineage exceeds 100000 resources; expansion truncated"});
}

// The graph leaves out what it cannot expand; the lineage says so once for
// each component, counting the instances.
TEST(LineageDriver, EachTruncatedComponentIsAnnouncedOnce) {
  LineageGraph g = test::build(R"(
components:
  loop:
    resources:
      l: {type: loop}
      m: {type: loop}
      d: {type: gcp:bigquery:Dataset, properties: {project: p, datasetId: looped}}
  other:
    resources:
      o: {type: other}
resources:
  a: {type: loop}
  b: {type: loop}
  c: {type: other}
)");
  // a and b each expand loop, and inside each the instances l and m are cut, so loop is cut 4
  // times, reported once with the 3 extra counted. c expands other, and its o is cut once, so no
  // count is added.
  EXPECT_EQ(test::nodes(g), (Texts{"p project", "p/looped dataset"}));
  EXPECT_EQ(test::warnings(g),
            (Texts{"component 'loop' expansion truncated in lineage | recursive or too-deep component "
                   "instantiation (3 more times)",
                   "component 'other' expansion truncated in lineage | recursive or too-deep "
                   "component instantiation"}));
}

// Ids past the resource graph's text bound (a stack name of megabytes in
// every id) leave no room for the lineage's rows.
TEST(LineageDriver, IdsPastTheirBoundLeaveNoRoom) {
  ast::TemplateDecl decl =
      test::parse("resources:\n  d: {type: gcp:bigquery:Dataset, properties: {project: p, datasetId: d}}\n");
  Export e;
  LineageExportContext context = e.context();
  resource_graph::ResourceIdentities resources;
  resources.text_bound_reached = true;
  // With the resource identities marked as past their text bound, the lineage adds no nodes and
  // reports its own row-text bound instead.
  LineageGraph g = build_lineage_graph(decl, context, std::move(resources));
  EXPECT_TRUE(g.nodes.empty());
  EXPECT_EQ(test::messages(g),
            Texts{"lineage graph exceeds 268435456 bytes of row and warning text; graph truncated"});
}

TEST(LineageDriver, DbtModelTablesAndReferences) {
  // proj supplies p and d as the table location of a and b. c's context names only a project, so c
  // has no table, and a's reference lost to c gives no edge.
  LineageGraph g = test::build(R"(
resources:
  proj: {type: vexo:dbt:Project, properties: {project: p, dataset: d}}
  a:
    type: vexo:dbt:Model
    properties: {modelRefs: {other: "${b}", lost: "${c}"}, sql: "select * from {{ ref('other') }}"}
  b:
    type: vexo:dbt:Model
    properties: {modelRefs: {back: "${a}"}}
  c:
    type: vexo:dbt:Model
    properties: {context: {project: p}}
)");
  // The reference a's SQL makes is parsed, and stronger than the structural
  // one.
  EXPECT_EQ(test::flow_edges(g), (Texts{"p/d/a derives_from p/d/b parsed,dbt_model,inline",
                                        "p/d/b derives_from p/d/a structural"}));
  // The star warning names the model's SQL as a.sql, from the resource key a.
  EXPECT_EQ(test::warnings(g),
            (Texts{"dbt model 'c' has no resolvable project/dataset context | its lineage is limited "
                   "to structural modelRefs edges",
                   "a.sql: SELECT * limits column lineage | star projections without schema resolve "
                   "at table level only"}));
}

// daily reads its own table twice through {{ this }}, and neither read becomes an edge. The view v
// reads d.v, resolved with its own project p, so its self-edges stay.
TEST(LineageDriver, DbtModelsDoNotDeriveFromThemselves) {
  // An incremental model reads its own table to find where to resume; a
  // view that reads itself keeps its edges.
  LineageGraph g = test::build(R"(
resources:
  proj: {type: vexo:dbt:Project, properties: {project: p, dataset: d}}
  events: {type: vexo:dbt:Model, properties: {sql: "select id from p.raw.events"}}
  daily:
    type: vexo:dbt:Model
    properties:
      modelRefs: {events: "${events}"}
      sql: >
        select {{ ref('events') }}.id from {{ ref('events') }}
        where id > (select max(id) from {{ this }})
        union all select id from {{ this }}
  again:
    type: vexo:dbt:Model
    properties: {name: daily, modelRefs: {daily: "${daily}"}}
  v:
    type: gcp:bigquery:Table
    properties: {project: p, datasetId: d, tableId: v, view: {query: "select id from d.v"}}
)");
  // `again` names the table of `daily` and refers to it: no edge from the
  // table to itself either.
  EXPECT_EQ(test::flow_edges(g),
            (Texts{"p/d/daily derives_from p/d/events parsed,dbt_model,inline",
                   "p/d/daily#id column_derives_from p/d/events#id parsed,dbt_model,inline",
                   "p/d/events derives_from p/raw/events parsed,dbt_model,inline",
                   "p/d/events#id column_derives_from p/raw/events#id parsed,dbt_model,inline",
                   "p/d/v derives_from p/d/v parsed,view,inline",
                   "p/d/v#id column_derives_from p/d/v#id parsed,view,inline"}));
  // Self-references are dropped without any warning.
  EXPECT_TRUE(g.diagnostics.empty());
}

TEST(LineageDriver, DefaultBigQueryProject) {
  auto project_of = [](std::string_view yaml, std::optional<std::string> argument) {
    ast::TemplateDecl decl = test::parse(yaml);
    LineageExportContext context;
    context.default_bq_project = std::move(argument);
    return default_bq_project(decl, context);
  };
  constexpr std::string_view kValue = "config:\n  gcp:project: p2\n";
  // A project given by the caller wins over the config, and an empty one is kept as empty rather
  // than falling back to p2.
  EXPECT_EQ(project_of(kValue, "p1"), "p1");
  EXPECT_EQ(project_of(kValue, ""), "");
  // Without an argument, the config's gcp:project is read: either a plain string, or an object
  // whose value wins over its default, as the next two cases show.
  EXPECT_EQ(project_of(kValue, std::nullopt), "p2");
  EXPECT_EQ(project_of("config:\n  gcp:project: {default: p3}\n", std::nullopt), "p3");
  EXPECT_EQ(project_of("config:\n  gcp:project: {value: v, default: p3}\n", std::nullopt), "v");
  // An interpolated value gives no project, nor do keys that only resemble gcp:project, nor a
  // declaration with neither value nor default.
  EXPECT_EQ(project_of("config:\n  gcp:project: p-${x}\n", std::nullopt), std::nullopt);
  EXPECT_EQ(project_of("config:\n  GCP:project: p\n  gcp:projectId: q\n", std::nullopt), std::nullopt);
  EXPECT_EQ(project_of("config:\n  gcp:project: {type: string}\n  gcp:project2: q\n", std::nullopt),
            std::nullopt);
}

TEST(LineageDriver, LineageOutputNames) {
  // Accepted: lineage, Lineage, and a prefix followed by Lineage with a capital L.
  for (std::string_view key : {"lineage", "Lineage", "ordersLineage"})
    EXPECT_TRUE(is_declared_lineage_output(key)) << key;
  // Rejected: snake case, all capitals, a plural and the empty key.
  for (std::string_view key : {"orders_lineage", "LINEAGE", "lineages", ""})
    EXPECT_FALSE(is_declared_lineage_output(key)) << key;
}

TEST(LineageExport, TheResourceGraphGatesAndNamesTheDefiningResources) {
  Export e;
  // With an empty organization, the graph still reports the name organization. The resource
  // graph's warning about it does not reach the lineage diagnostics.
  e.organization = "";
  LineageExportContext context = e.context();
  ast::TemplateDecl decl = test::parse(R"(
name: app
resources:
  stack: {type: gcp:bigquery:Dataset, properties: {project: p, datasetId: d}}
outputs:
  out: ${stack.id}
)");
  LineageExport out = export_sql_lineage(decl, context, nullptr);
  ASSERT_TRUE(out.ok()) << out.failure;
  // The resource keyed "stack" is defined by itself, not by the stack node;
  // the graph's own warning about the organization is not the lineage's.
  EXPECT_EQ(test::node(*out.graph, "bq://p/d")->defined_by_urn,
            "urn:zemlor:dev::p::gcp:bigquery/dataset:Dataset::stack");
  EXPECT_TRUE(out.graph->diagnostics.empty());
  EXPECT_EQ(out.graph->organization, "organization");

  // A reference to an undeclared resource fails the resource graph. The export then fails, with
  // that graph's error text after a fixed prefix.
  decl = test::parse("resources:\n  a: {type: t:m:R, properties: {x: '${missing.id}'}}\n");
  out = export_sql_lineage(decl, context, nullptr);
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.failure.starts_with("Failed to export dependency graph: error: ")) << out.failure;
}

// The bounds a caller gives are those of both builds: the resource graph's
// ids (which the caller reads afterwards) and the lineage's rows.
TEST(LineageExport, TheGivenBoundsAreThoseOfBothBuilds) {
  Export e;
  LineageExportContext context = e.context();
  ast::TemplateDecl decl = test::parse(R"(
components:
  wh:
    resources:
      i: {type: gcp:bigquery:Dataset, properties: {project: p, datasetId: inner}}
      j: {type: gcp:bigquery:Dataset, properties: {project: p, datasetId: other}}
resources:
  top: {type: wh}
  d: {type: gcp:bigquery:Dataset, properties: {project: p, datasetId: d}}
)");
  // Under default bounds nothing is reached: the project and all three datasets appear, including
  // the two from the component body.
  resource_graph::GraphBounds defaults;
  LineageExport out = export_sql_lineage(decl, context, nullptr, defaults, LineageBounds());
  ASSERT_TRUE(out.ok()) << out.failure;
  EXPECT_FALSE(defaults.expanded_nodes.reached());
  EXPECT_EQ(test::nodes(*out.graph), (Texts{"p project", "p/d dataset", "p/inner dataset", "p/other dataset"}));

  // The resource graph may expand one node, and the lineage is limited to 2 nodes and edges, the
  // last LineageBounds argument. The caller's GraphBounds object is updated in place, so its
  // reached() can be read afterwards.
  resource_graph::GraphBounds one_expanded_node(1);
  out = export_sql_lineage(decl, context, nullptr, one_expanded_node,
                           LineageBounds(kMaxExpandedResources, kMaxAnalysedTextBytes, kMaxRowTextBytes,
                                         kMaxMacroScanBytes, kMaxLiteralBytes, 2));
  ASSERT_TRUE(out.ok()) << out.failure;
  EXPECT_TRUE(one_expanded_node.expanded_nodes.reached());
  // Truncation keeps exactly 2 nodes and edges in total, and leaves one message.
  EXPECT_EQ(out.graph->nodes.size() + out.graph->edges.size(), 2u);
  EXPECT_EQ(test::messages(*out.graph), Texts{"lineage graph exceeds 2 nodes and edges; graph truncated"});
}

TEST(LineageExport, LaterNodesOfOneLogicalNameWin) {
  resource_graph::ResourceGraph graph;
  for (const char* id : {"urn:a", "urn:b", "urn:stack"}) {
    resource_graph::GraphNode node;
    node.id = id;
    node.logical_name = "x";
    graph.nodes.push_back(std::move(node));
  }
  graph.nodes[2].kind = resource_graph::NodeKind::Stack;
  graph.nodes[2].logical_name = "stack";
  // Three nodes share the logical name x until the third becomes the stack node named stack. Stack
  // nodes are left out, so only x remains, and its later node urn:b replaces urn:a.
  UrnMap urns = urn_map(graph);
  EXPECT_EQ(urns.size(), 1u);
  EXPECT_EQ(urns.at("x"), "urn:b");
}

// Scripts analysed directly, subject and naming context given.
class LineageScript : public ::testing::Test {
 protected:
  LineageGraph run(std::string_view sql, const NamingContext* naming = nullptr,
                   LineageBounds bounds = LineageBounds()) {
    LineageExportContext context = e.context();
    LineageBuilder builder(context, std::nullopt, {}, std::move(bounds));
    analyze_sql_script(builder, SqlText{std::string(sql), SqlProvenance::Inline}, "bq-job://j",
                       naming, SqlRole::SqlScript, "j.sql");
    return std::move(builder).finish();
  }
  Export e;
};

TEST_F(LineageScript, StatementsParsedOneByOne) {
  LineageGraph g = run(
      "BEGIN\n  INSERT INTO `p.d.t` SELECT * FROM `p.d.s`;\n  SELECT FROM p.d.u WHERE;\n"
      "  CALL p.d.proc(1); CALL proc();\nEND;");
  // Each statement in the BEGIN…END block is handled alone. The INSERT gives the job's read and
  // write edges plus a table edge via the job. The broken SELECT falls back to the textual scan,
  // marked heuristic, and CALL proc() names no routine.
  EXPECT_EQ(test::flow_edges(g),
            (Texts{"bq-job://j calls bq-routine://p/d/proc parsed,sql_script,inline",
                   "bq-job://j derives_from p/d/s parsed,sql_script,inline",
                   "bq-job://j writes_to p/d/t parsed,sql_script,inline",
                   "bq-job://j derives_from p/d/u heuristic,sql_script,inline",
                   "p/d/t derives_from p/d/s parsed,sql_script,inline via bq-job://j"}));
  // A statement that fails while others parse draws no warning.
  EXPECT_TRUE(g.diagnostics.empty());

  // When no statement parses, the scan still finds p.d.a but nothing in the table-less second
  // statement, and one warning says so.
  g = run("SELECT FROM p.d.a WHERE; SELECT FROM WHERE");
  EXPECT_EQ(test::flow_edges(g), Texts{"bq-job://j derives_from p/d/a heuristic,sql_script,inline"});
  EXPECT_EQ(test::warnings(g), Texts{"j.sql: no statement parsed; heuristic lineage only | "
                                     "table-level references were scanned textually"});

  // Only separators and spaces: nothing to analyse and no warning.
  EXPECT_TRUE(run("  ;; ").diagnostics.empty());

  // The naming context gives project P and dataset d: t takes both, e.u takes only the project,
  // and P is lowercased to p in ids. The name built from __unresolved__ parts gives no edge.
  NamingContext naming{"P", "d"};
  g = run("SELECT * FROM t JOIN e.u USING (k) JOIN `__unresolved__.__unresolved__.x` USING (k)", &naming);
  EXPECT_EQ(test::flow_edges(g), (Texts{"bq-job://j derives_from p/d/t parsed,sql_script,inline",
                                        "bq-job://j derives_from p/e/u parsed,sql_script,inline"}));
}

TEST_F(LineageScript, ParserThreadsCountAgainstTheAnalysedText) {
  // Room for the text and two threads: the third statement is not read.
  std::string sql = "SELECT * FROM p.d.a; SELECT * FROM p.d.b; SELECT * FROM p.d.c";
  // Each parsed statement costs one thread on top of the text, so a and b fit and c is skipped.
  // The 2109 in the message is the script's 61 bytes plus 2 × 1024.
  LineageGraph g = run(sql, nullptr,
                       LineageBounds(kMaxExpandedResources, sql.size() + 2 * kParserThreadCost));
  EXPECT_EQ(test::flow_edges(g), (Texts{"bq-job://j derives_from p/d/a parsed,sql_script,inline",
                                        "bq-job://j derives_from p/d/b parsed,sql_script,inline"}));
  EXPECT_EQ(test::messages(g), Texts{"lineage analysis exceeds 2109 bytes of SQL and JSON text; "
                                     "further texts skipped"});
}

TEST_F(LineageScript, StatementsPastTheLimitAreScannedWithoutAThread) {
  // Exactly at the limit a statement is parsed; one byte more and only the
  // textual scan reads it.
  std::string at_limit = "SELECT * FROM p.d.s";
  // The statement is padded with spaces to exactly kMaxSqlBytes, so the limit case is measured on
  // one statement.
  at_limit += std::string(kMaxSqlBytes - at_limit.size(), ' ');
  at_limit.back() = '1';  // keeps the trailing spaces inside the statement
  // Overwrites nine bytes before the final 1, so the text ends in WHERE 1=1 and keeps the length
  // of kMaxSqlBytes.
  at_limit.replace(at_limit.size() - 10, 9, " WHERE 1=");
  ASSERT_EQ(at_limit.size(), kMaxSqlBytes);
  LineageGraph g = run(at_limit);
  EXPECT_EQ(test::flow_edges(g), Texts{"bq-job://j derives_from p/d/s parsed,sql_script,inline"});
  // One byte past the limit, the statement gets no parser thread, and its table is found only by
  // the textual scan, marked heuristic.
  g = run(at_limit + "1");
  EXPECT_EQ(test::flow_edges(g), Texts{"bq-job://j derives_from p/d/s heuristic,sql_script,inline"});
}

}  // namespace
}  // namespace zemlor::sql_lineage
