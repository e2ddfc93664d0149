"""export_sql_lineage: the stack's SQL lineage graph as a dict."""
import json
import os

import pytest

import _native
from support import ANY_CALL_PRELUDE, run_child, small_stack, write_project


def export(tmp_path, main, stack="dev", organization="acme", files=None, **kwargs):
    return _native.export_sql_lineage(write_project(tmp_path, main, **(files or {})), stack, organization,
                                      **kwargs)


def short(node_id):
    return node_id[len("bq://"):] if node_id.startswith("bq://") else node_id


def flows(graph):
    """(source, relationship, target, resolution, role, provenance, via) of every edge but
    containment, ids without their bq:// prefix."""
    return [(short(e["source_id"]), e["relationship"], short(e["target_id"]), e["resolution"],
             e.get("sql_role"), e.get("sql_provenance"), e.get("via"))
            for e in graph["edges"] if e["relationship"] != "contains"]


def kinds(graph):
    return {short(n["id"]): n["kind"] for n in graph["nodes"]}


def warnings(graph):
    assert all(not d["is_error"] for d in graph["diagnostics"])
    return [(d["message"], d["detail"]) for d in graph["diagnostics"]]


def urn(type_token, name, project_name="app", stack="dev"):
    return f"urn:zemlor:{stack}::{project_name}::{type_token}::{name}"


def test_empty_project_has_an_empty_graph(tmp_path):
    graph = export(tmp_path, "name: app\nresources:\n  b: {type: 'aws:s3:Bucket'}\n")
    assert list(graph) == ["edges", "nodes", "organization", "project", "schema_version", "stack",
                           "diagnostics"]
    assert graph["nodes"] == [] and graph["edges"] == [] and graph["diagnostics"] == []
    assert (graph["organization"], graph["project"], graph["stack"]) == ("acme", "app", "dev")
    assert graph["schema_version"] == 1


DATASET_AND_TABLES = """\
name: app
resources:
  sales:
    type: gcp:bigquery:Dataset
    properties: {project: Acme-Data, datasetId: sales, description: Sales data}
  orders:
    type: gcp:bigquery:Table
    properties:
      project: acme-data
      datasetId: ${sales.datasetId}
      tableId: orders
  events:
    type: gcp:bigquery:Table
    properties:
      project: acme-data
      datasetId: sales
      tableId: events
      schema: '[{"name": "id", "type": "INT64", "mode": "REQUIRED"},
                {"name": "payload", "type": "RECORD", "fields": [{"name": "Kind", "type": "STRING"}]}]'
"""


def test_datasets_and_tables(tmp_path):
    graph = export(tmp_path, DATASET_AND_TABLES)
    assert kinds(graph) == {
        "acme-data": "project", "acme-data/sales": "dataset", "acme-data/sales/events": "table",
        "acme-data/sales/events#id": "column", "acme-data/sales/events#payload": "column",
        "acme-data/sales/events#payload.kind": "column"}
    nodes = {short(n["id"]): n for n in graph["nodes"]}
    dataset = nodes["acme-data/sales"]
    assert dataset["description"] == "Sales data"
    assert dataset["defined_by_urn"] == urn("gcp:bigquery/dataset:Dataset", "sales")
    assert dataset["source_file"] == "Zemlor.yaml"
    assert list(dataset) == sorted(dataset)
    assert all(list(e) == sorted(e) for e in graph["edges"])
    column = nodes["acme-data/sales/events#payload.kind"]
    assert (column["name"], column["column"], column["data_type"]) == ("payload.Kind", "payload.Kind",
                                                                     "STRING")
    assert "mode" not in column and "defined_by_urn" not in column
    assert ("acme-data/sales/events", "defined_by", urn("gcp:bigquery/table:Table", "events"),
            "structural", None, None, None) in flows(graph)
    # The table whose dataset is another resource's output has no identity.
    assert warnings(graph) == [("table 'orders' identity not statically resolvable",
                                "project/dataset/table is dynamic; lineage limited")]


VIEWS = """\
name: app
resources:
  v:
    type: gcp:bigquery:Table
    properties:
      project: p
      datasetId: mart
      tableId: customer_totals
      view:
        query: |
          WITH o AS (SELECT customer_id, amount FROM `p.sales.orders`)
          SELECT c.customer_id AS Customer, SUM(o.amount) AS total
          FROM o JOIN sales.customers AS c USING (customer_id)
          GROUP BY 1
  mv:
    type: gcp:bigquery:Table
    properties:
      project: p
      datasetId: mart
      tableId: all_orders
      materializedView: {query: "SELECT * FROM p.sales.orders"}
"""


