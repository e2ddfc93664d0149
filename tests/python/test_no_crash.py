"""Hostile inputs, each in a fresh interpreter.

A crash would take pytest down with it, so every case runs in a subprocess
that must exit normally after reporting what the call did: a result (for
parse_template, a summary with or without diagnostics) or an exception.
"""
import json

import pytest

import support
from support import ANY_CALL_PRELUDE, small_stack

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


def run_child(body: str, prelude: str = _CHILD_PRELUDE, **options) -> list:
    """Most cases here parse one template: their children report with
    parse_template unless they say otherwise."""
    return support.run_child(body, prelude, **options)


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
        ANY_CALL_PRELUDE,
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
        ANY_CALL_PRELUDE,
    )
    messages = [o["result"]["diagnostic"]["message"] for o in outcomes]
    assert messages == [
        "rendering took more than the limit of 100000000 steps of work",
        "concatenation result is too large",
    ]


_GIB = 1 << 30


def test_alias_copies_are_budgeted_by_their_bytes():
    # A 1 MB scalar aliased 3,000 times shares its text in the tree, but the
    # parser would copy it each time: 3 GB.
    [outcome] = run_child(
        """
        refs = ", ".join(["*big"] * 3000)
        report("a: &big " + "x" * 1_000_000 + "\\nvariables:\\n  v: [" + refs + "]\\n")
        """,
        memory_limit=_GIB,
        timeout=60,
    )
    assert_yaml_refused(outcome, "aliases expand to more than 67108864 bytes of text")


def test_read_file_keeps_to_the_rendered_text_bound(tmp_path):
    # A sparse file shows its size at once; it would be read whole before.
    # A text printed many times multiplies in the splice.
    with open(tmp_path / "huge", "wb") as f:
        f.truncate(300 << 20)
    (tmp_path / "ten").write_text("x" * (10 << 20))
    huge, repeated = run_child(
        """
        context = {"project_dir": sys.argv[1]}
        for source in [
            "{{ readFile('huge') }}",
            "{% set m = readFile('ten') %}{% for i in range(2000) %}{{ m }}\\n{% endfor %}",
        ]:
            report(_native.preprocess_jinja_diag, source, "Zemlor.yaml", context)
        """,
        ANY_CALL_PRELUDE,
        argv=[str(tmp_path)],
        memory_limit=_GIB,
        timeout=60,
    )
    assert huge["result"]["diagnostic"]["message"] == (
        "readFile: failed to read 'huge': the texts read in one rendering would be larger than "
        "the limit of 268435456 bytes"
    )
    assert repeated["result"]["diagnostic"]["message"] == "rendered text is larger than the limit of 268435456 bytes"


def test_a_thread_with_a_small_stack_gets_nesting_errors(tmp_path):
    (tmp_path / "Zemlor.yaml").write_text("name: p\nvariables:\n  v: " + "[" * 990 + "]" * 990 + "\n")
    outcomes = run_child(
        """
        import threading

        def on_thread(stack_kib, fn, *args):
            threading.stack_size(stack_kib << 10)
            t = threading.Thread(target=report, args=(fn, *args))
            t.start()
            t.join()

        def summary(source):
            return [d["message"] for d in _native.parse_template(source)["diagnostics"]]

        def deep(inner=""):
            return "[" * 990 + inner + "]" * 990

        on_thread(256, summary, "variables:\\n  v: " + deep() + "\\n")
        on_thread(256, summary, "config:\\n  c: " + "{items: " * 990 + "{}" + "}" * 990 + "\\n")
        # Alias copies and key comparisons of deep values.
        on_thread(32, summary, "a: &a " + deep() + "\\nb: [*a, *a]\\n"
                  + "? " + deep("1") + "\\n: 1\\n? " + deep("2") + "\\n: 2\\n")
        on_thread(64, _native.create_execution_plan, sys.argv[1])
        """,
        ANY_CALL_PRELUDE,
        argv=[str(tmp_path)],
        timeout=60,
    )
    too_deep = "expression nesting is deeper than the stack of this thread can hold"
    assert outcomes[0] == {"result": [too_deep]}
    assert outcomes[1] == {"result": [too_deep]}
    assert outcomes[2] == {"result": []}
    assert outcomes[3] == {"exception": "ValueError", "message": "Failed to load project: error: " + too_deep + "\n"}


