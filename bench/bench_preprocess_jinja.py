"""Jinja preprocessing: `_native.preprocess_jinja` against Jinja2.

Both sides render the same template (a 200-iteration loop with filters and a
condition) from its text on every call, as a tool does for each project file:
Jinja2 builds its template with `Environment(undefined=StrictUndefined)` and
`from_string(...).render(...)`, the module with one `preprocess_jinja` call.
Each side runs in a process of its own so that its peak RSS is its own.

    NATIVE_MODULE_DIR=build/dev python bench/bench_preprocess_jinja.py [--calls N]
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time

TEMPLATE = """\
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

CONTEXT = {
    "project_name": "Bench_Project",
    "stack_name": "Dev",
    "config.gcp:region": "europe-west1",
    "config.team": "data platform",
}
ENV = {"JINJA_VAR_OWNER": "  ops  "}


def run_native(calls):
    import _native

    def render():
        return _native.preprocess_jinja(TEMPLATE, "Zemlor.yaml", CONTEXT)

    return render


def run_jinja2(calls):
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
        return env.from_string(TEMPLATE).render(**variables)

    return render


def measure(side, calls):
    render = run_native(calls) if side == "native" else run_jinja2(calls)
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


def child(side, calls):
    os.environ.update(ENV)
    print(json.dumps(measure(side, calls)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=300)
    parser.add_argument("--side", choices=["native", "jinja2"])
    args = parser.parse_args()
    if args.side:
        child(args.side, args.calls)
        return

    results = {}
    for side in ("native", "jinja2"):
        proc = subprocess.run([sys.executable, __file__, "--side", side, "--calls", str(args.calls)],
                              check=True, capture_output=True, text=True, env=os.environ)
        results[side] = json.loads(proc.stdout)

    native, jinja = results["native"], results["jinja2"]
    print(f"template: {len(TEMPLATE)} bytes, 200-iteration loop; {args.calls} calls per side")
    print(f"{'':10}{'median ms':>12}{'mean ms':>12}{'peak RSS MiB':>15}")
    for side in ("native", "jinja2"):
        r = results[side]
        print(f"{side:10}{r['median_ms']:12.3f}{r['mean_ms']:12.3f}{r['peak_rss_kib'] / 1024:15.1f}")
    print(f"ratio (jinja2 / native, median): {jinja['median_ms'] / native['median_ms']:.1f}x")
    print(f"outputs identical: {native['output'] == jinja['output']}")


if __name__ == "__main__":
    main()
