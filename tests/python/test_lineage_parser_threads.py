"""The lineage export's parser threads, each case in a child process: an
interrupt ends the export while a parser thread still works, and a
statement whose parser thread cannot be started is parsed on the calling
thread where its stack allows, or else says why it was not."""
import json
import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from sanitizers import SANITIZED
from support import small_stack, write_project

PARSER_THREAD = "sql-lineage-par"  # the name as the system keeps it

VIEW_PROJECT = """\
name: app
resources:
  v:
    type: gcp:bigquery:Table
    properties:
      project: p
      datasetId: d
      tableId: v
      view: {query: {fn::readFile: big.sql}}
"""

JOB_PROJECT = """\
name: app
resources:
  j:
    type: gcp:bigquery:Job
    properties:
      jobId: j
      project: p
      query: {query: "INSERT INTO p.d.out SELECT * FROM p.d.src"}
"""


def child(body: str, *argv) -> subprocess.Popen:
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(body), *argv], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def parser_threads(pid: int) -> int:
    count = 0
    for comm in pathlib.Path(f"/proc/{pid}/task").glob("*/comm"):
        try:
            count += comm.read_text().strip() == PARSER_THREAD
        except OSError:  # the thread ended meanwhile
            pass
    return count


def test_an_interrupt_ends_the_export_while_its_parser_thread_works(tmp_path):
    # One view whose query the analysis works on for seconds (25,000 UNION
    # branches); SIGALRM is sent once the parser thread is seen. The export
    # must end with KeyboardInterrupt while that thread still works, and the
    # interpreter go on (another export) and exit cleanly with the thread
    # left running.
    branches = "\nUNION ALL\n".join(f"SELECT a, b FROM p.d.t{i}" for i in range(25_000))
    slow = write_project(tmp_path / "slow", VIEW_PROJECT, **{"big.sql": branches})
    small = write_project(tmp_path / "small", VIEW_PROJECT, **{"big.sql": "SELECT a FROM p.d.s"})
    proc = child(
        """
        import json, pathlib, signal, sys
        import _native
        signal.signal(signal.SIGALRM, signal.default_int_handler)

        def parser_threads():
            return sum(c.read_text().strip() == "sql-lineage-par"
                       for c in pathlib.Path("/proc/self/task").glob("*/comm"))

        try:
            _native.export_sql_lineage(sys.argv[1], "dev")
            outcome = "returned"
        except KeyboardInterrupt:
            outcome = "interrupted"
        still_working = parser_threads()
        graph = _native.export_sql_lineage(sys.argv[2], "dev")
        edges = sorted((e["source_id"], e["target_id"]) for e in graph["edges"]
                       if e["relationship"] == "derives_from")
        print(json.dumps({"outcome": outcome, "still_working": still_working, "edges": edges}))
        """,
        slow, small)
    try:
        # Bounded only to catch a hang.
        for _ in range(300_000):
            if parser_threads(proc.pid) or proc.poll() is not None:
                break
            time.sleep(0.001)
        proc.send_signal(signal.SIGALRM)
        out, err = proc.communicate(timeout=600)
    finally:
        proc.kill()
    assert proc.returncode == 0, err[-2000:]
    report = json.loads(out)
    assert report["outcome"] == "interrupted"
    assert report["still_working"] >= 1
    assert report["edges"] == [["bq://p/d/v", "bq://p/d/s"]]


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory needs more address space "
                                      "than the limit leaves")
def test_without_a_parser_thread_the_caller_parses_where_its_stack_allows(tmp_path):
    # The address space is limited to what the process has and 48 MiB more,
    # too little for a parser thread's 64 MiB stack. On the main thread the
    # job's statement is parsed all the same; on a thread of 256 KiB it is
    # scanned textually, and the warning says why.
    project = write_project(tmp_path, JOB_PROJECT)
    proc = child(
        """
        import json, resource, sys, threading
        import _native

        def vm_size():
            for line in open("/proc/self/status"):
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

        def limited(results):
            soft, hard = resource.getrlimit(resource.RLIMIT_AS)
            resource.setrlimit(resource.RLIMIT_AS, (vm_size() + (48 << 20), hard))
            try:
                graph = _native.export_sql_lineage(sys.argv[1], "dev")
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
            results.append({
                "edges": sorted([e["source_id"], e["relationship"], e["target_id"], e["resolution"]]
                                for e in graph["edges"] if e["relationship"] != "contains"),
                "warnings": [[d["message"], d["detail"]] for d in graph["diagnostics"]]})

        results = []
        limited(results)
        threading.stack_size(int(sys.argv[2]))
        small = threading.Thread(target=limited, args=(results,))
        small.start()
        small.join()
        print(json.dumps(results))
        """,
        project, str(small_stack(256)))
    out, err = proc.communicate(timeout=600)
    assert proc.returncode == 0, err[-2000:]
    on_main, on_small = json.loads(out)
    job = "bq-job://organization/app/dev/j"
    assert [e for e in on_main["edges"] if e[1] != "defined_by"] == [
        [job, "derives_from", "bq://p/d/src", "parsed"],
        [job, "writes_to", "bq://p/d/out", "parsed"],
        ["bq://p/d/out", "derives_from", "bq://p/d/src", "parsed"],
    ]
    assert on_main["warnings"] == []
    assert [e for e in on_small["edges"] if e[1] != "defined_by"] == [
        [job, "derives_from", "bq://p/d/out", "heuristic"],
        [job, "derives_from", "bq://p/d/src", "heuristic"],
    ]
    assert on_small["warnings"] == [[
        "j.sql: no statement parsed; heuristic lineage only",
        "table-level references were scanned textually; "
        "failed to spawn SQL parser thread: Cannot allocate memory"]]
