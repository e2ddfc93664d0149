"""Renders that a short input multiplies, each in a fresh interpreter held to
a memory limit (RLIMIT_AS) and a processor-time limit (RLIMIT_CPU): the call
must end with a clear error well inside both, where an unbounded render would
take gigabytes or hours.

Each child reports, per call, what it raised (or the length of what it
returned) and the processor time the call took. The error proves the bound;
the processor time only that it ends the call in about a second, not an
hour: each time bound is ten times what a plain build takes on an idle
machine, scaled in the sanitized pass.
"""
import pytest

from sanitizers import slowdown
from support import INTERRUPTED_CALL, run_child

MEMORY_LIMIT = 1_500_000_000  # bytes of address space for the whole child
# Processor seconds; the child is killed past them. Only a hang meets this:
# the costliest child takes some ten seconds of a plain build.
CPU_LIMIT = 120 * slowdown()


def cpu_bound(plain_seconds):
    """The processor time a call may take: ten times the `plain_seconds` it
    takes in a plain build on an idle machine, scaled in the sanitized pass."""
    return 10 * plain_seconds * slowdown()


_PRELUDE = f"""\
import json, resource, signal, time
resource.setrlimit(resource.RLIMIT_CPU, ({CPU_LIMIT}, {CPU_LIMIT}))
import _native

def report(fn, *args):
    start = cpu()
    try:
        result = fn(*args)
        outcome = {{"length": len(result["rendered"]) if isinstance(result, dict) and "rendered" in result
                    else len(str(result))}}
        if isinstance(result, dict) and "diagnostic" in result:
            outcome = {{"diagnostic": result["diagnostic"]["message"], "kind": result["diagnostic"]["kind"]}}
    except BaseException as e:  # anything, as long as the process lives
        outcome = {{"exception": type(e).__name__, "message": str(e)}}
    outcome["cpu"] = cpu() - start
    print(json.dumps(outcome))

def render(source, context=None):
    report(_native.preprocess_jinja_diag, source, "Zemlor.yaml", context or {{}})
""" + INTERRUPTED_CALL

WORK_LIMIT = "rendering took more than the limit of 100000000 steps of work"
TEXT_LIMIT = "rendered text is larger than the limit of 268435456 bytes"
LOADED_LIMIT = "the templates loaded by one rendering are larger than the limit of 268435456 bytes"
# What a render that meets the work limit takes in a plain build on an idle
# machine, at most: the steps of compiling what an include serves are the
# slowest.
WORK_LIMIT_SECONDS = 1.5


def run(body):
    return run_child(body, _PRELUDE, memory_limit=MEMORY_LIMIT)


def assert_refused(outcome, message, plain_seconds=WORK_LIMIT_SECONDS):
    assert outcome.get("diagnostic", outcome.get("message")) == message, outcome
    assert outcome["cpu"] < cpu_bound(plain_seconds), outcome


def test_runaway_work_ends_with_the_work_limit():
    # A macro that calls itself twice (2^40 calls) and a loop that upper-cases
    # a megabyte 100,000 times, with the interpreter lock released.
    outcomes = run(
        """
        render("{% macro d(n) %}{% if n > 0 %}{{ d(n - 1) }}{{ d(n - 1) }}{% endif %}{% endmacro %}{{ d(40) }}")
        render("{% set big = 'x' * 1000000 %}{% for i in range(100000) %}{% set y = big|upper %}{% endfor %}")
        render("{% set big = 'x' * 1000000 %}{% for i in range(100000) %}{{ big|length }}{% endfor %}")
        render("{% for i in range(1000000) %}{% for j in range(1000000) %}{% endfor %}{% endfor %}")
        """
    )
    for outcome in outcomes:
        assert outcome["kind"] == "jinja_filter_error", outcome
        assert_refused(outcome, WORK_LIMIT)


def test_a_macro_of_many_parameters_binds_them_in_counted_work():
    # 200,000 parameters given as many keywords were matched pairwise (forty
    # billion comparisons, minutes); called 100,000 times with none, the
    # parameters were bound for a step each call (twenty billion values).
    outcomes = run(
        """
        params = ", ".join(f"a{i}" for i in range(200_000))
        keywords = ", ".join(f"a{i}={i}" for i in range(200_000))
        macro = "{% macro m(" + params + ") %}{{ a199999 }}:{{ kwargs|length }}{% endmacro %}"
        render(macro + "{{ m(" + keywords + ", extra=1) }}")
        unused = "{% macro n(" + params + ") %}x{% endmacro %}"
        render(unused + "{% for i in range(100000) %}{{ n() }}{% endfor %}")
        """
    )
    matched, looped = outcomes
    assert matched["length"] == len("199999:1") and matched["cpu"] < cpu_bound(1.0), matched
    assert_refused(looped, WORK_LIMIT)


