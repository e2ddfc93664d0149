// BigQuery resources in the lineage graph: each type's identity, nodes and
// edges, schemas, SQL found inline or through fn::readFile, and the warnings
// of what cannot be read statically.
#include <gtest/gtest.h>

#include "lineage_test_support.h"
#include "project_test_support.h"

namespace zemlor::sql_lineage {
namespace {

using test::Export;
using Texts = std::vector<std::string>;

// Each dataset type is read under its own property names: gcp datasets by project and datasetId,
// the vexo type by gcpProject and dataset. The project P appears as p while the dataset keeps
// Sales; the datasetId a/b yields neither a node nor a warning.
TEST(LineageResolve, DatasetsByProjectPropertyOrDefault) {
  Export e;
  // URNs and source files are keyed by resource name, so only ds gets defined_by_urn, source_file
  // and a defined_by edge.
  e.urns["ds"] = "urn:ds";
  e.source_map["ds"] = "Zemlor.yaml";
  LineageGraph g = test::build(R"yaml(
resources:
  ds: {type: gcp:bigquery:Dataset, properties: {project: P, datasetId: Sales, description: money}}
  alt: {type: vexo:bigquery:Dataset, properties: {gcpProject: p2, dataset: d2}}
  dflt: {type: gcp:bigquery:Dataset, properties: {datasetId: d3}}
  dyn: {type: gcp:bigquery:Dataset, properties: {project: p, datasetId: "${other.name}"}}
  bad: {type: gcp:bigquery:Dataset, properties: {project: p, datasetId: "a/b"}}
  other: {type: t:m:R}
)yaml",
                               e);
  EXPECT_EQ(test::nodes(g), (Texts{"p project", "p/Sales dataset", "p2 project", "p2/d2 dataset"}));
  EXPECT_EQ(test::edges(g), (Texts{"p contains p/Sales structural",
                                   "p/Sales defined_by urn:ds structural",
                                   "p2 contains p2/d2 structural"}));
  const LineageNode* ds = test::node(g, "bq://p/Sales");
  EXPECT_EQ(ds->description, "money");
  EXPECT_EQ(ds->defined_by_urn, "urn:ds");
  EXPECT_EQ(ds->source_file, "Zemlor.yaml");
  // dflt has no project and the export has no default project yet, so it gets the same
  // dynamic-identity warning as dyn, whose datasetId interpolates another resource's output.
  EXPECT_EQ(test::warnings(g),
            (Texts{"dataset 'dflt' identity not statically resolvable | project or datasetId is "
                   "dynamic; lineage node omitted",
                   "dataset 'dyn' identity not statically resolvable | project or datasetId is "
                   "dynamic; lineage node omitted"}));

