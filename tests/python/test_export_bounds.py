"""The exports on inputs a short project multiplies, each in a fresh
interpreter held to a memory limit (RLIMIT_AS) and a kill limit that only
catches a hang: every call ends with a clear answer (its rows within their
bounds, each bound announced once), never MemoryError or a crash. Ctrl-C ends
both builds.

Each child reports, per call, what it raised or the size of what it returned
and its diagnostics.
"""
from support import run_child, small_stack, write_project

MEMORY_LIMIT = 1_500_000_000  # bytes of address space for the whole child

_PRELUDE = """\
import json, signal, sys, threading
import _native

def summary(fn, *args):
    try:
        result = fn(*args)
    except BaseException as e:  # anything, as long as the process lives
        return {"exception": type(e).__name__, "message": str(e)[:200]}
    return {"nodes": len(result["nodes"]), "edges": len(result["edges"]),
            "warnings": [(d["message"], d["detail"]) for d in result["diagnostics"]]}

def report(fn, *args):
    print(json.dumps(summary(fn, *args)))
"""


def run(body, *argv):
    return run_child(body, _PRELUDE, argv=[str(a) for a in argv], memory_limit=MEMORY_LIMIT,
                     timeout=600)


def component_bomb(levels=40):
    """Each component instantiates the next twice: 2^40 instances if unbounded."""
    lines = ["name: x", "components:"]
    for level in range(levels):
        inner = f"c{level + 1}" if level < levels - 1 else "'x:y:Leaf'"
        lines.append(f"  c{level}: {{resources: {{a: {{type: {inner}}}, b: {{type: {inner}}}}}}}")
    lines += ["resources:", "  top: {type: c0}"]
    return "\n".join(lines) + "\n"


def declared_product(count=2000):
    """A declared lineage output of `count` producers and `count` consumers:
    every producer derives from every consumer."""
    def entities(prefix):
        return ",".join(f'{{"project":"p","dataset":"d","table":"{prefix}{i}"}}' for i in range(count))
    return f"outputs:\n  lineage: '{{\"produces\":[{entities('a')}],\"consumes\":[{entities('b')}]}}'\n"


TEXT_BOUND = ("resource graph exceeds 268435456 bytes of edge and component text; graph truncated",
              "edges and component children past the bound are left out")


def test_long_stack_names_count_as_the_rows_text(tmp_path):
    # Every id repeats the stack: a megabyte of stack times a thousand
    # resources is a gigabyte of ids, a hundred megabytes more than the
    # stack node holds.
    many = write_project(tmp_path / "many", "name: p\nresources:\n" + "".join(
        f"  r{i}: {{type: 'gcp:bigquery:Dataset', properties: {{project: p, datasetId: d{i}}}}}\n"
        for i in range(1000)))
    one = write_project(tmp_path / "one", "name: p\nresources:\n  r: {type: 'a:b:C'}\n")
    graph_many, lineage_many, graph_one, lineage_one = run(
        """
        many, one = sys.argv[1:3]
        report(_native.export_dependency_graph, many, "s" * 1_000_000)
        report(_native.export_sql_lineage, many, "s" * 1_000_000)
        report(_native.export_dependency_graph, one, "s" * 100_000_000)
        report(_native.export_sql_lineage, one, "s" * 100_000_000)
        """, many, one)
    # The stack node alone, then nothing at all.
    assert graph_many == {"nodes": 1, "edges": 0, "warnings": [list(TEXT_BOUND)]}, graph_many
    assert graph_one == {"nodes": 0, "edges": 0, "warnings": [list(TEXT_BOUND)]}, graph_one
    # The lineage's datasets would carry those ids as the URNs that define
    # them: past the bound, its graph is truncated before it begins.
    assert lineage_many == {"nodes": 0, "edges": 0, "warnings": [
        ["lineage graph exceeds 268435456 bytes of row and warning text; graph truncated",
         "nodes, edges and warnings past the bound are left out"]]}, lineage_many
    assert lineage_one == {"nodes": 0, "edges": 0, "warnings": []}, lineage_one


