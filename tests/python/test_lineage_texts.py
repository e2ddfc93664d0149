"""The texts the lineage export reads beside its SQL statements: dbt model
SQL expanded through macros, table schemas in JSON, and SQL files read with
fn::readFile. Each project runs in a fresh interpreter held to a memory limit
(RLIMIT_AS) and a kill limit that only catches a hang; bounds are proven by
what the call answers, never by its time.
"""
import json
import os

from support import run_child, small_stack, write_project

MEMORY_LIMIT = 1_500_000_000  # bytes of address space for the whole child

_PRELUDE = """\
import json, sys, threading
import _native

def summary(path):
    graph = _native.export_sql_lineage(path, "dev")
    return {"nodes": sorted(n["id"] for n in graph["nodes"]),
            "edges": sorted([e["source_id"], e["relationship"], e["target_id"], e["resolution"]]
                            for e in graph["edges"]
                            if e["relationship"] not in ("contains", "defined_by")),
            "warnings": [[d["message"], d["detail"]] for d in graph["diagnostics"]]}

def report(path):
    try:
        print(json.dumps(summary(path)))
    except BaseException as e:  # anything, as long as the process lives
        print(json.dumps({"exception": type(e).__name__, "message": str(e)[:300]}))

def on_small_thread(path, stack):
    threading.stack_size(stack)
    t = threading.Thread(target=report, args=(path,))
    t.start()
    t.join()
"""

ANALYSIS_BOUND = ["lineage analysis exceeds 268435456 bytes of SQL and JSON text; further texts "
                  "skipped", "component instances analyse their body's texts again each; texts past "
                  "the bound add no lineage"]


def run(body, *argv, timeout=300):
    return run_child(body, _PRELUDE, argv=[str(a) for a in argv], memory_limit=MEMORY_LIMIT,
                     timeout=timeout)


def dbt_models(count, model_sql, macro_sql):
    lines = ["resources:", "  m:", "    type: 'vexo:dbt:Macro'", "    properties:",
             f"      sql: {json.dumps(macro_sql)}"]
    for i in range(count):
        lines += [f"  model{i}:", "    type: 'vexo:dbt:Model'", "    properties:",
                  "      context: {project: p, dataset: d}", "      macros: {m: '${m}'}",
                  f"      sql: {json.dumps(model_sql)}"]
    return "\n".join(lines) + "\n"


def test_no_dbt_model_is_expanded_past_the_analysed_text_bound(tmp_path):
    # A macro of 50 KB that calls itself four times: every model that calls
    # it expands to the 1 MiB limit, and the expansion reads a megabyte more
    # on the way. A thousand models would read two gigabytes; the bound of
    # 256 MiB stops them after fewer than 256, and the rest are neither
    # expanded nor analysed (no warnings of their own).
    body = "SELECT 1 AS a " + "x " * 25_000 + " {{ m() }} {{ m() }} {{ m() }} {{ m() }}"
    path = write_project(tmp_path, dbt_models(1000, "SELECT * FROM p.d.src{{ m() }}", body))
    [outcome] = run("report(sys.argv[1])", path)
    assert "warnings" in outcome, outcome
    warnings = outcome["warnings"]
    assert warnings.count(ANALYSIS_BOUND) == 1
    expanded = sum(w[0].endswith(": jinja expansion exceeded 1048576 bytes") for w in warnings)
    assert 0 < expanded < 256, expanded
    # Every model keeps its table node.
    assert sum(n.startswith("bq://p/d/model") for n in outcome["nodes"]) == 1000


def test_refs_to_sibling_models_do_not_walk_every_model(tmp_path):
    # Two thousand models, each expanding twenty thousand refs to the model
    # last in key order: a ref that walked the models to find its sibling
    # would take some eighty billion comparisons. Only the models before the
    # analysed text bound are expanded.
    body = "SELECT 1 " + " ".join(["{{ ref('model999') }}"] * 1000)
    path = write_project(tmp_path, dbt_models(2000, " ".join(["{{ m() }}"] * 20), body))
    [outcome] = run("report(sys.argv[1])", path)
    assert "warnings" in outcome, outcome
    assert outcome["warnings"][-1] == ANALYSIS_BOUND
    readers = {e[0] for e in outcome["edges"] if e[2] == "bq://p/d/model999"}
    assert "bq://p/d/model0" in readers and len(readers) < 2000