  // Once the export has a default project, a dataset without one lands under it: d becomes q/d,
  // with a q project node.
  e.default_bq_project = "q";
  g = test::build("resources:\n  d: {type: gcp:bigquery:Dataset, properties: {datasetId: d}}\n", e);
  EXPECT_EQ(test::nodes(g), (Texts{"q project", "q/d dataset"}));
}

// Table identity drops what follows $ in tableId, so events$20240101 is the table events. Schema
// entries without a name, or not objects at all, are dropped; nested fields become dotted columns
// such as a.b; column ids are lowercased while name keeps C.
TEST(LineageResolve, TablesViewsAndSchemas) {
  Export e;
  e.urns["v"] = "urn:v";
  LineageGraph g = test::build(R"yaml(
resources:
  t:
    type: "gcp:bigquery/table:Table"
    properties:
      project: p
      datasetId: d
      tableId: events$20240101
      schema: '[{"name": "a", "type": "RECORD", "fields": [{"name": "b", "mode": "REPEATED"}]},
                {"type": "no name"}, 7, {"name": "C", "description": "c"}]'
  v:
    type: gcp:bigquery:Table
    properties:
      project: p
      datasetId: d
      tableId: v
      view: {query: "SELECT a AS x FROM d.events"}
      materializedView: {query: "SELECT COUNT(*) AS n FROM `p.d.events`"}
  o:
    type: vexo:bigquery:Table
    properties: {project: p, datasetId: d, tableId: o, schema: '{"name": "a"}'}
  n:
    type: gcp:bigquery:Table
    properties: {project: p, datasetId: d, tableId: n, schema: 'not json'}
  dyn:
    type: gcp:bigquery:Table
    properties: {project: p, datasetId: d, tableId: "${o.id}"}
)yaml",
                               e);
  // v has both view and materializedView: its kind is materialized_view, yet its edges and its
  // only column x come from view.query, and the unqualified d.events takes v's project p.
  EXPECT_EQ(test::nodes(g), (Texts{"p project", "p/d dataset", "p/d/events table", "p/d/events#a column",
                                   "p/d/events#a.b column", "p/d/events#c column", "p/d/n table",
                                   "p/d/o table", "p/d/v materialized_view", "p/d/v#x column"}));
  const LineageNode* nested = test::node(g, "bq://p/d/events#a.b");
  EXPECT_EQ(nested->mode, "REPEATED");
  EXPECT_EQ(test::node(g, "bq://p/d/events#a")->data_type, "RECORD");
  EXPECT_EQ(test::node(g, "bq://p/d/events#c")->name, "C");
  // flow_edges also lists the structural defined_by edge, here from the URN set for v.
  EXPECT_EQ(test::flow_edges(g),
            (Texts{"p/d/v derives_from p/d/events parsed,view,inline",
                   "p/d/v defined_by urn:v structural",
                   "p/d/v#x column_derives_from p/d/events#a parsed,view,inline"}));
  // o's schema is a JSON object rather than an array, and n's is not JSON; both still keep their
  // table node. dyn's interpolated tableId leaves it without a node.
  EXPECT_EQ(test::warnings(g),
            (Texts{"table 'o' schema is not a JSON column array | columns omitted from lineage",
                   "table 'n' schema is not a JSON column array | columns omitted from lineage",
                   "table 'dyn' identity not statically resolvable | project/dataset/table is "
                   "dynamic; lineage limited"}));
}

// A TableSchema names its table by table rather than tableId and builds columns from columns, not
// from schema. The variable col resolves statically, so ${col} becomes id.
TEST(LineageResolve, TableSchemasWithRenames) {
  LineageGraph g = test::build(R"yaml(
variables:
  col: id
resources:
  s:
    type: vexo:bigquery:TableSchema
    properties:
      project: p
      datasetId: d
      table: t
      schema: [{type: INT64}, plain]
      columns:
        - {name: "${col}", type: INT64, mode: REQUIRED, description: key}
        - {name: NewName, alter: rename, alterFrom: OldName}
        - {name: other, alter: drop, alterFrom: gone}
        - {name: "${s.id}"}
  quiet:
    type: vexo:bigquery:TableSchema
    properties: {project: p, datasetId: d, table: "${s.id}"}
)yaml");
  // The rename yields a renamed_from edge between lowercased names; the drop entry keeps the
  // column other and adds no edge for gone; the entry named ${s.id} gives no column.
  EXPECT_EQ(test::nodes(g), (Texts{"p project", "p/d dataset", "p/d/t table", "p/d/t#id column",
                                   "p/d/t#newname column", "p/d/t#other column"}));
  EXPECT_EQ(test::flow_edges(g), Texts{"p/d/t#newname renamed_from p/d/t#oldname structural"});
  EXPECT_EQ(test::node(g, "bq://p/d/t#id")->mode, "REQUIRED");
  // Neither the dynamic column name nor quiet's dynamic table gives a diagnostic, unlike dynamic
  // Dataset and Table identities.
  EXPECT_TRUE(g.diagnostics.empty());
}

