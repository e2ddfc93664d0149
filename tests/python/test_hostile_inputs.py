"""Inputs that once ended the interpreter or leaked an internal fault.

Each crash-prone case runs in a fresh interpreter: a fault there must show
as the child's own failure, not take pytest down with it. The child prints
one JSON line per call, the outcome of that call.
"""
import json
import os
import subprocess
import sys
import textwrap

_CHILD_PRELUDE = """\
import json, sys
import _native

def report(fn, *args):
    try:
        result = fn(*args)
    except BaseException as e:  # anything, as long as the process lives
        print(json.dumps({"exception": type(e).__name__, "message": str(e)}))
        return
    print(json.dumps({"result": result}, default=repr))
"""


def run_child(body: str) -> list:
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.run(
        [sys.executable, "-c", _CHILD_PRELUDE + textwrap.dedent(body)],
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert proc.returncode == 0, f"child died with {proc.returncode}: {proc.stderr[-2000:]}"
    return [json.loads(line) for line in proc.stdout.splitlines()]


def test_scalar_that_fills_a_storage_block_of_its_own():
    # A key just under 64 KiB takes a block of its own, nearly full; the
    # mapping's entry that follows once landed past that block's end.
    outcomes = run_child(
        """
        for n in range(65528, 65537):
            report(_native.parse_template, "{" + "a" * n + "}")
        report(_native.parse_template, "{{ " + "-" * 100_000 + "1 }}")
        """
    )
    assert len(outcomes) == 10
    for outcome in outcomes:
        assert outcome["result"]["has_errors"] is False, outcome


def test_render_that_multiplies_a_short_template_is_refused():
    # Without bounds these ran for hours with the interpreter lock released
    # (no interrupt reaches them) or took all memory.
    outcomes = run_child(
        """
        for source in [
            "{% for x in range(1000000) %}{% for y in range(1000000) %}{% endfor %}{% endfor %}",
            "{% macro m(n) %}{{ m(n ~ n) }}{% endmacro %}{{ m('x') }}",
        ]:
            report(_native.preprocess_jinja_diag, source, "Zemlor.yaml", {})
        """
    )
    messages = [o["result"]["diagnostic"]["message"] for o in outcomes]
    assert messages == [
        "loops ran more than 10000000 passes in one render",
        "concatenation result is too large",
    ]