def test_serialised_and_joined_values_are_refused_as_they_grow():
    # 2,000 references to one megabyte: each result would be 2 GB.
    outcomes = run(
        """
        for filter in ["tojson", "to_json", "to_yaml", "join", "string"]:
            render("{% set s = 'x' * 1000000 %}{{ ([s] * 2000) | " + filter + " }}")
        render("{% set s = 'x' * 1000000 %}{{ [s] * 2000 }}")
        """
    )
    assert [o.get("diagnostic") for o in outcomes] == ["call result is too large"] * 4 + [
        "printed value is too large"
    ] * 2, outcomes
    # Each result is refused once it has grown past 256 MiB: some hundreds of
    # megabytes written, a second or two.
    for outcome in outcomes:
        assert outcome["cpu"] < cpu_bound(3), outcome


def test_numbers_are_read_from_long_texts_without_copying_them():
    # A text of 200 MB is no number: int and float tell so without
    # lower-casing or copying it, well inside 500 MB of memory.
    outcomes = run_child(
        """
        render("{% set s = '.' * 50000000 %}{% set s = s ~ s ~ s ~ s %}{{ s | int }} {{ s | float }}")
        render("{% set s = '1' * 250000 %}{{ s | float }} {{ ('  -InFiNiTy ') | float }} {{ 'nan' | float }}")
        """,
        _PRELUDE,
        memory_limit=500 << 20,
    )
    long_text, numbers = outcomes
    assert long_text == {"length": len("0 0.0"), "cpu": long_text["cpu"]}, long_text
    assert long_text["cpu"] < cpu_bound(1), long_text
    assert numbers["length"] == len("inf -inf nan"), numbers


def test_widths_are_used_as_given_and_bounded_by_the_text_limit():
    outcomes = run(
        """
        render("{{ 'a\\\\nb' | indent(2000000) }}")
        render("{{ [1] | tojson(2000000) }}")
        render("{{ [1] | tojson(indent=2000000) }}")
        render("{{ 'a\\\\nb' | indent(10 ** 12) }}")
        render("{{ [1] | tojson(10 ** 12) }}")
        render("{{ 'a' | indent(10 ** 12) }}")
        render("{{ 7 | tojson(10 ** 12) }}")
        """
    )
    wide, json_wide, json_keyword, too_wide, json_too_wide, single_line, scalar = outcomes
    assert wide["length"] == len("a\n") + 2_000_000 + len("b")
    assert json_wide["length"] == json_keyword["length"] == len("[\n") + 2_000_000 + len("1\n]")
    assert too_wide["diagnostic"] == json_too_wide["diagnostic"] == "call result is too large"
    # A text that needs no indentation is the same whatever the width.
    assert single_line["length"] == 1 and scalar["length"] == 1


@pytest.fixture
def one_mebibyte_project(tmp_path):
    (tmp_path / "one-mebibyte.txt").write_text("y" * 1023 + "\n" * 1 + ("z" * 1023 + "\n") * 1023)
    return str(tmp_path)


def test_read_file_texts_count_against_the_text_limit(one_mebibyte_project):
    # Each text read is held with the others to the bound, however it is used.
    context = {"project_dir": one_mebibyte_project}
    outcomes = run(
        f"""
        context = {context!r}
        render("{{% for i in range(600) %}}{{{{ readFile('one-mebibyte.txt') }}}}\\n{{% endfor %}}", context)
        render("{{% for i in range(600) %}}{{% set x = readFile('one-mebibyte.txt') %}}{{% endfor %}}", context)
        """
    )
    for outcome in outcomes:
        assert_refused(outcome, "readFile: failed to read 'one-mebibyte.txt': the texts read in one rendering "
                                "would be larger than the limit of 268435456 bytes")