// A routine body is analysed with role routine_body; its unqualified out and src take the
// routine's project and dataset, and the project P is lowercased in the routine id.
TEST(LineageResolve, RoutinesAndTheirBodies) {
  Export e;
  e.urns["fn"] = "urn:fn";
  LineageGraph g = test::build(R"yaml(
resources:
  fn:
    type: gcp:bigquery:Routine
    properties:
      project: P
      datasetId: d
      routineId: clean
      description: cleans
      definitionBody: "INSERT INTO out SELECT * FROM src; CALL p.util.log('x')"
  dyn:
    type: gcp:bigquery:Routine
    properties: {project: p, datasetId: d, routineId: "${fn.id}"}
)yaml",
                               e);
  // CALL p.util.log gives a calls edge to that routine; the INSERT gives writes_to and
  // derives_from from the routine, plus a table-to-table edge via it.
  EXPECT_EQ(test::flow_edges(g),
            (Texts{"bq-routine://p/d/clean calls bq-routine://p/util/log parsed,routine_body,inline",
                   "bq-routine://p/d/clean writes_to p/d/out parsed,routine_body,inline",
                   "bq-routine://p/d/clean derives_from p/d/src parsed,routine_body,inline",
                   "bq-routine://p/d/clean defined_by urn:fn structural",
                   "p/d/out derives_from p/d/src parsed,routine_body,inline via "
                   "bq-routine://p/d/clean"}));
  const LineageNode* routine = test::node(g, "bq-routine://p/d/clean");
  ASSERT_NE(routine, nullptr);
  EXPECT_EQ(routine->kind, LineageNodeKind::Routine);
  EXPECT_EQ(routine->description, "cleans");
  EXPECT_EQ(test::warnings(g),
            Texts{"routine 'dyn' identity not statically resolvable | project/dataset/routineId is "
                  "dynamic; lineage node omitted"});
}

// Job ids embed the graph's organization, the default project and the resource name.
// defaultDataset work qualifies staged, and p.x.u is read as dataset x, table u in the default
// project.
TEST(LineageResolve, QueryJobsWriteTheirDestination) {
  Export e;
  e.organization = "";
  e.default_bq_project = "p";
  e.urns["load"] = "urn:load";
  LineageGraph g = test::build(R"yaml(
resources:
  load:
    type: gcp:bigquery:Job
    properties:
      query:
        query: "INSERT INTO `p.d.t` SELECT * FROM `p.d.s`; SELECT * FROM staged JOIN p.x.u USING (k)"
        destinationTable: {datasetId: d, tableId: agg}
        defaultDataset: {datasetId: work}
  nodest:
    type: gcp:bigquery:Job
    properties:
      query: {query: "SELECT 1 FROM raw.r"}
)yaml",
                               e);
  // destinationTable gives a structural writes_to for agg, and agg then derives from every table
  // the script reads, s from the INSERT included, while t derives only from s. nodest has no
  // destination, so it has read edges only.
  EXPECT_EQ(test::flow_edges(g),
            (Texts{"bq-job://organization/p/dev/load writes_to p/d/agg structural,job_query",
                   "bq-job://organization/p/dev/load derives_from p/d/s parsed,job_query,inline",
                   "bq-job://organization/p/dev/load writes_to p/d/t parsed,job_query,inline",
                   "bq-job://organization/p/dev/load derives_from p/work/staged parsed,job_query,inline",
                   "bq-job://organization/p/dev/load derives_from p/x/u parsed,job_query,inline",
                   "bq-job://organization/p/dev/load defined_by urn:load structural",
                   "bq-job://organization/p/dev/nodest derives_from p/raw/r parsed,job_query,inline",
                   "p/d/agg derives_from p/d/s parsed,job_query,inline via "
                   "bq-job://organization/p/dev/load",
                   "p/d/agg derives_from p/work/staged parsed,job_query,inline via "
                   "bq-job://organization/p/dev/load",
                   "p/d/agg derives_from p/x/u parsed,job_query,inline via "
                   "bq-job://organization/p/dev/load",
                   "p/d/t derives_from p/d/s parsed,job_query,inline via "
                   "bq-job://organization/p/dev/load"}));
  const LineageNode* job = test::node(g, "bq-job://organization/p/dev/load");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->kind, LineageNodeKind::Job);
  EXPECT_EQ(job->name, "load");
  // A job node carries no BigQuery project of its own.
  EXPECT_EQ(job->bq_project, std::nullopt);
  EXPECT_EQ(g.organization, "organization");
  EXPECT_TRUE(g.diagnostics.empty());
}

