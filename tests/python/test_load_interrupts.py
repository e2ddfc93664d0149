"""Ctrl-C in the calls that read a large project or template: a signal
handler that raises must end the call with its exception, in whichever phase
the signal finds it (reading the YAML, the declarations of its blocks, the
merge, the result), and the call must not return.

Each call runs in a child held to an address-space limit. The signal comes
20 ms into a call that takes seconds, so it arrives while the call works in
both passes; what counts is the exception and the missing result, not when
it came.
"""
from support import run_child, write_project

MEMORY_LIMIT = 1_500_000_000  # bytes of address space for the whole child

# The call runs inside list.extend(map(fn, [argument])): had it returned,
# its result would be in the list before any Python code, and so any
# signal handler, could run.
_PRELUDE = """\
import json, signal, sys
import _native

signal.signal(signal.SIGALRM, signal.default_int_handler)

def interrupted(fn, argument):
    results = []
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.02)
        results.extend(map(fn, [argument]))
        signal.pause()  # the signal arrives after the call
    except KeyboardInterrupt:
        pass
    print(json.dumps({"call": fn.__name__, "returned": bool(results)}))
"""


def resources(count):
    return "name: big\nresources:\n" + "".join(
        f"  bucket{i:07d}:\n    type: aws:s3:Bucket\n    properties:\n      acl: private\n"
        for i in range(count))


def aliased_list(base, levels):
    # A short text whose one variable is a list of base * 10 ** levels
    # strings, through anchors that each repeat the one before ten times.
    lines = ["name: aliased", "anchors:", "  l0: &l0 [" + ", ".join(["x"] * base) + "]"]
    for level in range(1, levels):
        lines.append(f"  l{level}: &l{level} [" + ", ".join([f"*l{level - 1}"] * 10) + "]")
    lines += ["variables:", "  v: [" + ", ".join([f"*l{levels - 1}"] * 10) + "]"]
    return "\n".join(lines) + "\n"


def test_a_signal_ends_each_long_read(tmp_path):
    # 200,000 resources take the load seconds to read, parse and merge, and
    # its summary 600,000 objects; the plan of one variable that aliases make
    # a list of 800,000 strings spends its time on that expression and its
    # dicts. None of the three asked for signals before.
    text = resources(200_000)
    large = write_project(tmp_path / "large", text)
    aliased = write_project(tmp_path / "aliased", aliased_list(800, 3))
    outcomes = run_child(
        f"""
        interrupted(_native.parse_template, open({large!r} + "/Zemlor.yaml").read())
        interrupted(_native.load_project, {large!r})
        interrupted(_native.create_execution_plan, {aliased!r})
        # Nothing of an interrupted call stays behind: the same calls answer.
        print(json.dumps(_native.load_project({large!r})["resource_count"]))
        print(json.dumps(len(_native.create_execution_plan({aliased!r})["nodes"][0]["value"]["items"])))
        """,
        _PRELUDE, memory_limit=MEMORY_LIMIT)
    assert outcomes == [
        {"call": "parse_template", "returned": False},
        {"call": "load_project", "returned": False},
        {"call": "create_execution_plan", "returned": False},
        200_000,
        10,
    ], outcomes