def test_lineage_rows_are_bounded(tmp_path):
    path = write_project(tmp_path / "product", declared_product())
    [outcome] = run("report(_native.export_sql_lineage, sys.argv[1], 'dev')", path)
    assert outcome == {"nodes": 4002, "edges": 1_000_000 - 4002, "warnings": [
        ["lineage graph exceeds 1000000 nodes and edges; graph truncated",
         "nodes and edges past the bound are left out"]]}, outcome


def test_each_bound_is_announced_once(tmp_path):
    path = write_project(tmp_path / "bomb", component_bomb())
    graph, lineage = run(
        """
        report(_native.export_dependency_graph, sys.argv[1], "dev", "acme")
        report(_native.export_sql_lineage, sys.argv[1], "dev", "acme")
        """, path)
    warnings = graph["warnings"]
    assert len(warnings) == 1000, len(warnings)
    assert warnings[0] == ["component nesting exceeds maximum expansion depth; expansion truncated",
                           warnings[0][1]]
    assert warnings[0][1].startswith("maximum depth is 32 (") and warnings[0][1].endswith(" more times)")
    assert warnings[1] == ["component expansion exceeds 100000 nodes; expansion truncated",
                           "component instances past the bound are kept without their children"]
    # The sibling instances' children share their ids: true findings, as many
    # as the list holds, and the last one counts the rest.
    assert all(m.startswith("duplicate node id ") for m, _ in warnings[2:-1])
    assert warnings[-1][0].startswith("diagnostics exceed 1000; ") and \
        warnings[-1][0].endswith(" further diagnostics omitted"), warnings[-1]

    [(truncated, detail), bound] = lineage["warnings"]
    assert truncated == "component 'c32' expansion truncated in lineage"
    assert detail.startswith("recursive or too-deep component instantiation (")
    assert bound == ["component expansion in lineage exceeds 100000 resources; expansion truncated",
                     "component instances past the bound add no lineage"]


def test_component_chain_on_a_small_thread_stack(tmp_path):
    # Thirty-three nested components, each with a dataset: the 33rd instance
    # is past the depth bound, on any thread.
    lines = ["components:"]
    for i in range(33):
        lines += [f"  c{i}:", "    resources:",
                  f"      d: {{type: 'gcp:bigquery:Dataset', properties: {{project: p, datasetId: d{i}}}}}"]
        if i < 32:
            lines.append(f"      next: {{type: c{i + 1}}}")
    lines += ["resources:", "  top: {type: c0}"]
    path = write_project(tmp_path / "chain", "\n".join(lines) + "\n")
    on_main, on_small_stack = run(
        """
        report(_native.export_sql_lineage, sys.argv[1], "dev")
        threading.stack_size(int(sys.argv[2]))
        t = threading.Thread(target=report, args=(_native.export_sql_lineage, sys.argv[1], "dev"))
        t.start()
        t.join()
        """, path, small_stack(32))
    assert on_main["nodes"] == 1 + 32, on_main  # the project and a dataset per expanded level
    assert on_main["warnings"] == [["component 'c32' expansion truncated in lineage",
                                    "recursive or too-deep component instantiation"]], on_main
    assert on_small_stack == on_main


