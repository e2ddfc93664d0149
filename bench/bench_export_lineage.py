#!/usr/bin/env python3
"""export_sql_lineage on a generated warehouse project against sqlglot.

Generates a project of 1,000 views and 1,000 query jobs over a few datasets,
their SQL realistic: CTEs, joins, UNNEST of repeated fields, aggregates,
window functions, INSERT and MERGE. The native side is one
export_sql_lineage call, which loads the project, builds the resource graph
and analyses every SQL text (one parser thread per view query and per job
statement). The sqlglot side parses the same texts in the BigQuery dialect,
collects each statement's tables and, for every view, the source columns of
each output column with sqlglot.lineage, as a user without the module would.
Each side runs in a process of its own, so each reports its own peak RSS.

    python bench/bench_export_lineage.py [--views 1000] [--jobs 1000] [--plain 0] [--rounds 3]

--plain N adds N resources of no BigQuery type, which give no lineage: what
the export's set-up (the resource graph's ids and component expansion) costs
on a project of that size. With no views or jobs only the native side runs.
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

TABLES = ["orders", "customers", "products", "events", "sessions", "payments", "shipments"]


def view_sql(i):
    a = TABLES[i % len(TABLES)]
    b = TABLES[(i + 3) % len(TABLES)]
    return f"""\
WITH recent AS (
  SELECT o.id, o.customer_id, o.amount, o.created_at, o.items
  FROM `warehouse.raw.{a}_{i % 40}` AS o
  WHERE o.created_at >= DATE_SUB(CURRENT_DATE(), INTERVAL {i % 90 + 1} DAY)
),
exploded AS (
  SELECT r.id, item.sku, item.quantity * item.unit_price AS line_total
  FROM recent AS r, UNNEST(r.items) AS item
)
SELECT
  c.customer_id,
  c.name AS customer_name,
  c.segment,
  SUM(r.amount) AS total_amount,
  COUNT(DISTINCT e.sku) AS distinct_skus,
  SUM(e.line_total) AS item_total,
  ROW_NUMBER() OVER (PARTITION BY c.segment ORDER BY SUM(r.amount) DESC) AS segment_rank
FROM recent AS r
JOIN `warehouse.crm.{b}` AS c ON c.customer_id = r.customer_id
LEFT JOIN exploded AS e ON e.id = r.id
WHERE c.segment IN ('retail', 'wholesale') AND r.amount > {i % 7 * 10}
GROUP BY c.customer_id, c.name, c.segment
"""


def job_sql(i):
    a = TABLES[i % len(TABLES)]
    b = TABLES[(i + 2) % len(TABLES)]
    if i % 3 == 0:
        return f"""\
MERGE `warehouse.mart.{a}_current` AS t
USING (
  SELECT s.id, ANY_VALUE(s.status) AS status, MAX(s.updated_at) AS updated_at
  FROM `warehouse.staging.{a}_{i % 40}` AS s
  LEFT JOIN `warehouse.crm.{b}` AS c ON c.customer_id = s.customer_id
  GROUP BY s.id
) AS u
ON t.id = u.id
WHEN MATCHED AND u.updated_at > t.updated_at THEN
  UPDATE SET status = u.status, updated_at = u.updated_at
WHEN NOT MATCHED THEN
  INSERT (id, status, updated_at) VALUES (u.id, u.status, u.updated_at)
"""
    return f"""\
DECLARE run_date DATE DEFAULT CURRENT_DATE();
DELETE FROM `warehouse.mart.daily_{a}` WHERE day = run_date;
INSERT INTO `warehouse.mart.daily_{a}` (day, segment, orders, revenue, tags)
WITH base AS (
  SELECT DATE(o.created_at) AS day, c.segment, o.id, o.amount, o.tags
  FROM `warehouse.raw.{a}_{i % 40}` AS o
  JOIN `warehouse.crm.{b}` AS c USING (customer_id)
  WHERE DATE(o.created_at) = run_date
)
SELECT day, segment, COUNT(*) AS orders, SUM(amount) AS revenue,
       ARRAY_AGG(DISTINCT tag IGNORE NULLS) AS tags
