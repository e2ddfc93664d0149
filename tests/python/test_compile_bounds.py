"""Compiling long texts, each in a fresh interpreter held to a memory limit:
the compiled tree is bounded as it grows, so a text whose compile took
gigabytes ends with a clear error in a few hundred megabytes, in every
function that compiles it; and Ctrl-C ends a long compile or render in
each of them, whether it runs with the interpreter lock held or released.
"""
from support import INTERRUPTED_CALL, run_child, write_project

TREE_LIMIT = "compiled template is larger than the limit of 268435456 bytes"
WORK_LIMIT = "rendering took more than the limit of 100000000 steps of work"

# A filter chain of 4 MB, whose tokens and nodes took some 120 bytes a byte
# of text: the bound stops it three quarters of the way in.
CHAIN = 'chain = "{{ x" + "|e" * 2_000_000 + " }}"\n'
# 12 MB of expression lines, some 42 bytes a byte.
LINES = 1_500_000
# Twice what a compile within the bound takes, but not what either took.
MEMORY_LIMIT = 400 << 20


def test_texts_whose_trees_took_gigabytes_meet_the_bound(tmp_path):
    project = write_project(tmp_path / "p", "name: p\n" + "{{ n }}\n" * LINES)
    validated, diag, plan, lineage = run_child(
        CHAIN
        + f"""
report(_native.validate_jinja, chain, "big.yaml")
report(_native.preprocess_jinja_diag, chain, "big.yaml", {{}})
report(_native.create_execution_plan, {project!r}, {{}})
report(_native.export_sql_lineage, {project!r}, "dev", "", {{}})
""",
        memory_limit=MEMORY_LIMIT,
    )
    assert validated == {"exception": "ValueError", "message": "Jinja syntax error: " + TREE_LIMIT}
    d = diag["result"]["diagnostic"]
    # The render's own kind for what its bounds refuse (preprocess_jinja
    # raises the same diagnostic); the place where the tree outgrew the
    # bound, not the end of the text.
    assert (d["kind"], d["message"], d["line"]) == ("jinja_filter_error", TREE_LIMIT, 1), d
    assert 0 < d["column"] < 4_000_000, d
    for outcome in (plan, lineage):
        assert outcome["exception"] == "ValueError", outcome
        message = outcome["message"]
        assert message.startswith("Failed to load project: "), message
        assert "Zemlor.yaml:" in message and TREE_LIMIT in message, message
        line = int(message.split("Zemlor.yaml:")[2].split(":")[0])
        assert 1 < line < LINES, message


def test_nesting_past_the_bound_is_refused_before_the_rest_is_compiled():
    # 20 MB of unclosed if blocks: every token was made before the 201st
    # block was refused, some 29 bytes a byte of text.
    outcomes = run_child(
        """
text = "{% if x %}\\n" * 2_000_000
report(_native.validate_jinja, text, "deep.yaml")
report(_native.preprocess_jinja_diag, text, "deep.yaml", {})
""",
        memory_limit=MEMORY_LIMIT,
    )
    nesting = "nesting too deep: more than 200 levels of blocks and brackets"
    validated, diag = outcomes
    assert validated == {"exception": "ValueError", "message": "Jinja syntax error: " + nesting}
    d = diag["result"]["diagnostic"]
    assert (d["kind"], d["message"], d["line"]) == ("jinja_syntax", nesting, 200), d


_INTERRUPT = INTERRUPTED_CALL + """

def timed(fn, *args):
    start = cpu()
    try:
        fn(*args)
        outcome = {"returned": True}
    except BaseException as e:
        outcome = {"exception": type(e).__name__, "message": str(e)[:200]}
    outcome["cpu"] = cpu() - start
    print(json.dumps(outcome))

MACRO = ("{% macro d(n) %}{% if n > 0 %}{{ d(n - 1) }}{{ d(n - 1) }}{% endif %}{% endmacro %}"
         "{{ d(40) }}")
"""


def test_interruption_ends_a_long_compile_or_render_in_every_jinja_function(tmp_path):
    # validate_jinja and the plan compile with the interpreter lock held;
    # preprocess_jinja and preprocess_jinja_diag compile and render with it
    # released, where no signal handler can run unless the call takes the
    # lock back now and then.
    project = write_project(tmp_path / "p", "name: p\n{{ x" + "|e" * 2_000_000 + " }}\n")
    compiles = [
        "_native.validate_jinja, chain, 'big.yaml'",
        "_native.preprocess_jinja, chain, 'big.yaml', {}",
        "_native.preprocess_jinja_diag, chain, 'big.yaml', {}",
        f"_native.create_execution_plan, {project!r}, {{}}",
    ]
    renders = [
        "_native.preprocess_jinja, MACRO, 'deep.yaml', {}",
        "_native.preprocess_jinja_diag, MACRO, 'deep.yaml', {}",
    ]
    # Uninterrupted, a compile meets the tree's bound and a render the work
    # limit (which preprocess_jinja_diag reports without raising), in a
    # second or so.
    body = CHAIN + f"timed({compiles[0]})\ntimed({renders[1]})\n"
    body += "signal.signal(signal.SIGPROF, signal.default_int_handler)\n"
    body += "".join(f"timed(interrupted, {call})\n" for call in compiles + renders)
    compiled, rendered, *interrupted = run_child(_INTERRUPT + body, memory_limit=MEMORY_LIMIT)
    assert compiled["exception"] == "ValueError" and TREE_LIMIT in compiled["message"], compiled
    assert rendered.get("returned"), rendered
    for call, outcome in zip(compiles + renders, interrupted):
        before = compiled if call in compiles else rendered
        assert outcome.get("exception") == "KeyboardInterrupt", (call, outcome)
        assert outcome["cpu"] < before["cpu"] / 2, (call, outcome, before)