def test_views_and_materialized_views(tmp_path):
    graph = export(tmp_path, VIEWS)
    assert kinds(graph)["p/mart/customer_totals"] == "view"
    assert kinds(graph)["p/mart/all_orders"] == "materialized_view"
    view_urn = urn("gcp:bigquery/table:Table", "v")
    assert flows(graph) == [
        ("p/mart/all_orders", "derives_from", "p/sales/orders", "parsed", "materialized_view",
         "inline", None),
        ("p/mart/all_orders", "defined_by", urn("gcp:bigquery/table:Table", "mv"), "structural", None,
         None, None),
        ("p/mart/customer_totals", "derives_from", "p/sales/customers", "parsed", "view", "inline",
         None),
        ("p/mart/customer_totals", "derives_from", "p/sales/orders", "parsed", "view", "inline", None),
        ("p/mart/customer_totals", "defined_by", view_urn, "structural", None, None, None),
        ("p/mart/customer_totals#customer", "column_derives_from", "p/sales/customers#customer_id",
         "parsed", "view", "inline", None),
        ("p/mart/customer_totals#total", "column_derives_from", "p/sales/orders#amount", "parsed",
         "view", "inline", None),
    ]
    assert warnings(graph) == [("mv.materializedView.query: SELECT * limits column lineage",
                                "star projections without schema resolve at table level only")]


JOBS = """\
name: app
config:
  gcp:project: p
resources:
  load:
    type: gcp:bigquery:Job
    properties:
      query:
        query: {fn::readFile: sql/load.sql}
        destinationTable: {datasetId: mart, tableId: daily}
  nightly:
    type: gcp:bigquery:DataTransferConfig
    properties:
      destinationDatasetId: mart
      params:
        destination_table_name_template: "nightly_{run_date}"
        query: "SELECT * FROM sales.orders"
  fn:
    type: gcp:bigquery:Routine
    properties:
      datasetId: util
      routineId: refresh
      definitionBody: "CALL p.util.log('x'); DELETE FROM util.tmp WHERE true"
  script:
    type: vexo:scheduler:SqlJob
    properties:
      sql: "MERGE mart.t USING staging.s ON t.k = s.k WHEN MATCHED THEN DELETE"
"""


def test_jobs_scheduled_queries_routines_and_scripts(tmp_path):
    graph = export(tmp_path, JOBS, organization="", files={
        "sql/load.sql": "INSERT INTO `p.mart.raw` SELECT * FROM `p.sales.orders`"})
    job = "bq-job://organization/app/dev/load"
    nightly = "bq-job://organization/app/dev/nightly"
    script = "bq-job://organization/app/dev/script"
    routine = "bq-routine://p/util/refresh"
    edges = flows(graph)
    for edge in [
        (job, "writes_to", "p/mart/daily", "structural", "job_query", None, None),
        (job, "writes_to", "p/mart/raw", "parsed", "job_query", "file", None),
        (job, "derives_from", "p/sales/orders", "parsed", "job_query", "file", None),
        ("p/mart/raw", "derives_from", "p/sales/orders", "parsed", "job_query", "file", job),
        ("p/mart/daily", "derives_from", "p/sales/orders", "parsed", "job_query", "file", job),
        (job, "defined_by", urn("gcp:bigquery/job:Job", "load"), "structural", None, None, None),
        (nightly, "writes_to", "p/mart", "structural", "scheduled_query", None, None),
        (nightly, "derives_from", "p/sales/orders", "parsed", "scheduled_query", "inline", None),
        (routine, "calls", "bq-routine://p/util/log", "parsed", "routine_body", "inline", None),
        (routine, "writes_to", "p/util/tmp", "parsed", "routine_body", "inline", None),
        (script, "writes_to", "p/mart/t", "parsed", "sql_script", "inline", None),
        (script, "derives_from", "p/staging/s", "parsed", "sql_script", "inline", None),
    ]:
        assert edge in edges
    nodes = {n["id"]: n for n in graph["nodes"]}
    assert nodes[job]["kind"] == "job" and nodes[job]["organization"] == "organization"
    assert nodes[routine]["kind"] == "routine"
    assert warnings(graph) == [("nightly: templated destination table",
                                "dataset-level writes_to edge emitted instead of table-level")]