def test_interruption_ends_the_builds(tmp_path):
    # Both projects load in a moment (nothing is rendered) and their builds
    # take a second or more of a plain build, so the signal falls in the
    # builds: the resource graph of a component bomb, the lineage of a
    # declared product. The call must raise it itself. A call that returned
    # would see the handler raise right after it, before its result is
    # stored anywhere: the profiler tells the two apart, a call that raised
    # ends in "c_exception", one that returned in "c_return".
    bomb = write_project(tmp_path / "bomb", component_bomb())
    product = write_project(tmp_path / "product", declared_product())
    outcomes = run(
        """
        signal.signal(signal.SIGALRM, signal.default_int_handler)
        for fn, path in ((_native.export_dependency_graph, sys.argv[1]),
                         (_native.export_sql_lineage, sys.argv[1]),
                         (_native.export_sql_lineage, sys.argv[2])):
            ends = []
            def profile(frame, event, arg):
                if arg is fn and event in ("c_return", "c_exception"):
                    ends.append(event)
            try:
                sys.setprofile(profile)
                signal.setitimer(signal.ITIMER_REAL, 0.02)
                fn(path, "dev", "acme")
                signal.pause()  # the signal arrives after the call
            except KeyboardInterrupt:
                sys.setprofile(None)
                print(json.dumps({"interrupted": True, "ends": ends}))
        """, bomb, product)
    assert outcomes == [{"interrupted": True, "ends": ["c_exception"]}] * 3, outcomes


def test_interruption_ends_the_building_of_a_large_result(tmp_path):
    # A signal every millisecond, whose handler runs wherever the call asks
    # for one: once the rows' dicts are half made (as the count of the
    # interpreter's memory blocks shows), it raises. The building of the
    # result must ask too, and drop what it made; else the handler runs only
    # after the call has returned, when the whole result is there.
    bomb = write_project(tmp_path / "bomb", component_bomb())
    product = write_project(tmp_path / "product", declared_product())
    outcomes = run(
        """
        def interrupted_halfway(fn, path):
            base = sys.getallocatedblocks()
            result = fn(path, "dev", "acme")
            grown = sys.getallocatedblocks() - base
            del result

            def handler(signum, frame):
                if grown // 4 < sys.getallocatedblocks() - base < 3 * grown // 4:
                    raise KeyboardInterrupt

            signal.signal(signal.SIGALRM, handler)
            signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
            try:
                fn(path, "dev", "acme")
                outcome = "returned"
            except KeyboardInterrupt:
                outcome = "interrupted"
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
            left = sys.getallocatedblocks() - base
            print(json.dumps({"rows_made": grown > 200_000, "outcome": outcome,
                              "dropped": left < grown // 10}))

        interrupted_halfway(_native.export_dependency_graph, sys.argv[1])
        interrupted_halfway(_native.export_sql_lineage, sys.argv[2])
        """, bomb, product)
    halted = {"rows_made": True, "outcome": "interrupted", "dropped": True}
    assert outcomes == [halted, halted], outcomes




def long_text_projects(tmp_path):
    """Projects whose texts would repeat a long organization or template name
    thousands of times: every StackReference's stack path holds the
    organization, and so does the id of every output read through one; every
    component instance's type holds the template's name (as each component's
    aliases once did)."""
    stack_reference = "{type: 'zemlor:zemlor:StackReference', properties: {name: net}}"
    name = "n" * 1_000_000
    return {
        "stack paths": write_project(tmp_path / "refs", "name: p\nresources:\n" + "".join(
            f"  s{i}: {stack_reference}\n" for i in range(4000))),
        "outputs read": write_project(
            tmp_path / "reads", f"name: p\nresources:\n  s: {stack_reference}\n"
            "  r:\n    type: 'a:b:C'\n    properties:\n" + "".join(
                f"      p{i}: ${{s.outputs.k{i}}}\n" for i in range(4000))),
        "component aliases": write_project(tmp_path / "aliases", f"name: {name}\ncomponents:\n" + "".join(
            f"  c{i}: {{}}\n" for i in range(4000))),
        "component types": write_project(
            tmp_path / "types", f"name: {name}\ncomponents:\n  c: {{}}\nresources:\n" + "".join(
                f"  i{i}: {{type: c}}\n" for i in range(4000))),
    }


