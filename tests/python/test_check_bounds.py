"""The checking functions on inputs that a short text multiplies, each case in
a fresh interpreter held to an address-space limit (RLIMIT_AS) and a
processor-time limit (RLIMIT_CPU) that only a hang meets: names of hundreds of
kilobytes, thousands of undefined names, files that report terabytes or
nothing, and a signal handler that raises while a check runs.

Each child prints, per call, what it returned (summarised) or raised.
"""
import os

from sanitizers import slowdown
from support import INTERRUPTED_HELPER, run_child, write_project

MEMORY_LIMIT = 1_500_000_000  # bytes of address space for the whole child
CPU_LIMIT = 60 * slowdown()  # seconds; the child is killed past it

# Shared by the children and by the expectations here.
_MAKERS = """\
def long_name(fill, length):
    # Letters only, each name its own: a fill letter broken every 7 bytes.
    chars = [fill] * length
    for i in range(0, length, 7):
        chars[i] = "fghijklmnopqr"[i % 13]
    return "".join(chars)

def short_names(count, seed):
    import random
    rnd = random.Random(seed)
    return ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(24)) for _ in range(count)]
"""
exec(_MAKERS)

_PRELUDE = f"""\
import json, resource, signal
resource.setrlimit(resource.RLIMIT_CPU, ({CPU_LIMIT}, {CPU_LIMIT}))
import _native
{_MAKERS}
def summary(result):
    if isinstance(result, list):
        return [{{k: d[k] for k in ("category", "message", "detail", "best_match")}} for d in result]
    return result

def report(fn, *args, **kwargs):
    try:
        result = fn(*args, **kwargs)
    except BaseException as e:  # anything, as long as the process lives
        print(json.dumps({{"exception": type(e).__name__, "message": str(e)}}))
        return
    print(json.dumps({{"result": summary(result)}}, default=repr))
"""


def run(body, memory_limit=MEMORY_LIMIT):
    return run_child(body, _PRELUDE, memory_limit=memory_limit)


def schema_with_inputs(names):
    import json
    record = {"properties": names, "input_properties": names, "output_properties": [],
              "secret_properties": [], "secret_input_properties": [], "aliases": [],
              "property_types": {}, "is_component": False, "required_inputs": [],
              "input_property_types": {}}
    return json.dumps({"packages": {"pkg": {"name": "pkg", "version": "1", "functions": {},
                                            "resources": {"pkg:index/t:T": record}}}})


def test_long_names_get_their_suggestions(tmp_path):
    # Five resource keys of 100 KB, each referenced with one byte more; four
    # input properties of 300 KB, each written with one character more. The
    # old searches compared every unit of each pair: hours of work.
    keys = [long_name(fill, 100_000) for fill in "abcde"]
    text = "resources:\n" + "".join(f"  ? {k}\n  : type: pkg:T\n" for k in keys)
    text += "outputs:\n" + "".join(f"  o{i}: ${{{k}z}}\n" for i, k in enumerate(keys))
    graph_dir = write_project(tmp_path / "graph", **{"Zemlor.yaml": text})
    inputs = [long_name(fill, 300_000) for fill in "abcd"]
    text = "resources:\n  r:\n    type: pkg:T\n    properties:\n"
    text += "".join(f"      ? \u00e9{name}\n      : 1\n" for name in inputs)
    checked_dir = write_project(tmp_path / "checked", **{"Zemlor.yaml": text, "schema.json": schema_with_inputs(inputs)})
    graph, checked = run(
        f"""
        report(_native.validate_and_classify, {graph_dir!r})
        report(_native.type_check_project, {checked_dir!r}, {checked_dir + "/schema.json"!r})
        """
    )
    assert [(d["category"], d["best_match"]) for d in graph["result"]] == [
        ("invalid_reference", key) for key in keys]
    assert [(d["category"], d["detail"]) for d in checked["result"]] == [
        ("unknown_property", f"did you mean '{name}'?") for name in inputs]


def undefined_names_project(count, references):
    names, undefined = short_names(count, 5), short_names(count, 6)
    out = ["resources:"]
    for i, name in enumerate(names):
        out += [f"  {name}:", "    type: pkg:T"]
        if i < references:
            out += ["    properties:", f"      p: ${{{undefined[i]}}}"]
    return "\n".join(out) + "\n"