DBT = """\
name: app
resources:
  analytics:
    type: vexo:dbt:Project
    properties:
      gcpProject: p
      dataset: marts
      sources: {raw: {dataset: raw, tables: [events]}}
  nz:
    type: vexo:dbt:Macro
    properties: {args: [col], sql: "coalesce(col, 0)"}
  stg_events:
    type: vexo:dbt:Model
    properties:
      context: ${analytics}
      macros: {nz: "${nz}"}
      sql: |
        {# the staging model: one row per event #}
        {{ config(materialized='view') }}
        select id, {{ nz('amount') }} as amount from {{ source('raw', 'events') }}
  daily:
    type: vexo:dbt:Model
    properties:
      context: ${analytics}
      modelRefs: {events: "${stg_events}"}
      macros: {nz: "${nz}"}
      sql: "select id, amount from {{ ref('events') }} where {{ is_incremental() }}"
"""


def test_dbt_models(tmp_path):
    graph = export(tmp_path, DBT)
    edges = flows(graph)
    for edge in [
        ("p/marts/daily", "derives_from", "p/marts/stg_events", "parsed", "dbt_model", "inline", None),
        ("p/marts/daily#amount", "column_derives_from", "p/marts/stg_events#amount", "parsed",
         "dbt_model", "inline", None),
        ("p/marts/stg_events", "derives_from", "p/raw/events", "parsed", "dbt_model", "inline", None),
        ("p/marts/stg_events#amount", "column_derives_from", "p/raw/events#amount", "parsed",
         "dbt_model", "inline", None),
    ]:
        assert edge in edges
    assert warnings(graph) == [
        ("daily.sql: unknown jinja call 'is_incremental' replaced with NULL",
         "declare it under the model's `macros:` map to expand it")]


DBT_INCREMENTAL = """\
name: app
resources:
  analytics:
    type: vexo:dbt:Project
    properties: {gcpProject: p, dataset: marts, sources: {raw: {dataset: raw, tables: [events]}}}
  events:
    type: vexo:dbt:Model
    properties:
      sql: |
        select {{ source('raw', 'events') }}.id, ts from {{ source('raw', 'events') }}
        where ts > (select max(ts) from {{ this }})
        union all select id, ts from {{ this }}
"""


def test_dbt_incremental_model_does_not_derive_from_itself(tmp_path):
    graph = export(tmp_path, DBT_INCREMENTAL)
    assert flows(graph) == [
        ("p/marts/events", "derives_from", "p/raw/events", "parsed", "dbt_model", "inline", None),
        ("p/marts/events", "defined_by", urn("vexo:dbt/model:Model", "events"), "structural", None,
         None, None),
        ("p/marts/events#id", "column_derives_from", "p/raw/events#id", "parsed", "dbt_model",
         "inline", None),
        ("p/marts/events#ts", "column_derives_from", "p/raw/events#ts", "parsed", "dbt_model",
         "inline", None),
    ]
    assert warnings(graph) == []


def test_declared_lineage(tmp_path):
    main = """\
name: app
outputs:
  ordersLineage: |
    {"produces": [{"project": "p", "dataset": "mart", "table": "orders",
                   "columns": [{"name": "ID", "type": "INT64"}]}],
     "consumes": [{"project": "p", "dataset": "raw", "table": "orders"}],
     "columnLineage": [{"output": "p.mart.orders.ID", "from": ["p.raw.orders.id"]}]}
  brokenLineage: '{"produces": [{"dataset": "d"}]}'
"""
    graph = export(tmp_path, main)
    assert flows(graph) == [
        ("p/mart/orders", "derives_from", "p/raw/orders", "declared", None, None, None),
        ("p/mart/orders#id", "column_derives_from", "p/raw/orders#id", "declared", None, None, None)]
    assert warnings(graph) == [("output 'brokenLineage' is not valid declared-lineage JSON",
                                "missing field `table` at line 1 column 30")]


@pytest.mark.parametrize("path, message, detail", [
    ("../outside.sql", "v.view.query: fn::readFile rejected",
     "readFile: path '../outside.sql' escapes project directory"),
    ("/etc/passwd", "v.view.query: fn::readFile rejected",
     "readFile: absolute paths are not allowed: '/etc/passwd'"),
    ("missing.sql", "v.view.query: fn::readFile rejected",
     "readFile: failed to resolve 'missing.sql': "),
    ("sql", "v.view.query: failed to read 'sql'", "Is a directory"),
])
def test_read_file_refusals(tmp_path, path, message, detail):
    inner = tmp_path / "proj"
    inner.mkdir()
    (tmp_path / "outside.sql").write_text("SELECT 1 FROM p.d.secret")
    main = f"""\
name: app
resources:
  v:
    type: gcp:bigquery:Table
    properties:
      project: p
      datasetId: d
      tableId: v
      view: {{query: {{fn::readFile: "{path}"}}}}
"""
    graph = export(inner, main, files={"sql/view.sql": "SELECT 1"})
    [(got_message, got_detail)] = warnings(graph)
    assert got_message == message
    assert got_detail.startswith(detail)
    assert "secret" not in str(graph["edges"])