FROM base, UNNEST(base.tags) AS tag
GROUP BY day, segment;
"""


def yaml_block(text, indent):
    pad = " " * indent
    return "|\n" + "".join(pad + line + "\n" for line in text.splitlines())


def generate(directory, views, jobs, plain=0):
    out = ["name: warehouse", "resources:"]
    for i in range(plain):
        out.append(f"  bucket_{i}:\n    type: gcp:storage:Bucket\n"
                   f"    properties: {{name: bucket-{i}, location: EU}}")
    for d in ["raw", "crm", "mart", "staging", "reporting"]:
        out.append(f"  ds_{d}:\n    type: gcp:bigquery:Dataset\n"
                   f"    properties: {{project: warehouse, datasetId: {d}}}")
    for i in range(views):
        out.append(f"  view_{i}:\n    type: gcp:bigquery:Table\n    properties:\n"
                   f"      project: warehouse\n      datasetId: reporting\n      tableId: view_{i}\n"
                   f"      view:\n        query: {yaml_block(view_sql(i), 10)}")
    for i in range(jobs):
        out.append(f"  job_{i}:\n    type: gcp:bigquery:Job\n    properties:\n"
                   f"      query:\n        query: {yaml_block(job_sql(i), 10)}")
    with open(os.path.join(directory, "Zemlor.yaml"), "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return [view_sql(i) for i in range(views)], [job_sql(i) for i in range(jobs)]


def run_native(directory, rounds):
    import _native

    best, graph = None, None
    for _ in range(rounds):
        graph = None  # the last result is freed before the clock starts
        start = time.perf_counter()
        graph = _native.export_sql_lineage(directory, "dev", "acme")
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    column_edges = sum(e["relationship"] == "column_derives_from" for e in graph["edges"])
    return {"seconds": best, "nodes": len(graph["nodes"]), "edges": len(graph["edges"]),
            "column_edges": column_edges, "warnings": len(graph["diagnostics"])}


def sqlglot_tables(statement, exp):
    ctes = {cte.alias_or_name.lower() for cte in statement.find_all(exp.CTE)}
    names = set()
    for table in statement.find_all(exp.Table):
        parts = [p for p in (table.catalog, table.db, table.name) if p]
        if len(parts) == 1 and parts[0].lower() in ctes:
            continue
        names.add(".".join(parts))
    return names


def sqlglot_column_sources(select, lineage):
    """For each named output column, the (table, column) leaves of its lineage."""
    try:  # every column in one call, where the version offers it
        nodes = lineage(None, select, schema={}, dialect="bigquery")
    except Exception:
        nodes = {name: lineage(name, select, schema={}, dialect="bigquery")
                 for name in select.named_selects}
    out = {}
    for name, node in nodes.items():
        leaves = set()
        for n in node.walk():
            if not n.downstream and n.source is not None:
                leaves.add((n.source.sql(dialect="bigquery"), n.name))
        out[name] = leaves
    return out


def run_sqlglot(views, jobs, rounds):
    import logging

    logging.getLogger("sqlglot").setLevel(logging.ERROR)
    import sqlglot
    from sqlglot import exp
    from sqlglot.lineage import lineage

    best, failures, column_sets = None, 0, 0
    for attempt in range(rounds):
        start = time.perf_counter()
        for sql in views:
            try:
                [select] = sqlglot.parse(sql, read="bigquery")
                sqlglot_tables(select, exp)
                column_sets += len(sqlglot_column_sources(select, lineage)) if attempt == 0 else 0
            except Exception:
                failures += attempt == 0
        for sql in jobs:
            try:
                for statement in sqlglot.parse(sql, read="bigquery"):
                    if statement is not None:
                        sqlglot_tables(statement, exp)
            except Exception:
                failures += attempt == 0
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return {"seconds": best, "failures": failures, "column_sets": column_sets,
            "version": sqlglot.__version__}


def side(args):
    with tempfile.TemporaryDirectory(prefix="lineage-bench-") as directory:
        views, jobs = generate(directory, args.views, args.jobs, args.plain)
        if args.side == "native":
            result = run_native(directory, args.rounds)
        else:
            result = run_sqlglot(views, jobs, args.rounds)
    result["peak_rss_kib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps(result))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--views", type=int, default=1000)
    parser.add_argument("--jobs", type=int, default=1000)
    parser.add_argument("--plain", type=int, default=0, help="resources without lineage")
    parser.add_argument("--rounds", type=int, default=3, help="runs per side; the fastest counts")
    parser.add_argument("--side", choices=["native", "sqlglot"], help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.side:
        return side(args)

    def run(which):
        cmd = [sys.executable, os.path.abspath(__file__), "--side", which, "--views", str(args.views),
               "--jobs", str(args.jobs), "--plain", str(args.plain), "--rounds", str(args.rounds)]
        return json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)

    native = run("native")
    texts = args.views + args.jobs
    if texts == 0:
        print(f"project: {args.plain} resources without lineage; best of {args.rounds} runs")
        print(f"export_sql_lineage {native['seconds'] * 1e3:9,.1f} ms   ({native['nodes']} nodes, "
              f"{native['warnings']} warnings)   peak RSS {native['peak_rss_kib'] / 1024:.1f} MiB")
        return
    glot = run("sqlglot")
    native_per = native["seconds"] / texts * 1e6
    glot_per = glot["seconds"] / texts * 1e6
    print(f"project: {args.views} views and {args.jobs} jobs ({texts} SQL texts); "
          f"best of {args.rounds} runs per side")
    print(f"sqlglot {glot['version']:<9} {glot_per:>9,.0f} us per SQL text   "
          f"({glot['failures']} texts failed, {glot['column_sets']} view columns traced)   "
          f"peak RSS {glot['peak_rss_kib'] / 1024:.1f} MiB")
    print(f"export_sql_lineage {native_per:>9,.0f} us per SQL text   "
          f"{glot_per / native_per:6.1f}x   ({native['nodes']} nodes, {native['edges']} edges, "
          f"{native['column_edges']} column edges, {native['warnings']} warnings; load, resource "
          f"graph and parser threads included)   peak RSS {native['peak_rss_kib'] / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