def test_many_undefined_names_share_one_budget(tmp_path):
    # 10,000 resources each referring to an undefined name: every name is
    # reported, the first suggestion is the one a lone reference gets, and
    # once the call's budget is spent the rest go without one. The old search
    # weighed all 100 million pairs.
    whole_dir = write_project(tmp_path / "whole", **{"Zemlor.yaml": undefined_names_project(10_000, 10_000)})
    alone_dir = write_project(tmp_path / "alone", **{"Zemlor.yaml": undefined_names_project(10_000, 1)})
    whole, alone = run(
        f"""
        report(_native.validate_and_classify, {whole_dir!r})
        report(_native.validate_and_classify, {alone_dir!r})
        """
    )
    found = whole["result"]
    assert len(found) == 10_000
    assert {d["category"] for d in found} == {"invalid_reference"}
    suggested = [d["best_match"] for d in found if d["best_match"] is not None]
    assert 0 < len(suggested) < 10_000
    assert found[0]["best_match"] == alone["result"][0]["best_match"] is not None
    without = [d for d in found if d["best_match"] is None]
    assert all("did you mean" not in d["message"] for d in without)


def test_files_are_sized_before_they_are_read(tmp_path):
    # A sparse main file and a sparse further file of 4 GiB are refused
    # unread, by the checks and by the project loads alike: the old reads
    # took 4 GB each, or raised MemoryError under the limit.
    big = tmp_path / "big"
    big.mkdir()
    with open(big / "Zemlor.yaml", "wb") as f:
        f.truncate(4 << 30)
    other = tmp_path / "other"
    other.mkdir()
    (other / "Zemlor.yaml").write_text("name: p\n")
    with open(other / "Zemlor.big.yaml", "wb") as f:
        f.truncate(4 << 30)
    fifo = tmp_path / "fifo"
    fifo.mkdir()
    os.mkfifo(fifo / "Zemlor.yaml")
    outcomes = run(
        f"""
        big, other, fifo = {str(big)!r}, {str(other)!r}, {str(fifo)!r}
        report(_native.validate_and_classify, big)
        report(_native.type_check_project, big)
        report(_native.validate_and_classify, other)
        report(_native.create_execution_plan, big)
        report(_native.export_dependency_graph, big, "dev")
        report(_native.validate_and_classify, fifo)
        """
    )
    too_large = "File too large (os error 27)"
    main = f"failed to read {big / 'Zemlor.yaml'}: {too_large}"
    further = f"Zemlor.big.yaml: failed to read {other / 'Zemlor.big.yaml'}: {too_large}"
    assert [[d["message"] for d in o["result"]] for o in outcomes[:3]] == [[main], [main], [further]]
    assert outcomes[3:5] == [{"exception": "ValueError", "message": f"Failed to read main file: {too_large}"}] * 2
    assert [d["message"] for d in outcomes[5]["result"]] == [
        f"failed to read {fifo / 'Zemlor.yaml'}: not a regular file (os error 22)"]


def test_a_schema_that_reports_no_size_is_read_in_bounded_steps(tmp_path):
    # The page map of the address space shows no size and holds terabytes:
    # it is counted through a small buffer up to the schema's bound, never
    # held, and then counts as no schema. The old read doubled its text past
    # 2 GiB and raised MemoryError.
    (tmp_path / "Zemlor.yaml").write_text("resources:\n  r:\n    type: pkg:T\n    properties:\n      x: 1\n")
    outcomes = run(
        f"""
        report(_native.type_check_project, {str(tmp_path)!r}, "/proc/self/pagemap")
        report(_native.get_resource_schema, "pkg:T", "/proc/self/pagemap")
        """
    )
    assert outcomes == [
        {"result": []},
        {"exception": "ValueError", "message": "Failed to load schema: File too large (os error 27)"},
    ]