def test_restored_provider_templated_blocks_count_against_the_text_limit():
    # A masked block of one megabyte inside a loop is restored once per copy
    # of its marker.
    [outcome] = run(
        """
        import os
        os.environ["ZEMLOR_YAML_PROVIDER_TEMPLATED_PACKAGES"] = "pkg"
        body = ("        " + "z" * 1023 + "\\n") * 1024
        render("{% for i in range(600) %}\\nresources:\\n  q:\\n    type: pkg:Query\\n"
               "    properties:\\n      sql: |\\n" + body + "{% endfor %}\\n")
        """
    )
    assert_refused(outcome, TEXT_LIMIT)


@pytest.mark.parametrize(
    "text, message",
    [
        # A megabyte of tags: the trees of the names compiled, each kept for
        # the render, outgrow their shared bound first (a few hundred
        # megabytes before it held them).
        ("{{ 1 }}" * (1048576 // 7), LOADED_LIMIT),
        # A megabyte of text, a tree of one node: each compile costs its
        # bytes of work, and the work limit comes first.
        ("x" * (1048576 - 7) + "{{ 1 }}", WORK_LIMIT),
    ],
    ids=["tags", "text"],
)
def test_one_include_under_many_names_meets_a_bound(tmp_path, text, message):
    # Every name compiles anew: a megabyte under 2,000 spellings.
    (tmp_path / "dense.j2").write_text(text)
    [outcome] = run(
        f"""
        render("{{% for i in range(2000) %}}{{% include ('./' * i) ~ 'dense.j2' %}}{{% endfor %}}",
               {{"project_dir": {str(tmp_path)!r}}})
        """
    )
    assert outcome.get("kind") == "jinja_filter_error", outcome
    assert_refused(outcome, message)


def test_compiling_and_masking_are_linear():
    # Each took seconds to minutes when every block tag counted the lines
    # before it and every type line was compared with all the others.
    outcomes = run(
        """
        import os
        report(_native.validate_jinja, "x" * 10_000_000 + "{% if true %}a{% endif %}" * 3000, "big.yaml")
        report(_native.validate_jinja, "".join("{%% block b%d %%}{%% endblock %%}" % i for i in range(100_000)),
               "blocks.yaml")
        os.environ["ZEMLOR_YAML_PROVIDER_TEMPLATED_PACKAGES"] = "pkg"
        render("r:\\n" + "  type: pkg:x\\n" * 100_000 + "{{ 1 }}\\n")
        """
    )
    for outcome in outcomes:
        assert "exception" not in outcome and "diagnostic" not in outcome, outcome
        assert outcome["cpu"] < cpu_bound(0.3), outcome


def test_plan_of_many_conditional_resources_is_linear(tmp_path):
    lines = ["name: big", "resources:"]
    for i in range(20_000):
        lines += ["{% if true %}", f"  r{i}:", "    type: gcp:storage:Bucket", "    properties:",
                  f"      name: bucket-{i}-" + "x" * 60, "{% endif %}"]
    (tmp_path / "Zemlor.yaml").write_text("\n".join(lines) + "\n")
    [outcome] = run(f"report(_native.create_execution_plan, {str(tmp_path)!r}, {{}})")
    assert "exception" not in outcome, outcome
    assert outcome["cpu"] < cpu_bound(1), outcome


def test_interruption_ends_a_plan_or_export_that_renders_with_the_lock_held(tmp_path):
    # The plan and the exports render their files with the interpreter lock
    # held: without a check for signals a Ctrl-C would arrive only once the
    # render ends.
    (tmp_path / "Zemlor.yaml").write_text(
        "name: p\n{% macro d(n) %}{% if n > 0 %}{{ d(n - 1) }}{{ d(n - 1) }}{% endif %}{% endmacro %}"
        "{{ d(40) }}\n"
    )
    [uninterrupted, interrupted, exported, after] = run(
        f"""
        path = {str(tmp_path)!r}

        report(_native.create_execution_plan, path, {{}})
        signal.signal(signal.SIGPROF, signal.default_int_handler)
        report(interrupted, _native.create_execution_plan, path, {{}})
        report(interrupted, _native.export_dependency_graph, path, "dev", "", {{}})
        report(_native.create_execution_plan, path)  # no context: nothing is rendered
        """
    )
    assert uninterrupted["exception"] == "ValueError" and WORK_LIMIT in uninterrupted["message"]
    for outcome in (interrupted, exported):
        assert outcome["exception"] == "KeyboardInterrupt", outcome
        assert outcome["cpu"] < uninterrupted["cpu"] / 2, (outcome, uninterrupted)
    assert after["exception"] == "ValueError"  # the unrendered text is not YAML