def test_export_rules(tmp_path):
    main = """\
name: app
config:
  gcp:project: from-config
resources:
  stack:
    type: gcp:bigquery:Dataset
    properties: {datasetId: d}
outputs:
  id: ${stack.id}
"""
    # The resource keyed "stack" is defined by its own resource node, never
    # by the stack node of the resource graph.
    graph = export(tmp_path, main, organization="")
    dataset = next(n for n in graph["nodes"] if n["kind"] == "dataset")
    assert dataset["id"] == "bq://from-config/d"
    assert dataset["defined_by_urn"] == urn("gcp:bigquery/dataset:Dataset", "stack")
    # The resource graph's warnings (here the organization placeholder) are
    # not the lineage's.
    assert graph["diagnostics"] == []
    assert graph["organization"] == "organization"

    # An empty project counts as given, and makes no identity.
    graph = _native.export_sql_lineage(str(tmp_path), "dev", default_bq_project="")
    assert graph["nodes"] == [] and graph["diagnostics"] == []
    graph = _native.export_sql_lineage(str(tmp_path), "dev", default_bq_project=None)
    assert [n["id"] for n in graph["nodes"]] == ["bq://from-config", "bq://from-config/d"]
    graph = _native.export_sql_lineage(str(tmp_path), "", jinja_context={"stack_name": "prod"},
                                       default_bq_project="Arg")
    assert graph["stack"] == "prod"
    assert [n["id"] for n in graph["nodes"]] == ["bq://arg", "bq://arg/d"]


def test_failures(tmp_path):
    with pytest.raises(ValueError, match="^stack is required"):
        _native.export_sql_lineage(str(tmp_path / "none"), "")
    with pytest.raises(ValueError, match="^Failed to discover project files: "):
        _native.export_sql_lineage(str(tmp_path / "none"), "dev")
    write_project(tmp_path, "name: app\nresources:\n  a: {type: t:m:R, properties: {x: '${nope.id}'}}\n")
    with pytest.raises(ValueError, match="^Failed to export dependency graph: "):
        _native.export_sql_lineage(str(tmp_path), "dev")
    with pytest.raises(TypeError) as raised:
        _native.export_sql_lineage(str(tmp_path), "dev", default_bq_project=1)
    assert "while processing 'default_bq_project'" in raised.value.__notes__
    with pytest.raises(TypeError):
        _native.export_sql_lineage(str(tmp_path), "dev", organization=None)


def test_schema_that_loads_names_the_defining_resources_by_its_types(tmp_path):
    # The schema knows the dataset's type under a key of its own, found through
    # an alias; it does not know the table's, which keeps its canonical token.
    # properties, inputs, outputs, secrets, secret inputs, aliases, property
    # types, is_component, required inputs, input property types
    dataset_type = [[], [], [], [], [], ["gcp:bigquery/dataset:Dataset"], {}, False, [], {}]
    schema = {"packages": {"gcp": {"name": "gcp", "version": "1", "functions": {}, "resources": {
        "gcp:bigquery/datasetV2:Dataset": dataset_type}}}}
    main = """\
name: app
resources:
  sales:
    type: gcp:bigquery:Dataset
    properties: {project: p, datasetId: sales}
  orders:
    type: gcp:bigquery:Table
    properties: {project: p, datasetId: sales, tableId: orders}
"""
    path = write_project(tmp_path, main, **{"schema.json": json.dumps(schema)})
    graph = _native.export_sql_lineage(path, "dev", "acme", schema_dir=os.path.join(path, "schema.json"))
    dataset_urn = urn("gcp:bigquery/datasetV2:Dataset", "sales")
    table_urn = urn("gcp:bigquery/table:Table", "orders")
    nodes = {short(n["id"]): n for n in graph["nodes"]}
    assert (nodes["p/sales"]["defined_by_urn"], nodes["p/sales/orders"]["defined_by_urn"]) == (
        dataset_urn, table_urn)
    assert [e for e in flows(graph) if e[1] == "defined_by"] == [
        ("p/sales", "defined_by", dataset_urn, "structural", None, None, None),
        ("p/sales/orders", "defined_by", table_urn, "structural", None, None, None)]
    assert warnings(graph) == []