// A destination_table_name_template holding a placeholder such as {run_date} names no single
// table, so daily writes to the dataset tmpl with a warning; a template without one names the
// table fixed.
TEST(LineageResolve, ScheduledQueriesAndScripts) {
  Export e;
  e.default_bq_project = "p";
  LineageGraph g = test::build(R"yaml(
resources:
  daily:
    type: gcp:bigquery:DataTransferConfig
    properties:
      destinationDatasetId: tmpl
      params:
        destination_table_name_template: "daily_{run_date}"
        query: "SELECT * FROM d.s"
  fixed:
    type: gcp:bigquery:DataTransferConfig
    properties:
      destinationDatasetId: rep
      params: {destination_table_name_template: fixed, query: "SELECT * FROM p.d.s WHERE"}
  script:
    type: vexo:scheduler:SqlJob
    properties:
      sql: {fn::invoke: {function: gcp:bigquery:getQuery, return: text}}
)yaml",
                               e);
  // fixed's query ends in a bare WHERE, so its read edge is heuristic and it gets the no-statement
  // warning; script's SQL is an fn::invoke, which yields no edges, only the unresolvable warning.
  EXPECT_EQ(test::flow_edges(g),
            (Texts{"bq-job://acme/p/dev/daily derives_from p/d/s parsed,scheduled_query,inline",
                   "bq-job://acme/p/dev/daily writes_to p/tmpl structural,scheduled_query",
                   "bq-job://acme/p/dev/fixed derives_from p/d/s heuristic,scheduled_query,inline",
                   "bq-job://acme/p/dev/fixed writes_to p/rep/fixed structural,scheduled_query",
                   "p/rep/fixed derives_from p/d/s parsed,scheduled_query,inline via "
                   "bq-job://acme/p/dev/fixed"}));
  // The dataset of a templated destination gets no node of its own.
  EXPECT_EQ(test::node(g, "bq://p/tmpl"), nullptr);
  EXPECT_EQ(test::warnings(g),
            (Texts{"daily: templated destination table | dataset-level writes_to edge emitted "
                   "instead of table-level",
                   "fixed.sql: no statement parsed; heuristic lineage only | table-level references "
                   "were scanned textually",
                   "script.sql: SQL is not statically resolvable | dynamic expressions (config, "
                   "resource outputs, invokes) are skipped by static lineage"}));
}

