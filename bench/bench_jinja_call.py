"""The cost of one Jinja preprocessing call: `_native.preprocess_jinja`
against minijinja and Jinja2, side by side in one process.

Every side renders the template from its text on each call, as a tool does
for each project file:

  - native: `_native.preprocess_jinja(src, "f.yaml", ctx)`, the whole call
    (arguments, environment read, engine set-up, compile, render, result);
  - minijinja: `env.render_str(src, **vars)` on an Environment kept between
    renders (strict undefined values);
  - minijinja, pre-compiled: `env.render_template(name, **vars)` of a
    template added once, which leaves out the compile; shown for reference,
    it is not what a preprocessing call can do;
  - Jinja2: `env.from_string(src).render(**vars)` on an Environment kept
    between renders (StrictUndefined).

The templates: the one-expression `a: {{ 1 }}` with a two-entry context,
which measures the fixed cost of a call, and loops of about 1,000 and
10,000 YAML lines with filters and a condition, which measure the engine.
Each round runs one batch of every side in turn; the figures are medians
over the rounds of the time per call. It prints the ratios of medians, the
goal beside each ratio (one expression: native / minijinja <= 1.0; loops:
minijinja / native >= 2.5), whether the outputs agree, and the peak RSS of
the process after each template.

    NATIVE_MODULE_DIR=build/dev python bench/bench_jinja_call.py [--rounds N] [--scale F]
"""
import argparse
import os
import resource
import statistics
import sys
import time

_dir = os.environ.get("NATIVE_MODULE_DIR")
if _dir:
    sys.path.insert(0, _dir)

import _native  # noqa: E402
import jinja2  # noqa: E402
import minijinja  # noqa: E402
from bench_preprocess_jinja import HEAVY  # noqa: E402

ONE_EXPRESSION_GOAL = 1.0  # native / minijinja, at most
LOOP_GOAL = 2.5            # minijinja / native, at least

ONE_EXPRESSION = "a: {{ 1 }}"

# The heavy template of the Jinja2 comparison, its loop count left open:
# eight lines an iteration on one branch, seven on the other.
LOOP = HEAVY.replace("range(200)", "range(COUNT)")

SMALL_CONTEXT = {"project_name": "p", "stack_name": "s"}
LOOP_CONTEXT = {
    "project_name": "Bench_Project",
    "stack_name": "Dev",
    "config.gcp:region": "europe-west1",
    "config.team": "data platform",
}
ENV = {"JINJA_VAR_OWNER": "  ops  "}


def variables_of(context):
    """The variables the module makes of a context, for the peers."""
    return {
        "zemlor_project": context.get("project_name", ""),
        "zemlor_stack": context.get("stack_name", ""),
        "zemlor_cwd": "",
        "zemlor_organization": "",
        "zemlor_root_directory": "",
        "config": {k.split(".", 1)[1].split(":", 1)[-1]: v
                   for k, v in context.items() if k.startswith("config.")},
        "env": {k[len("JINJA_VAR_"):].lower(): v for k, v in os.environ.items()
                if k.startswith("JINJA_VAR_")},
    }


def sides(source, context):
    variables = variables_of(context)
    mini = minijinja.Environment(undefined_behavior="strict")
    mini.add_template("t", source)
    j2 = jinja2.Environment(undefined=jinja2.StrictUndefined)
    return {
        "native": lambda: _native.preprocess_jinja(source, "f.yaml", context),
        "minijinja": lambda: mini.render_str(source, **variables),
        "minijinja pre-compiled": lambda: mini.render_template("t", **variables),
        "jinja2": lambda: j2.from_string(source).render(**variables),
    }


def measure(source, context, rounds, calls):
    fns = sides(source, context)
    outputs = {name: fn() for name, fn in fns.items()}  # warm-up
    times = {name: [] for name in fns}
    for _ in range(rounds):
        for name, fn in fns.items():
            start = time.perf_counter()
            for _ in range(calls[name]):
                fn()
            times[name].append((time.perf_counter() - start) / calls[name])
    medians = {name: statistics.median(t) for name, t in times.items()}
    return medians, outputs


def fmt_time(seconds):
    return f"{seconds * 1e6:10.2f} us" if seconds < 1e-3 else f"{seconds * 1e3:10.3f} ms"


def peak_rss_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def report(label, source, medians, outputs):
    native, mini = medians["native"], medians["minijinja"]
    same = all(out == outputs["native"] for out in outputs.values())
    lines = sum(1 for line in outputs["native"].splitlines() if line.strip())
    print(f"{label}: {len(source)} bytes in, {len(outputs['native'])} bytes and "
          f"{lines} YAML lines out; outputs identical: {same}")
    for name, t in medians.items():
        print(f"  {name:24}{fmt_time(t)}   {t / native:6.2f}x native")
    return native, mini


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=31)
    parser.add_argument("--scale", type=float, default=1.0,
                        help="multiplies the calls per batch")
    args = parser.parse_args()
    os.environ.update(ENV)

    def batch(n):
        return max(1, int(n * args.scale))

    print(f"{args.rounds} rounds, one batch of each side per round, medians of the time per call")
    print(f"peak RSS at start: {peak_rss_mib():.1f} MiB")
    summary = []

    medians, outputs = measure(ONE_EXPRESSION, SMALL_CONTEXT, args.rounds,
                               {"native": batch(4000), "minijinja": batch(4000),
                                "minijinja pre-compiled": batch(4000), "jinja2": batch(40)})
    native, mini = report("one expression", ONE_EXPRESSION, medians, outputs)
    ratio = native / mini
    summary.append(("one expression", "native / minijinja", ratio,
                    f"<= {ONE_EXPRESSION_GOAL}", ratio <= ONE_EXPRESSION_GOAL))
    print(f"  peak RSS: {peak_rss_mib():.1f} MiB")

    for label, count, calls in (("loop, 1,000 lines", 134, 40), ("loop, 10,000 lines", 1334, 4)):
        source = LOOP.replace("COUNT", str(count))
        medians, outputs = measure(source, LOOP_CONTEXT, args.rounds,
                                   {"native": batch(calls), "minijinja": batch(calls),
                                    "minijinja pre-compiled": batch(calls),
                                    "jinja2": batch(max(1, calls // 4))})
        native, mini = report(label, source, medians, outputs)
        ratio = mini / native
        summary.append((label, "minijinja / native", ratio, f">= {LOOP_GOAL}", ratio >= LOOP_GOAL))
        print(f"  peak RSS: {peak_rss_mib():.1f} MiB")

    print("ratios of medians:")
    for label, what, ratio, goal, met in summary:
        print(f"  {label:22}{what:20}{ratio:6.2f}   goal {goal:8}{'met' if met else 'NOT met'}")
    print(f"peak RSS of the process: {peak_rss_mib():.1f} MiB")


if __name__ == "__main__":
    main()