# Escaping and encoding a 200 MiB text: each form would be a third to six
# times longer, past the 256 MiB bound, and is refused before it is made.
_ESCAPING_CASES = [
    ("{{ big | e }}", "Zemlor.yaml", "call result is too large"),
    ("{{ big | forceescape }}", "Zemlor.yaml", "call result is too large"),
    ("{{ big | urlencode }}", "Zemlor.yaml", "call result is too large"),
    ("{{ big | tojson }}", "Zemlor.yaml", "call result is too large"),
    ("{{ big | to_json }}", "Zemlor.yaml", "call result is too large"),
    ("{{ big | to_yaml }}", "Zemlor.yaml", "call result is too large"),
    ("{{ {'k': big} | tojson(indent=2) }}", "Zemlor.yaml", "call result is too large"),
    ("{{ [big] | string }}", "Zemlor.yaml", "printed value is too large"),
    ("{{ ('x' | safe) | replace('x', big) }}", "Zemlor.yaml", "call result is too large"),
    ("{{ {'k': big} | xmlattr }}", "Zemlor.yaml", "call result is too large"),
    ("{{ '%s%s' | format(big, big) }}", "Zemlor.yaml", "format result is too large"),
    ("{{ big | base64_encode }}", "Zemlor.yaml", "call result is too large"),
    # Automatic escaping, in a template whose name asks for it.
    ("{{ big }}", "page.html", "rendered text is larger than the limit of 268435456 bytes"),
    ("{{ ['a' | safe, big] | join }}", "page.html", "call result is too large"),
    ("{{ ('a' | safe) ~ big }}", "page.html", "concatenation result is too large"),
]


def test_escaping_a_long_text_is_refused_before_it_grows():
    # Each used to build a gigabyte or more before the bound refused it,
    # or ran out of memory on the way.
    outcomes = run_child(
        """
        import resource

        def peak_mib():
            return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss >> 10

        context = {"big": "<\\x01" * (100 << 20)}
        report(lambda: _native.preprocess_jinja_diag("{{ big | length }}", "Zemlor.yaml", context))
        report(peak_mib)
        for source, name in json.loads(sys.argv[1]):
            report(lambda: _native.preprocess_jinja_diag(source, name, context)["diagnostic"]["message"])
        report(peak_mib)
        """,
        ANY_CALL_PRELUDE,
        argv=[json.dumps([case[:2] for case in _ESCAPING_CASES])],
        memory_limit=3 * _GIB // 2,
        timeout=600,
    )
    length, before, *refusals, after = outcomes
    assert length == {"result": {"rendered": str(200 << 20)}}
    assert refusals == [{"result": message} for _, _, message in _ESCAPING_CASES]
    # Nothing made takes more than the bound: the peak grows by at most one
    # text of 256 MiB (format's first field) and some slack.
    assert after["result"] - before["result"] < 256 + 64, (before, after)


def _nested_list_text(depth):
    """The printed and the JSON form of 1 in `depth` nested lists."""
    return "[" * depth + "1" + "]" * depth


# Expressions over x and y, equal lists nested deeply: the text each renders
# when the value can be followed, and what it gives when the value nests
# deeper than the depth bound (500) or the thread's stack can follow.
_DEEP_VALUE_CASES = [
    ("x | tojson", _nested_list_text, ("diagnostic", "tojson could not serialise value: value nested too deeply")),
    ("x | to_json | length > 0", lambda depth: "true", ("rendered", "false")),
    ("x | to_yaml | length > 0", lambda depth: "true", ("rendered", "false")),
    ("x | string", _nested_list_text, ("rendered", "[...]")),
    ("x", _nested_list_text, ("diagnostic", "value nests too deeply to print")),
    ("x == y", lambda depth: "true", ("diagnostic", "values nest too deeply to compare")),
    ("x in [y]", lambda depth: "true", ("diagnostic", "values nest too deeply to compare")),
    ("[x, y] | sort | length", lambda depth: "2", ("diagnostic", "cannot sort values that do not compare")),
    ("[x, y] | unique | length", lambda depth: "1", ("diagnostic", "value nests too deeply")),
    ("'%s' | format(x) | length", lambda depth: str(2 * depth + 1), ("diagnostic", "value nests too deeply")),
]


