"""Execution plan: `_native.create_execution_plan` on generated projects of
1,000 and 10,000 resources, each resource referring to the one before it.

The chain is the hard shape for a plan: as many levels as resources and a
dependency path through all of them. Each size runs in a process of its own
so that its peak RSS is its own. Near-linear scaling keeps the ratio of the
two times near 10. A second pass runs the same children with
PYTHONMALLOC=malloc, apart from the interpreter's own allocator.

    NATIVE_MODULE_DIR=build/dev python bench/bench_execution_plan.py [--runs N]
"""
import json
import os
import resource
import statistics
import sys
import tempfile
import time

from rounds import alternate, arguments

SIZES = (1000, 10000)


def project_text(count):
    lines = [
        "name: bench",
        "config:",
        "  region: {type: string, default: europe-west1}",
        "variables:",
        "  prefix: bench-${zemlor.stack}",
        "resources:",
    ]
    for i in range(count):
        lines += [
            f"  bucket{i}:",
            "    type: gcp:storage:Bucket",
            "    properties:",
            f"      name: ${{prefix}}-{i}",
            "      location: ${region}",
            "      labels: {team: data, tier: '%d'}" % (i % 7),
        ]
        if i:
            lines.append(f"      after: ${{bucket{i - 1}.name}}")
            lines.append(f"    options: {{dependsOn: ['${{bucket{i - 1}}}'], protect: true}}")
    lines += ["outputs:", f"  last: ${{bucket{count - 1}.url}}"]
    return "\n".join(lines) + "\n"


def child(count, runs):
    module_dir = os.environ.get("NATIVE_MODULE_DIR")
    if module_dir:
        sys.path.insert(0, module_dir)
    import _native

    with tempfile.TemporaryDirectory() as project_dir:
        # The first call of a process (as a command-line tool makes it) gets
        # fresh memory from the system; later calls mostly reuse what the
        # one before freed. A one-resource plan first settles the lazy
        # set-up of the process.
        with open(os.path.join(project_dir, "Zemlor.yaml"), "w", encoding="utf-8") as f:
            f.write(project_text(1))
        _native.create_execution_plan(project_dir)
        with open(os.path.join(project_dir, "Zemlor.yaml"), "w", encoding="utf-8") as f:
            f.write(project_text(count))
        start = time.perf_counter()
        plan = _native.create_execution_plan(project_dir)
        first_ms = (time.perf_counter() - start) * 1e3
        assert len(plan["nodes"]) == count + 2, len(plan["nodes"])
        assert len(plan["levels"]) == count + 2
        del plan  # one plan alive at a time
        times = []
        faults = 0
        for _ in range(runs):
            faults -= resource.getrusage(resource.RUSAGE_SELF).ru_minflt
            start = time.perf_counter()
            plan = _native.create_execution_plan(project_dir)
            times.append(time.perf_counter() - start)
            faults += resource.getrusage(resource.RUSAGE_SELF).ru_minflt
            del plan  # released outside the timed call
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        # CPython's own C code building the same objects, for reference: the
        # plan dict read back by json.loads.
        plan_json = json.dumps(_native.create_execution_plan(project_dir))
        json_times = []
        for _ in range(runs):
            start = time.perf_counter()
            same = json.loads(plan_json)
            json_times.append(time.perf_counter() - start)
            del same
        # The parse of the same text alone, for reference: every plan starts
        # with it.
        text = project_text(count)
        parse_times = []
        for _ in range(runs):
            start = time.perf_counter()
            summary = _native.parse_template(text)
            parse_times.append(time.perf_counter() - start)
            del summary
    print(json.dumps({
        "median_ms": statistics.median(times) * 1e3,
        "min_ms": min(times) * 1e3,
        "first_ms": first_ms,
        "faults_per_call": faults / runs,
        "parse_median_ms": statistics.median(parse_times) * 1e3,
        "json_median_ms": statistics.median(json_times) * 1e3,
        "peak_rss_kib": peak,
    }))


def summarize(rounds):
    summary = {}
    for count in SIZES:
        runs = rounds[count]
        summary[count] = {
            "median_ms": statistics.median(r["median_ms"] for r in runs),
            "min_ms": min(r["min_ms"] for r in runs),
            "first_ms": statistics.median(r["first_ms"] for r in runs),
            "faults_per_call": statistics.median(r["faults_per_call"] for r in runs),
            "parse_median_ms": statistics.median(r["parse_median_ms"] for r in runs),
            "json_median_ms": statistics.median(r["json_median_ms"] for r in runs),
            "peak_rss_kib": max(r["peak_rss_kib"] for r in runs),
        }
    return summary


def print_table(summary):
    print(f"{'resources':>10}{'median ms':>12}{'min ms':>12}{'first call ms':>15}"
          f"{'faults/call':>13}{'peak RSS MiB':>15}")
    for count in SIZES:
        r = summary[count]
        print(f"{count:>10}{r['median_ms']:12.2f}{r['min_ms']:12.2f}{r['first_ms']:15.2f}"
              f"{r['faults_per_call']:13.0f}{r['peak_rss_kib'] / 1024:15.1f}")
    small, large = summary[SIZES[0]], summary[SIZES[1]]
    print(f"ratio ({SIZES[1]} / {SIZES[0]}): median {large['median_ms'] / small['median_ms']:.2f}, "
          f"min {large['min_ms'] / small['min_ms']:.2f}, "
          f"first call {large['first_ms'] / small['first_ms']:.2f}")


def main():
    args = arguments(default_runs=11)
    if args.count:
        child(args.count, args.runs)
        return

    summary = summarize(alternate(__file__, SIZES, args.rounds, args.runs))
    print(f"create_execution_plan, resource chains; {args.rounds} rounds of {args.runs} calls per size")
    print_table(summary)
    small, large = summary[SIZES[0]], summary[SIZES[1]]
    print(f"for reference, parse_template of the same texts: {small['parse_median_ms']:.2f} ms and "
          f"{large['parse_median_ms']:.2f} ms, ratio "
          f"{large['parse_median_ms'] / small['parse_median_ms']:.2f}")
    print(f"for reference, json.loads of the same plans: {small['json_median_ms']:.2f} ms and "
          f"{large['json_median_ms']:.2f} ms, ratio "
          f"{large['json_median_ms'] / small['json_median_ms']:.2f}")

    # The interpreter's small-object allocator hands a freed result's memory
    # back to the system, so each large call maps and faults in fresh pages
    # that a small call finds still in place (the faults/call column). The
    # same calls with every object from the C library's allocator, which
    # keeps freed memory, show how the module's own work grows.
    system = summarize(alternate(__file__, SIZES, args.rounds, args.runs,
                                 {"PYTHONMALLOC": "malloc"}))
    print("the same with PYTHONMALLOC=malloc (objects from the C library's allocator):")
    print_table(system)

if __name__ == "__main__":
    main()