def nested_schema(depth):
    """RECORD columns f0 holding f1 holding f2 ..., `depth` deep."""
    text = "[]"
    for i in reversed(range(depth)):
        text = f'[{{"name": "f{i}", "type": "RECORD", "fields": {text}}}]'
    return text


def test_a_table_schema_reads_the_same_on_every_thread(tmp_path):
    # Twenty nested RECORD columns give 20 column nodes on the main thread
    # and on a thread of 32 KiB alike; a schema nested past the JSON reader's
    # 127 levels gets that bound's warning on both.
    def project(name, depth):
        return write_project(tmp_path / name, "resources:\n  t:\n    type: gcp:bigquery:Table\n"
                             "    properties: {project: p, datasetId: d, tableId: t, schema: '"
                             + nested_schema(depth) + "'}\n")
    nested, too_deep = project("nested", 20), project("deep", 64)
    on_main, on_thread, deep_on_main, deep_on_thread = run(
        """
        report(sys.argv[1])
        on_small_thread(sys.argv[1], int(sys.argv[3]))
        report(sys.argv[2])
        on_small_thread(sys.argv[2], int(sys.argv[3]))
        """, nested, too_deep, small_stack(32))
    assert on_thread == on_main
    assert sum("#" in n for n in on_main["nodes"]) == 20
    assert "bq://p/d/t#" + ".".join(f"f{i}" for i in range(20)) in on_main["nodes"]
    assert on_main["warnings"] == []
    assert deep_on_thread == deep_on_main
    assert deep_on_main["nodes"] == ["bq://p", "bq://p/d", "bq://p/d/t"]
    assert deep_on_main["warnings"] == [["table 't' schema exceeds 127 levels of JSON nesting",
                                         "columns omitted from lineage"]]


VIEW = """\
resources:
  v:
    type: gcp:bigquery:Table
    properties:
      project: p
      datasetId: d
      tableId: v
      view: {query: %s}
"""


def test_a_sql_file_past_a_mebibyte_is_scanned_as_the_same_text_inline(tmp_path):
    # A little over the 1 MiB the parser reads: the file and the same text
    # written inline get the same heuristic edges and the same warning.
    sql = "SELECT * FROM p.d.big JOIN `p.d.other` USING (k) /* " + "x" * (1 << 20) + " */"
    from_file = write_project(tmp_path / "file", VIEW % "{fn::readFile: big.sql}", **{"big.sql": sql})
    inline = write_project(tmp_path / "inline", VIEW % json.dumps(sql))
    read, written = run("report(sys.argv[1])\nreport(sys.argv[2])", from_file, inline)
    assert read == written, (read.get("warnings"), written.get("warnings"))
    assert read["edges"] == [["bq://p/d/v", "derives_from", "bq://p/d/big", "heuristic"],
                             ["bq://p/d/v", "derives_from", "bq://p/d/other", "heuristic"]]
    assert read["warnings"] == [["v.view.query: SQL not parseable; heuristic table refs used",
                                 "SQL exceeds 1048576 bytes; skipped by static lineage"]]


def test_a_long_file_that_many_views_read_is_read_while_the_bound_allows(tmp_path):
    # A hundred views read one file of 100 MiB (of NUL bytes: no names). Two
    # are analysed, the third reaches the bound, and the others read nothing.
    lines = ["resources:"]
    for i in range(100):
        lines.append(f"  v{i}: {{type: gcp:bigquery:Table, properties: {{project: p, datasetId: d, "
                     f"tableId: v{i}, view: {{query: {{fn::readFile: long.sql}}}}}}}}")
    path = write_project(tmp_path, "\n".join(lines) + "\n")
    with open(os.path.join(path, "long.sql"), "wb") as f:
        f.truncate(100 << 20)
    [outcome] = run("report(sys.argv[1])", path)
    assert "warnings" in outcome, outcome
    assert [w[0] for w in outcome["warnings"]] == [
        "v0.view.query: SQL not parseable; no lineage extracted",
        "v1.view.query: SQL not parseable; no lineage extracted", ANALYSIS_BOUND[0]]
