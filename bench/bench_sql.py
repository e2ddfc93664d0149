#!/usr/bin/env python3
"""Statements per second of the lineage SQL analyses against sqlglot.

Builds the C++ driver (target sql_corpus_driver, Release), runs it over a
corpus of JSON lines ({"sql": ...} per line), and runs sqlglot over the same
corpus: sqlglot.parse(sql, read="bigquery") and the exp.Table nodes of every
parsed statement. Rates count the statements that the script splitter finds
in the corpus (queries: the corpus entries), so ratios are ratios of times.
The native rates include the parser threads: one per statement for the
statement analysis, one per entry for the query analysis.

    python bench/bench_sql.py [--corpus bench/sql_corpus.jsonl] [--repeat 5] [--rounds 5]
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def build_driver(build_dir):
    subprocess.run(
        ["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
         "-DNATIVE_BUILD_MODULE=OFF", "-DNATIVE_BUILD_TESTS=OFF"],
        check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "sql_corpus_driver", "-j4"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "sql_corpus_driver")


def run_driver(driver, corpus, repeat, extra=()):
    """One driver run: its result lines, totals and peak RSS (KiB)."""
    out = subprocess.run([driver, corpus, "--repeat", str(repeat), *extra], check=True,
                         capture_output=True, text=True).stdout
    lines = out.splitlines()
    totals = json.loads(lines[-1])
    results = [json.loads(line) for line in lines[:-1]]
    return results, totals, totals["peak_rss_kib"]


def sqlglot_tables(statement, exp):
    ctes = {cte.alias_or_name.lower() for cte in statement.find_all(exp.CTE)}
    names = []
    for table in statement.find_all(exp.Table):
        parts = [p for p in (table.catalog, table.db, table.name) if p]
        name = ".".join(parts)
        if len(parts) == 1 and name.lower() in ctes:
            continue
        if name and name not in names:
            names.append(name)
    return names


def run_sqlglot(sqls, repeat):
    import sqlglot
    from sqlglot import exp

    tables, failures = [], 0
    start = time.perf_counter()
    for attempt in range(repeat):
        for sql in sqls:
            try:
                statements = sqlglot.parse(sql, read="bigquery")
                found = []
                for statement in statements:
                    if statement is not None:
                        found += [t for t in sqlglot_tables(statement, exp) if t not in found]
            except Exception:  # a parse failure is an answer too
                found = None
                if attempt == 0:
                    failures += 1
            if attempt == 0:
                tables.append(found)
    seconds = time.perf_counter() - start
    return tables, failures, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", default=os.path.join(HERE, "sql_corpus.jsonl"))
    parser.add_argument("--repeat", type=int, default=5, help="passes over the corpus per run")
    parser.add_argument("--rounds", type=int, default=5, help="runs per side; the fastest counts")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"))
    args = parser.parse_args()

    import logging
    logging.getLogger("sqlglot").setLevel(logging.ERROR)  # its fallback warnings are noise here
    import sqlglot

    with open(args.corpus, encoding="utf-8") as f:
        sqls = [json.loads(line)["sql"] for line in f if line.strip()]

    driver = build_driver(args.build_dir)
    # Rounds alternate between the two sides so that both see the same load;
    # the fastest round of each side counts.
    best = {"threads": None, "inline": None}
    glot_best = None
    native_rss = 0
    for _ in range(args.rounds):
        for mode, extra in (("threads", ()), ("inline", ("--inline",))):
            results, totals, rss = run_driver(driver, args.corpus, args.repeat, extra)
            if mode == "threads":
                native_rss = max(native_rss, rss)
                first_results = results
            if best[mode] is None or totals["seconds"] < best[mode]["seconds"]:
                best[mode] = totals
        glot_tables, glot_failures, glot_seconds = run_sqlglot(sqls, args.repeat)
        glot_best = glot_seconds if glot_best is None else min(glot_best, glot_seconds)
    glot_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

    t = best["threads"]
    statements = t["statements"] * args.repeat
    queries = t["entries"] * args.repeat
    glot_rate = statements / glot_best

    def rate(count, seconds):
        return count / seconds if seconds > 0 else float("inf")

    script_rate = rate(statements, t["script_seconds"])
    all_rate = rate(statements, t["seconds"])
    query_rate = rate(queries, t["query_seconds"])
    inline_rate = rate(statements, best["inline"]["script_seconds"])

    # Agreement on table names (informational): the driver's writes and reads
    # against sqlglot's table nodes, as sets, for entries that both parsed.
    same = compared = 0
    for ours, theirs in zip(first_results, glot_tables):
        if theirs is None or ours["script_failures"]:
            continue
        compared += 1
        same += set(ours["writes"]) | set(ours["reads"]) == set(theirs)

    print(f"corpus: {len(sqls)} entries, {t['statements']} statements "
          f"({t['parsed']} parsed natively); {args.repeat} passes per run, "
          f"best of {args.rounds} runs")
    print(f"sqlglot {sqlglot.__version__:<10} {glot_rate:>10,.0f} statements/s   "
          f"({glot_failures} entries failed to parse)   peak RSS {glot_rss / 1024:.1f} MiB")
    print(f"native, statement analysis {script_rate:>10,.0f} statements/s   "
          f"{script_rate / glot_rate:6.1f}x   (one parser thread per statement)")
    print(f"native, query analysis     {query_rate:>10,.0f} queries/s      "
          f"{query_rate / glot_rate:6.1f}x   (one parser thread per query)")
    print(f"native, both on each entry {all_rate:>10,.0f} statements/s   "
          f"{all_rate / glot_rate:6.1f}x   (all threads of both analyses)   "
          f"peak RSS {native_rss / 1024:.1f} MiB")
    print(f"native, no threads         {inline_rate:>10,.0f} statements/s   "
          f"{inline_rate / glot_rate:6.1f}x   (statement analysis on the calling thread)")
    print(f"tables: {same}/{compared} entries name the same tables on both sides")
    return 0


if __name__ == "__main__":
    sys.exit(main())