// SQL reached through fn::readFile is read relative to project_dir, and its edges carry the
// provenance file instead of inline.
TEST(LineageResolve, SqlReadFromProjectFiles) {
  project::test::ProjectDir dir;
  dir.mkdir("sql");
  dir.write("sql/view.sql", "SELECT k FROM p.d.s");
  dir.write("sql/job.sql", "INSERT INTO p.d.t SELECT * FROM p.d.s");
  // A lone 0xFF byte makes this file invalid UTF-8.
  dir.write("sql/bad.sql", "SELECT \xFF");
  // Longer than the parser reads, so scanned textually as the same text
  // written inline would be; and longer than the analysis reads, which is
  // sized and not read (the file is sparse).
  dir.write("sql/big.sql", "SELECT * FROM p.d.big /*" + std::string(kMaxSqlBytes, 'x') + "*/");
  dir.write("sql/huge.sql", "");
  std::filesystem::resize_file(std::filesystem::path(dir.path()) / "sql/huge.sql",
                               kMaxAnalysedTextBytes + 1);
  // outside is a separate directory, reached from the project directory by ../ and its name, so
  // the path leaves the project.
  project::test::ProjectDir outside;
  outside.write("x.sql", "SELECT 1");
  Export e;
  e.project_dir = dir.path();
  // v's readFile path interpolates the variable file, which resolves statically; dynamic's path
  // refers to another resource's output.
  std::string yaml = R"yaml(
variables:
  file: sql/view.sql
resources:
  v:
    type: gcp:bigquery:Table
    properties:
      project: p
      datasetId: d
      tableId: v
      view: {query: {fn::readFile: "${file}"}}
  j: {type: vexo:scheduler:SqlJob, properties: {sql: {fn::readFile: sql/job.sql}}}
  escape: {type: vexo:scheduler:SqlJob, properties: {sql: {fn::readFile: "../)yaml" +
                     std::string(std::filesystem::path(outside.path()).filename()) + R"yaml(/x.sql"}}}
  absolute: {type: vexo:scheduler:SqlJob, properties: {sql: {fn::readFile: /etc/hostname}}}
  missing: {type: vexo:scheduler:SqlJob, properties: {sql: {fn::readFile: sql/none.sql}}}
  folder: {type: vexo:scheduler:SqlJob, properties: {sql: {fn::readFile: sql}}}
  invalid: {type: vexo:scheduler:SqlJob, properties: {sql: {fn::readFile: sql/bad.sql}}}
  again: {type: vexo:scheduler:SqlJob, properties: {sql: {fn::readFile: sql/bad.sql}}}
  big: {type: vexo:scheduler:SqlJob, properties: {sql: {fn::readFile: sql/big.sql}}}
  huge: {type: vexo:scheduler:SqlJob, properties: {sql: {fn::readFile: sql/huge.sql}}}
  dynamic: {type: vexo:scheduler:SqlJob, properties: {sql: {fn::readFile: "${j.path}"}}}
)yaml";
  LineageGraph g = test::build(yaml, e);
  EXPECT_EQ(test::flow_edges(g),
            (Texts{"bq-job://acme/p/dev/big derives_from p/d/big heuristic,sql_script,file",
                   "bq-job://acme/p/dev/j derives_from p/d/s parsed,sql_script,file",
                   "bq-job://acme/p/dev/j writes_to p/d/t parsed,sql_script,file",
                   "p/d/t derives_from p/d/s parsed,sql_script,file via bq-job://acme/p/dev/j",
                   "p/d/v derives_from p/d/s parsed,view,file",
                   "p/d/v#k column_derives_from p/d/s#k parsed,view,file"}));
  Texts got = test::warnings(g);
  // One warning per failing resource, in declaration order: dynamic's unresolvable path adds none,
  // and again reports the same read failure as invalid in its own warning.
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0], "escape.sql: fn::readFile rejected | readFile: path '../" +
                        std::string(std::filesystem::path(outside.path()).filename()) +
                        "/x.sql' escapes project directory");
  EXPECT_EQ(got[1], "absolute.sql: fn::readFile rejected | readFile: absolute paths are not allowed: "
                    "'/etc/hostname'");
  // missing and folder are matched by prefix because a system error text follows.
  EXPECT_TRUE(got[2].starts_with("missing.sql: fn::readFile rejected | readFile: failed to resolve "
                                 "'sql/none.sql': "))
      << got[2];
  EXPECT_TRUE(got[3].starts_with("folder.sql: failed to read 'sql' | ")) << got[3];
  EXPECT_EQ(got[4], "invalid.sql: failed to read 'sql/bad.sql' | stream did not contain valid UTF-8");
  EXPECT_EQ(got[5], "again.sql: failed to read 'sql/bad.sql' | stream did not contain valid UTF-8");
  EXPECT_EQ(got[6], "big.sql: no statement parsed; heuristic lineage only | table-level references "
                    "were scanned textually");
  EXPECT_EQ(got[7], "huge.sql: failed to read 'sql/huge.sql' | file exceeds 268435456 bytes; skipped "
                    "by static lineage");

  // Without a project directory readFile is not attempted; the first message belongs to v, the
  // first resource.
  e.project_dir.reset();
  g = test::build(yaml, e);
  EXPECT_EQ(test::messages(g)[0], "v.view.query: fn::readFile skipped (no project directory)");
}