@pytest.mark.parametrize("stack_kib", [64, 32])
def test_deep_values_on_a_small_thread_stack_are_followed_or_refused(stack_kib):
    # A Python thread may be given 32 KiB of stack: a value nested within
    # the depth bound crashed the interpreter when printed, compared or
    # serialised there, and so did twenty brackets in a template.
    outcomes = run_child(
        """
        import threading

        def on_thread(fn, *args):
            threading.stack_size(int(sys.argv[1]))
            t = threading.Thread(target=report, args=(fn, *args))
            t.start()
            t.join()

        def render(depth, expression):
            source = ("{% set x = 1 %}{% set y = 1 %}" + "{% set x = [x] %}" * depth
                      + "{% set y = [y] %}" * depth + "{{ " + expression + " }}")
            return _native.preprocess_jinja_diag(source, "Zemlor.yaml", {})

        def nested(depth, wrap):
            v = 1
            for _ in range(depth):
                v = wrap(v)
            return v

        def depth_of(v):
            depth = 0
            while isinstance(v, (list, dict)):
                v = v[0] if isinstance(v, list) else v["k"]
                depth += 1
            return depth

        def element_depth(depth):
            doc = (b'{"version": 3, "deployment": {"resources": [{"urn": "u", "id": "i", "type": "T", '
                   b'"inputs": {"k": ' + b"[" * depth + b"]" * depth + b"}}]}}")
            (entry,) = _native.index_checkpoint(doc, element_types={"T": ["k"]})["entries"]
            return depth_of(entry[2]) - 1

        for depth in (499, 5000):
            for expression in json.loads(sys.argv[2]):
                on_thread(render, depth, expression)
            on_thread(lambda: len(_native.evaluate_builtin("toJSON", nested(depth, lambda v: [v]))))
            on_thread(lambda: depth_of(_native.evaluate_builtin("secret", nested(depth, lambda v: {"k": v}))["value"]))
        on_thread(_native.preprocess_jinja_diag, "{{ " + "(" * 150 + "1" + ")" * 150 + " }}", "Zemlor.yaml", {})
        on_thread(element_depth, 120)
        """,
        ANY_CALL_PRELUDE,
        argv=[str(small_stack(stack_kib)), json.dumps([case[0] for case in _DEEP_VALUE_CASES])],
        timeout=120,
    )

    def rendered_or_diagnostic(outcome):
        result = outcome["result"]
        if "rendered" in result:
            return ("rendered", result["rendered"])
        return ("diagnostic", result["diagnostic"]["message"])

    per_depth = len(_DEEP_VALUE_CASES) + 2
    assert len(outcomes) == 2 * per_depth + 2
    for depth, block in zip((499, 5000), (outcomes[:per_depth], outcomes[per_depth:2 * per_depth])):
        for (expression, right, refused), outcome in zip(_DEEP_VALUE_CASES, block):
            got = rendered_or_diagnostic(outcome)
            # Past the depth bound, always refused.
            allowed = [refused] if depth > 500 else [("rendered", right(depth)), refused]
            assert got in allowed, (depth, expression, got)
        # The conversion of Python values takes no stack per level; each
        # level counts against the interpreter's recursion limit.
        for outcome, right in zip(block[-2:], (2 * depth + len("1.0"), depth)):
            if depth < 500 or "result" in outcome:
                assert outcome == {"result": right}
            else:
                assert outcome["exception"] == "RecursionError", outcome
                assert outcome["message"].startswith("maximum recursion depth exceeded"), outcome
    brackets, element = outcomes[-2:]
    assert rendered_or_diagnostic(brackets) in [
        ("rendered", "1"),
        ("diagnostic", "nesting too deep: more levels of blocks and brackets than the stack of this thread can hold"),
    ]
    assert element == {"result": 120} or (
        element["exception"] == "ValueError"
        and element["message"].startswith("Not a Zemlor checkpoint: invalid JSON: recursion limit exceeded at line 1 column ")
    ), element