def test_ids_repeating_a_long_organization_or_name_are_sized_first(tmp_path):
    # Made in full before the text bound counted them, these took hundreds
    # of gigabytes (MemoryError here). Sized first, each call ends at the
    # bound with its one warning, the top-level resources left out whole.
    projects = long_text_projects(tmp_path)
    outcomes = run(
        """
        cases = dict(zip(sys.argv[1::2], sys.argv[2::2]))
        organization = "o" * 20_000_000
        for case, path in cases.items():
            print(json.dumps({"case": case, **summary(_native.export_dependency_graph, path, "dev",
                                                     organization)}))
        for case in ("component aliases", "component types"):
            print(json.dumps({"case": case, "lineage": True,
                              **summary(_native.export_sql_lineage, cases[case], "dev", "acme")}))
        """, *[text for case in projects.items() for text in case])
    text_bound = [list(TEXT_BOUND)]
    lineage_bound = [["lineage graph exceeds 268435456 bytes of row and warning text; graph truncated",
                      "nodes, edges and warnings past the bound are left out"]]
    assert outcomes == [
        {"case": "stack paths", "nodes": 1, "edges": 0, "warnings": text_bound},
        {"case": "outputs read", "nodes": 1, "edges": 0, "warnings": text_bound},
        {"case": "component aliases", "nodes": 1, "edges": 0, "warnings": []},
        {"case": "component types", "nodes": 1, "edges": 0, "warnings": text_bound},
        {"case": "component aliases", "lineage": True, "nodes": 0, "edges": 0, "warnings": []},
        {"case": "component types", "lineage": True, "nodes": 0, "edges": 0, "warnings": lineage_bound},
    ], outcomes


def test_outputs_past_the_text_bound_are_not_made(tmp_path):
    # Every output's id holds the 20 MB organization: four fit the bound.
    # Made in full before the bound refused them and dropped one by one, the
    # other 199,996 took over ten minutes; sized first, they take nothing,
    # and the call ends in a second (the kill limit only catches the hang).
    path = write_project(tmp_path / "outputs", "name: p\nresources:\n  r: {type: 'a:b:C'}\n"
                         "outputs:\n" + "".join(f"  o{i}: ${{r.id}}\n" for i in range(200_000)))
    [outcome] = run_child("report(_native.export_dependency_graph, sys.argv[1], 'dev', 'o' * 20_000_000)",
                          _PRELUDE, argv=[path], memory_limit=MEMORY_LIMIT, timeout=60)
    assert outcome == {"nodes": 6, "edges": 5, "warnings": [list(TEXT_BOUND)]}, outcome


def test_interruption_ends_the_graph_result(tmp_path):
    # A graph of 20,000 resources that each use ten default providers: some
    # 220,000 edge dicts, built after the core's work is done. A timer
    # signals every few milliseconds; its handler raises only once the call
    # has made a quarter of the objects of the whole result, which happens
    # while the result is built alone. A build that lets handlers run raises
    # there; one that does not returns the whole result first, and the
    # handler raises right after the call, having seen all of it.
    path = write_project(tmp_path / "providers", "name: p\nresources:\n" + "".join(
        f"  d{j}: {{type: 'zemlor:providers:aws', defaultProvider: true}}\n" for j in range(10)) + "".join(
        f"  r{i}: {{type: 'a:b:C'}}\n" for i in range(20_000)))
    [outcome] = run(
        """
        before = sys.getallocatedblocks()
        result = _native.export_dependency_graph(sys.argv[1], "dev", "acme")
        whole = sys.getallocatedblocks() - before
        del result
        before = sys.getallocatedblocks()
        seen = None
        def handler(signum, frame):
            global seen
            made = sys.getallocatedblocks() - before
            if made > whole // 4:
                seen = made
                signal.setitimer(signal.ITIMER_REAL, 0)
                raise KeyboardInterrupt
        signal.signal(signal.SIGALRM, handler)
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
            _native.export_dependency_graph(sys.argv[1], "dev", "acme")
            while True:
                signal.pause()
        except KeyboardInterrupt:
            print(json.dumps({"interrupted": True, "before_the_whole_result": seen < whole // 2}))
        """, path)
    assert outcome == {"interrupted": True, "before_the_whole_result": True}, outcome