// Each row of extra_sql_properties names a resource type, a dotted property path and the role its
// SQL gets; a row may name a custom type or one already handled.
TEST(LineageResolve, ExtraSqlPropertyRows) {
  Export e;
  LineageExportContext context = e.context();
  context.extra_sql_properties = {{"acme:warehouse:View", "definition.sql", SqlRole::MaterializedView},
                                  {"gcp:bigquery:Job", "query.query", SqlRole::SqlScript}};
  // The custom view type is identified by project, dataset and name, and its unqualified s takes
  // that project and dataset.
  ast::TemplateDecl decl = test::parse(R"yaml(
resources:
  v:
    type: acme:warehouse:View
    properties: {project: p, dataset: d, name: mv, definition: {sql: "SELECT k FROM s"}}
  j:
    type: gcp:bigquery:Job
    properties: {query: {query: "SELECT * FROM p.d.s", destinationTable: {projectId: p, datasetId: d, tableId: t}}}
)yaml");
  // build_lineage_graph is called directly so that it gets the edited context.
  LineageGraph g = build_lineage_graph(decl, context, {});
  // The job's query.query is analysed with role sql_script as its row says, and the expected edges
  // hold no writes_to for its destinationTable.
  EXPECT_EQ(test::flow_edges(g),
            (Texts{"bq-job://acme/p/dev/j derives_from p/d/s parsed,sql_script,inline",
                   "p/d/mv derives_from p/d/s parsed,materialized_view,inline",
                   "p/d/mv#k column_derives_from p/d/s#k parsed,materialized_view,inline"}));
  // The row's role MaterializedView also sets the node kind.
  EXPECT_EQ(test::node(g, "bq://p/d/mv")->kind, LineageNodeKind::MaterializedView);
}

TEST(LineageResolve, UnparseableQueriesFallBackToTheTextualScan) {
  LineageGraph g = test::build(R"yaml(
resources:
  a:
    type: gcp:bigquery:Table
    properties:
      project: p
      datasetId: d
      tableId: a
      view: {query: "SELECT FROM p.d.s JOIN `p.d.u` JOIN d.a WHERE"}
  b:
    type: gcp:bigquery:Table
    properties: {project: p, datasetId: d, tableId: b, view: {query: "SELECT FROM WHERE"}}
  c:
    type: gcp:bigquery:Table
    properties: {project: p, datasetId: d, tableId: c, view: {query: "SELECT * FROM p.d.s"}}
)yaml");
  // a's scan finds p.d.s and the backquoted p.d.u; d.a is the view itself and gives no edge. b
  // names no table, so it has no edges. c parses, so its edge is parsed but table-level only.
  EXPECT_EQ(test::flow_edges(g), (Texts{"p/d/a derives_from p/d/s heuristic,view,inline",
                                        "p/d/a derives_from p/d/u heuristic,view,inline",
                                        "p/d/c derives_from p/d/s parsed,view,inline"}));
  Texts got = test::warnings(g);
  ASSERT_EQ(got.size(), 3u);
  // Both parse failures are matched by prefix because parser detail follows syntax error; a's
  // warning says heuristic refs were used, b's that no lineage was extracted.
  EXPECT_TRUE(got[0].starts_with("a.view.query: SQL not parseable; heuristic table refs used | syntax "
                                 "error"))
      << got[0];
  EXPECT_TRUE(got[1].starts_with("b.view.query: SQL not parseable; no lineage extracted | syntax error"))
      << got[1];
  EXPECT_EQ(got[2], "c.view.query: SELECT * limits column lineage | star projections without schema "
                    "resolve at table level only");
}

}  // namespace
}  // namespace zemlor::sql_lineage