def test_a_signal_handler_that_raises_ends_each_check(tmp_path):
    # An interval timer's handler raises KeyboardInterrupt the third time it
    # runs (support.INTERRUPTED_HELPER): a call that never asks for pending
    # signals returns.
    graph_dir = write_project(tmp_path / "graph", **{"Zemlor.yaml": undefined_names_project(10_000, 10_000)})
    types = ", ".join(
        f'"pkg:index/t{i}:T{i}": [["a{i}"], ["a{i}"], [], [], [], [], {{}}, false, [], {{}}]'
        for i in range(200_000))
    text = "resources:\n" + "".join(
        f"  r{i}:\n    type: pkg:T{i}\n    properties:\n      b{i}: 1\n" for i in range(20_000))
    checked_dir = write_project(tmp_path / "checked", **{
        "Zemlor.yaml": text, "schema.json": '{"packages": {"pkg": ["pkg", "1", {' + types + '}, {}]}}'})
    schema = checked_dir + "/schema.json"
    outcomes = run_child(
        f"""
        interrupted(_native.get_resource_schema, "pkg:T", "/proc/self/pagemap")
        interrupted(_native.validate_and_classify, {graph_dir!r})
        interrupted(_native.type_check_project, {checked_dir!r}, {schema!r})
        interrupted(_native.complete_properties, "pkg:T7", {schema!r})
        interrupted(_native.get_resource_schema, "pkg:T7", {schema!r})
        """,
        _PRELUDE + INTERRUPTED_HELPER,
        memory_limit=MEMORY_LIMIT,
    )
    assert outcomes == [{"outcome": "interrupted"}] * 5


def cycle_chain(count):
    # Each variable refers to the next and to the first: `count` cycles, the
    # k-th of them through the first k variables. Names padded so that the
    # search meets them in order.
    lines = ["variables:"]
    for i in range(count):
        following = f"${{v{i + 1:05d}}}" if i + 1 < count else ""
        lines.append(f"  v{i:05d}: {following}${{v00000}}")
    return "\n".join(lines) + "\n"


def test_overlapping_cycles_are_reported_within_bounds(tmp_path):
    # 20,000 variables in 580 KB close 20,000 cycles whose paths hold 200
    # million names: each cycle reported its whole path, and the checks, the
    # plan and both exports took gigabytes and raised MemoryError. Now a
    # thousand cycles are reported, a long path shows its two ends, and the
    # last report counts the cycles left out.
    path = write_project(tmp_path / "chain", cycle_chain(20_000))
    outcomes = run(
        f"""
        found = _native.validate_and_classify({path!r})
        print(json.dumps({{"count": len(found), "categories": sorted({{d["category"] for d in found}}),
                          "first": found[0]["message"], "last": found[-1],
                          "text": sum(len(d["message"]) for d in found)}}))
        for call in (lambda: _native.create_execution_plan({path!r}),
                     lambda: _native.export_dependency_graph({path!r}, "dev"),
                     lambda: _native.export_sql_lineage({path!r}, "dev")):
            try:
                call()
                print(json.dumps({{"returned": True}}))
            except ValueError as e:
                lines = str(e).split("\\n")
                print(json.dumps({{"first": lines[0], "count": len(lines) - 1, "size": len(str(e)),
                                  "last": lines[-2][-40:]}}))
        """
    )
    checked, plan, graph, lineage = outcomes
    names = [f"v{i:05d}" for i in range(1000)]
    shown = names[:32] + ["... (936 more)"] + names[-32:] + ["v00000"]
    assert checked["count"] == 1000 and checked["categories"] == ["circular_dep"]
    assert checked["first"] == "circular dependency: v00000 -> v00000"
    assert checked["last"]["message"] == "circular dependency: " + " -> ".join(shown) + " (19000 more cycles)"
    assert checked["last"]["cycle_path"] == names[:32] + ["..."] + names[-32:] + ["v00000"]
    assert checked["text"] < 1 << 20
    # With file names the text bound comes first: a megabyte of cycles, and
    # their last still counts the ones left out.
    cycle = "error: circular dependency: v00000 (Zemlor.yaml) -> v00000 (Zemlor.yaml)"
    for failure, prefix in ((plan, "DAG validation failed: "),
                            (graph, "Failed to export dependency graph: "),
                            (lineage, "Failed to export dependency graph: ")):
        assert failure["first"] == prefix + cycle, failure
        count = failure["count"]
        assert 500 < count < 1000, failure
        assert failure["size"] <= len(prefix) + (1 << 20) + len("error: \n") * count, failure
        assert failure["last"].endswith(f" ({20_000 - count} more cycles)"), failure
