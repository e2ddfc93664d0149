"""Jinja preprocessing: `_native.preprocess_jinja` against Jinja2.

Both sides render the same template (a 200-iteration loop with filters and a
condition) from its text on every call, as a tool does for each project file;
one template calls eight filters per iteration, the other two, so that the
cost of filter calls shows apart from the loop's own:
Jinja2 builds its template with `Environment(undefined=StrictUndefined)` and
`from_string(...).render(...)`, the module with one `preprocess_jinja` call.
Each side runs in a process of its own so that its peak RSS is its own; with
--rounds the two sides take turns, a fresh process each round, and the
median over the rounds is shown, which steadies the figures on a busy
machine. bench/jinja_preprocess_driver.cpp runs the same templates through
the pipeline in C++ alone, for instruction counts.

    NATIVE_MODULE_DIR=build/dev python bench/bench_preprocess_jinja.py [--calls N] [--rounds R]
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time

HEAVY = """\
name: {{ zemlor_project }}
resources:
{% for i in range(200) %}
  bucket-{{ i }}:
    type: gcp:storage:Bucket
    properties:
      name: {{ (zemlor_project ~ "_" ~ zemlor_stack ~ "_" ~ i) | lower | replace("_", "-") }}
      location: {{ config.region | upper }}
{% if i % 3 == 0 %}
      labels:
        team: {{ config.team | default("none") | title }}
        tags: {{ ["a", "b", i] | join(",") }}
{% else %}
      versioning: {{ (i % 2 == 0) | string | lower }}
      owner: {{ env.owner | trim }}
{% endif %}
{% endfor %}
"""

LIGHT = """\
name: {{ zemlor_project }}
resources:
{% for i in range(200) %}
  bucket-{{ i }}:
    type: gcp:storage:Bucket
    name: {{ zemlor_project | lower }}-{{ i }}
{% if i % 2 == 0 %}
    location: {{ config.region | upper }}
{% endif %}
{% endfor %}
"""

TEMPLATES = {"heavy": HEAVY, "light": LIGHT}

CONTEXT = {
    "project_name": "Bench_Project",
    "stack_name": "Dev",
    "config.gcp:region": "europe-west1",
    "config.team": "data platform",
}
ENV = {"JINJA_VAR_OWNER": "  ops  "}


def run_native(template):
    # A module built outside the venv, as the tests take it.
    if os.environ.get("NATIVE_MODULE_DIR"):
        sys.path.insert(0, os.environ["NATIVE_MODULE_DIR"])
    import _native

    def render():
        return _native.preprocess_jinja(template, "Zemlor.yaml", CONTEXT)

    return render


def run_jinja2(template):
    import jinja2

    variables = {
        "zemlor_project": CONTEXT["project_name"],
        "zemlor_stack": CONTEXT["stack_name"],
        "zemlor_cwd": "",
        "zemlor_organization": "",
        "zemlor_root_directory": "",
        "config": {"region": CONTEXT["config.gcp:region"], "team": CONTEXT["config.team"]},
        "env": {k[len("JINJA_VAR_"):].lower(): v for k, v in os.environ.items()
                if k.startswith("JINJA_VAR_")},
    }

    def render():
        env = jinja2.Environment(undefined=jinja2.StrictUndefined)
        return env.from_string(template).render(**variables)

    return render


def measure(side, template, calls):
    render = run_native(template) if side == "native" else run_jinja2(template)
    output = render()  # warm-up, and the text compared across sides
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        render()
        times.append(time.perf_counter() - start)
    return {
        "median_ms": statistics.median(times) * 1e3,
        "mean_ms": statistics.fmean(times) * 1e3,
        "peak_rss_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
        "output": output,
    }


def child(side, name, calls):
    os.environ.update(ENV)
    print(json.dumps(measure(side, TEMPLATES[name], calls)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--side", choices=["native", "jinja2"])
    parser.add_argument("--template", choices=sorted(TEMPLATES), default="heavy")
    args = parser.parse_args()
    if args.side:
        child(args.side, args.template, args.calls)
        return

    print(f"{args.calls} calls per side and template, each side in its own process, "
          f"{args.rounds} round(s)")
    print(f"{'template':10}{'side':8}{'median ms':>11}{'mean ms':>10}{'peak RSS MiB':>14}")
    for name, template in TEMPLATES.items():
        rounds = {"native": [], "jinja2": []}
        for _ in range(args.rounds):
            for side in ("native", "jinja2"):
                proc = subprocess.run(
                    [sys.executable, __file__, "--side", side, "--template", name,
                     "--calls", str(args.calls)],
                    check=True, capture_output=True, text=True, env=os.environ)
                rounds[side].append(json.loads(proc.stdout))
        results = {}
        for side, runs in rounds.items():
            results[side] = r = {
                "median_ms": statistics.median(run["median_ms"] for run in runs),
                "mean_ms": statistics.median(run["mean_ms"] for run in runs),
                "peak_rss_kib": max(run["peak_rss_kib"] for run in runs),
                "output": runs[0]["output"],
            }
            print(f"{name:10}{side:8}{r['median_ms']:11.3f}{r['mean_ms']:10.3f}"
                  f"{r['peak_rss_kib'] / 1024:14.1f}")
        native, jinja = results["native"], results["jinja2"]
        print(f"{name:10}ratio (jinja2 / native, median): "
              f"{jinja['median_ms'] / native['median_ms']:.1f}x; "
              f"outputs identical: {native['output'] == jinja['output']}; "
              f"{len(template)} bytes in, {len(native['output'])} bytes out")


if __name__ == "__main__":
    main()
