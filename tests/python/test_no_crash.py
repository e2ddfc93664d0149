"""Hostile inputs, each in a fresh interpreter.

A crash would take pytest down with it, so every case runs in a subprocess
that must exit normally after reporting what the call did: a result (for
parse_template, a summary with or without diagnostics) or an exception.
"""
import json
import os
import subprocess
import sys
import textwrap

# The child imports the module found through the same path as this process
# (the conftest puts NATIVE_MODULE_DIR first).
_CHILD_PRELUDE = """\
import json, sys
import _native

def report(source):
    try:
        s = _native.parse_template(source)
    except BaseException as e:  # anything, as long as the process lives
        print(json.dumps({"exception": type(e).__name__}))
        return
    print(json.dumps({"messages": [d["message"] for d in s["diagnostics"]],
                      "has_errors": s["has_errors"],
                      "resource_count": s["resource_count"]}))
"""


# The same for any function: report(fn, *args) prints its result or exception.
_ANY_CALL_PRELUDE = """\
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


def run_child(body: str, prelude: str = _CHILD_PRELUDE) -> list:
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.run(
        [sys.executable, "-c", prelude + textwrap.dedent(body)],
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert proc.returncode == 0, f"child died with {proc.returncode}: {proc.stderr[-2000:]}"
    return [json.loads(line) for line in proc.stdout.splitlines()]


def assert_yaml_refused(outcome: dict, reason: str):
    assert outcome["has_errors"] is True
    [message] = outcome["messages"]
    assert message.startswith("failed to parse YAML: ") and reason in message, message


def test_deep_nesting_is_refused():
    flow_seq, flow_map, block = run_child(
        """
        report("[" * 100_000 + "]" * 100_000)
        report("a: " + "{a: " * 100_000 + "}" * 100_000)
        report("".join(" " * i + "a:\\n" for i in range(5_000)))
        """
    )
    for outcome in (flow_seq, flow_map, block):
        assert_yaml_refused(outcome, "nesting deeper than")


def test_deepest_admitted_builtin_nesting_parses():
    # The deepest nesting the reader admits, made of builtins: the parser's
    # recursion follows it to the bottom.
    [outcome] = run_child(
        """
        depth = 998
        report("variables:\\n  v: " + "{fn::secret: " * depth + "x" + "}" * depth + "\\n")
        """
    )
    assert outcome == {"messages": [], "has_errors": False, "resource_count": 0}


def test_alias_bomb_and_self_reference_are_refused():
    bomb, self_seq, self_map = run_child(
        """
        lines = ["a0: &a0 [x, x, x, x, x, x, x, x, x, x]"]
        for i in range(1, 12):
            refs = ", ".join([f"*a{i - 1}"] * 10)
            lines.append(f"a{i}: &a{i} [{refs}]")
        report("variables:\\n" + "".join("  " + l + "\\n" for l in lines))
        report("a: &a [*a]\\n")
        report("a: &a {b: *a}\\n")
        """
    )
    assert_yaml_refused(bomb, "aliases expand to more than")
    assert_yaml_refused(self_seq, "refers to a node that contains it")
    assert_yaml_refused(self_map, "refers to a node that contains it")


def test_text_that_is_not_utf8_encodable_raises():
    [outcome] = run_child('report("name: \\udcff\\nresources: {}\\n")')
    assert outcome == {"exception": "UnicodeEncodeError"}


def test_odd_but_valid_text():
    outcomes = run_child(
        r"""
        for source in [
            "name: a\x00b\n",            # NUL
            "name: a\x01\x7f\n",         # control characters
            "name: a\ufffe\uffff\n",     # noncharacters
            "name: \U0010ffff\n",        # the last code point
            "name: a\ufeffb\n",          # a byte-order mark inside the text
            "\ufeff\ufeffname: a\n",     # two of them at the start
            "name: a\x85b\u2028c\n",     # NEL and LINE SEPARATOR
            "name: a\rresources:\r  r: {}\r",  # old Mac line ends
            "\t\n",
            "name: 'unterminated\n",
            "%YAML 9.9\n---\na: 1\n",
            "!<tag:x> {a: 1}\n",
            "? [a, b]\n: complex key\n",
        ]:
            report(source)
        """
    )
    assert len(outcomes) == 13
    assert all("exception" not in o for o in outcomes), outcomes
    assert outcomes[3] == {"messages": [], "has_errors": False, "resource_count": 0}
    assert outcomes[7]["resource_count"] == 1


def test_fifty_megabyte_template():
    big, scalar = run_child(
        """
        line = "    properties:\\n      description: " + "x" * 900 + "\\n"
        parts = ["name: big\\nresources:\\n"]
        for i in range(52_000):
            parts.append(f"  r{i}:\\n    type: a:b:C\\n" + line)
        text = "".join(parts)
        assert len(text) > 50_000_000
        report(text)
        report("name: " + "y" * 50_000_000 + "\\n")
        """
    )
    assert big == {"messages": [], "has_errors": False, "resource_count": 52_000}
    assert scalar == {"messages": [], "has_errors": False, "resource_count": 0}


def test_scalar_that_fills_a_storage_block_of_its_own():
    # A key just under 64 KiB takes a block of its own, nearly full; the
    # mapping's entry that follows once landed past that block's end.
    outcomes = run_child(
        """
        for n in range(65528, 65537):
            report(_native.parse_template, "{" + "a" * n + "}")
        report(_native.parse_template, "{{ " + "-" * 100_000 + "1 }}")
        """,
        _ANY_CALL_PRELUDE,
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
        """,
        _ANY_CALL_PRELUDE,
    )
    messages = [o["result"]["diagnostic"]["message"] for o in outcomes]
    assert messages == [
        "rendering took more than the limit of 100000000 steps of work",
        "concatenation result is too large",
    ]