def test_the_deepest_schema_loads_on_a_thread_with_the_smallest_stack(tmp_path):
    # The checks decode the schema on the caller's thread: an array type
    # nested 120 levels and a skipped member nested down to the limit.
    element = '"Integer"'
    for _ in range(120):
        element = '{"Array": ' + element + "}"
    record = {"properties": ["i"], "input_properties": ["i"], "output_properties": [],
              "secret_properties": [], "secret_input_properties": [], "aliases": [],
              "property_types": {}, "is_component": False, "required_inputs": [],
              "input_property_types": {"i": {"type_": "ELEMENT", "secret": False, "required": False}}}
    text = json.dumps({"packages": {"p": ["p", "1", {"p:index/a:A": record}, {}]}})
    text = text.replace('"ELEMENT"', element).replace('"properties"', '"x": ' + "[" * 118 + "]" * 118
                                                      + ', "properties"', 1)
    (tmp_path / "schema.json").write_text(text)
    (tmp_path / "Zemlor.yaml").write_text("name: p\nresources:\n  r:\n    type: p:A\n    properties:\n      i: 3\n")
    outcomes = run_child(
        """
        import threading

        def on_small_stack(fn, *args):
            threading.stack_size(int(sys.argv[2]))
            t = threading.Thread(target=report, args=(fn, *args))
            t.start()
            t.join()

        schema = sys.argv[1] + "/schema.json"
        on_small_stack(_native.type_check_project, sys.argv[1], schema)
        on_small_stack(_native.get_resource_schema, "p:A", schema)
        """,
        ANY_CALL_PRELUDE,
        argv=[str(tmp_path), str(small_stack(32))],
        timeout=60,
    )
    checked, described = outcomes
    assert [d["detail"] for d in checked["result"]] == ["expected array, got integer"]
    assert described["result"]["input_properties"] == {"i": {"type": "array", "required": False, "secret": False}}


# The reads of each kind made while the directory is swapped (some four
# seconds of a plain build): a count, not a time, so that a slow machine
# tries as many interleavings as a fast one. Reads go on (up to ten times as
# many) until one has found the file inside.
_SWAPPED_READS = 100_000


def test_a_directory_swapped_for_a_link_never_leads_out(tmp_path):
    # A thread swaps a directory of the project for a link to one outside it,
    # over and over, while readFile and include read a file through it.
    project, outside = tmp_path / "project", tmp_path / "outside"
    (project / "d").mkdir(parents=True)
    outside.mkdir()
    (project / "d" / "f.txt").write_text("inside")
    (outside / "f.txt").write_text("OUTSIDE")
    [seen] = run_child(
        """
        import os, threading

        project, outside = sys.argv[1], sys.argv[2]
        reads, most = int(sys.argv[3]), int(sys.argv[4])
        d, kept = os.path.join(project, "d"), os.path.join(project, "d.kept")
        stop = threading.Event()

        def swap():
            while not stop.is_set():
                os.rename(d, kept)
                os.symlink(outside, d)
                os.unlink(d)
                os.rename(kept, d)

        swapper = threading.Thread(target=swap)
        swapper.start()
        seen = {}
        try:
            for source in ["{{ readFile('d/f.txt') }}", "{% include 'd/f.txt' %}"]:
                for done in range(1, most + 1):
                    r = _native.preprocess_jinja_diag(source, "Zemlor.yaml", {"project_dir": project})
                    got = source[:2] + (r["rendered"] if "rendered" in r else r["diagnostic"]["kind"])
                    seen[got] = seen.get(got, 0) + 1
                    if done >= reads and seen.get(source[:2] + "inside"):
                        break
        finally:
            stop.set()
            swapper.join()
        print(json.dumps(seen))
        """,
        ANY_CALL_PRELUDE,
        argv=[str(project), str(outside), str(_SWAPPED_READS), str(10 * _SWAPPED_READS)],
    )
    assert not [k for k in seen if "OUTSIDE" in k], seen
    assert seen.get("{{inside", 0) > 0 and seen.get("{%inside", 0) > 0, seen