def test_schema_dir_that_does_not_load_is_no_schema(tmp_path):
    path = write_project(tmp_path, VIEWS)
    plain = _native.export_sql_lineage(path, "dev", "acme")
    assert _native.export_sql_lineage(path, "dev", "acme",
                                      schema_dir=os.path.join(path, "missing.json")) == plain


def test_hostile_projects_are_bounded(tmp_path):

    def write(name, text):
        d = tmp_path / name
        d.mkdir()
        (d / "Zemlor.yaml").write_text(text, encoding="utf-8")
        return str(d)

    # Components instantiating the next one twice, thirty levels deep.
    bomb = "components:\n" + "".join(
        f"  c{i}:\n    resources:\n      a: {{type: c{i + 1}}}\n      b: {{type: c{i + 1}}}\n"
        for i in range(30))
    bomb += ("  c30:\n    resources:\n      j: {type: 'vexo:scheduler:SqlJob', "
             "properties: {sql: 'SELECT * FROM p.d.t'}}\nresources:\n  top: {type: c0}\n")
    # Variables doubling each other: 2^40 bytes of SQL if resolved.
    doubling = "variables:\n  v0: 'SELECT 1 '\n" + "".join(
        f"  v{i + 1}: '${{v{i}}}${{v{i}}}'\n" for i in range(40))
    doubling += "resources:\n  j: {type: 'vexo:scheduler:SqlJob', properties: {sql: '${v40}'}}\n"
    # A macro whose body repeats its argument sixteen times.
    growing = """\
resources:
  m: {type: 'vexo:dbt:Macro', properties: {args: [x], sql: "x x x x x x x x x x x x x x x x"}}
  model:
    type: 'vexo:dbt:Model'
    properties:
      context: {project: p, dataset: d}
      macros: {m: '${m}'}
      sql: "{{ m('%s') }}"
""" % ("y" * 200000)
    huge = write("huge", "resources:\n  j: {type: 'vexo:scheduler:SqlJob', "
                 "properties: {sql: {fn::readFile: huge.sql}}}\n")
    with open(os.path.join(huge, "huge.sql"), "wb") as f:
        f.truncate(300 << 20)
    outcomes = run_child(
        """
        import threading
        for path in sys.argv[1:5]:
            report(lambda p=path: [d["message"] for d in _native.export_sql_lineage(p, "dev")["diagnostics"]])
        threading.stack_size(int(sys.argv[5]))
        t = threading.Thread(target=report, args=(lambda: len(_native.export_sql_lineage(sys.argv[1], "dev")["nodes"]),))
        t.start()
        t.join()
        """,
        ANY_CALL_PRELUDE,
        argv=[write("bomb", bomb), write("doubling", doubling), write("growing", growing), huge,
              str(small_stack(64))],
        memory_limit=2 << 30,
        timeout=120,
    )
    bomb_messages, doubling_messages, growing_messages, huge_messages, on_small_stack = outcomes
    assert "component expansion in lineage exceeds 100000 resources; expansion truncated" in \
        bomb_messages["result"]
    assert doubling_messages["result"] == [
        "j.sql: SQL is not statically resolvable",
        "literal values exceed 67108864 bytes; further literals omitted"]
    assert "model.sql: jinja expansion exceeded 1048576 bytes" in growing_messages["result"]
    assert huge_messages["result"] == ["j.sql: failed to read 'huge.sql'"]
    assert "result" in on_small_stack, on_small_stack


def test_both_exports_expand_the_component_the_graph_expands(tmp_path):
    # Both components answer to "demo:x"; the one declared later is the one
    # expanded, and the lineage's dataset is defined by its child's node.
    main = """\
name: demo
components:
  x:
    resources:
      first: {type: gcp:bigquery:Dataset, properties: {project: p, datasetId: from_x}}
  demo:x:
    resources:
      second: {type: gcp:bigquery:Dataset, properties: {project: p, datasetId: from_demo_x}}
resources:
  r: {type: "demo:x"}
"""
    graph = _native.export_dependency_graph(write_project(tmp_path, main), "dev", "acme")
    children = {n["logical_name"]: n["id"] for n in graph["nodes"] if n["kind"] == "component_child"}
    assert list(children) == ["r.second"]
    lineage = export(tmp_path, main)
    datasets = {short(n["id"]): n.get("defined_by_urn") for n in lineage["nodes"] if n["kind"] == "dataset"}
    assert datasets == {"p/from_demo_x": children["r.second"]}
