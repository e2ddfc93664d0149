"""Resource graph export: `_native.export_dependency_graph` on generated
projects of 1,000 and 10,000 resources, side by side with
`_native.create_execution_plan` on the same projects.

Each resource refers to the one before it and to a shared variable; every
fifth has a static parent, every tenth is an instance of a three-resource
component (whose children are expanded into the graph), and a
StackReference feeds outputs of another stack into some of them. Each size
runs in processes of its own, alternating, so that its peak RSS is its own.
Goals: the export grows at most 11x from 1,000 to 10,000 resources, and the
10,000-resource export takes at most 1.5x the plan's time.

    NATIVE_MODULE_DIR=build/dev python bench/bench_export_graph.py [--runs N]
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
        "  labels: {team: data, owner: '${shared.name}'}",
        "components:",
        "  service:",
        "    inputs:",
        "      size: {type: string}",
        "    variables:",
        "      tier: gold",
        "    resources:",
        "      disk: {type: 'gcp:compute:Disk', properties: {size: '${size}', tier: '${tier}'}}",
        "      vm:",
        "        type: gcp:compute:Instance",
        "        properties: {bootDisk: '${disk.id}', zone: europe-west1-b}",
        "        options: {dependsOn: ['${disk}']}",
        "      ip: {type: 'gcp:compute:Address', options: {parent: '${vm}'}}",
        "resources:",
        "  shared: {type: 'gcp:storage:Bucket', properties: {name: shared, location: '${region}'}}",
        "  network:",
        "    type: zemlor:zemlor:StackReference",
        "    properties: {name: acme/network/prod}",
    ]
    for i in range(count):
        if i % 10 == 9:
            lines += [f"  svc{i}:", "    type: service", "    properties: {size: '10'}"]
            continue
        lines += [
            f"  bucket{i}:",
            "    type: gcp:storage:Bucket",
            "    properties:",
            f"      name: ${{prefix}}-{i}",
            "      location: ${region}",
            "      labels: ${labels}",
            "      tags: {tier: '%d', env: prod}" % (i % 7),
        ]
        if i % 10:
            lines.append(f"      after: ${{bucket{i - 1}.name}}")
        if i % 10 == 3:
            lines.append("      vpc: ${network.outputs.vpcId}")
        options = ["protect: true"]
        if i % 5 == 4:
            options.append(f"parent: '${{bucket{i - 1}}}'")
        elif i % 10:
            options.append(f"dependsOn: ['${{bucket{i - 1}}}']")
        lines.append("    options: {" + ", ".join(options) + "}")
    lines += ["outputs:", f"  last: ${{bucket{count - 2}.url}}", "  shared: ${shared.name}"]
    return "\n".join(lines) + "\n"


def timed(call, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
        del result  # released outside the timed call
    return times


def child(count, runs):
    module_dir = os.environ.get("NATIVE_MODULE_DIR")
    if module_dir:
        sys.path.insert(0, module_dir)
    import _native

    with tempfile.TemporaryDirectory() as project_dir:
        path = os.path.join(project_dir, "Zemlor.yaml")
        # A one-resource call first settles the lazy set-up of the process.
        with open(path, "w", encoding="utf-8") as f:
            f.write(project_text(10))
        _native.export_dependency_graph(project_dir, "dev", "acme")
        _native.create_execution_plan(project_dir)
        with open(path, "w", encoding="utf-8") as f:
            f.write(project_text(count))
        graph = _native.export_dependency_graph(project_dir, "dev", "acme")
        instances = count // 10
        assert len(graph["nodes"]) == 1 + count + 2 + 3 * instances + 2, len(graph["nodes"])
        # Children of one component share their ids across instances; past
        # 1,000 diagnostics the last one says how many were left out.
        others = [d for d in graph["diagnostics"]
                  if not d["message"].startswith(("duplicate node id", "diagnostics exceed 1000;"))]
        assert not others, others[:3]
        edges = len(graph["edges"])
        del graph
        export_times = timed(lambda: _native.export_dependency_graph(project_dir, "dev", "acme"), runs)
        plan_times = timed(lambda: _native.create_execution_plan(project_dir), runs)
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({
        "export_ms": statistics.median(export_times) * 1e3,
        "plan_ms": statistics.median(plan_times) * 1e3,
        "edges": edges,
        "peak_rss_kib": peak,
    }))


def main():
    args = arguments(default_runs=7)
    if args.count:
        child(args.count, args.runs)
        return

    rounds = alternate(__file__, SIZES, args.rounds, args.runs)

    summary = {
        count: {
            "export_ms": statistics.median(r["export_ms"] for r in rounds[count]),
            "plan_ms": statistics.median(r["plan_ms"] for r in rounds[count]),
            "edges": rounds[count][0]["edges"],
            "peak_rss_kib": max(r["peak_rss_kib"] for r in rounds[count]),
        }
        for count in SIZES
    }
    print(f"export_dependency_graph against create_execution_plan; "
          f"{args.rounds} rounds of {args.runs} calls per size (medians)")
    print(f"{'resources':>10}{'edges':>8}{'export ms':>12}{'plan ms':>12}{'export/plan':>13}"
          f"{'peak RSS MiB':>15}")
    for count in SIZES:
        r = summary[count]
        print(f"{count:>10}{r['edges']:>8}{r['export_ms']:12.2f}{r['plan_ms']:12.2f}"
              f"{r['export_ms'] / r['plan_ms']:13.2f}{r['peak_rss_kib'] / 1024:15.1f}")
    small, large = summary[SIZES[0]], summary[SIZES[1]]
    print(f"growth ({SIZES[1]} / {SIZES[0]}): export {large['export_ms'] / small['export_ms']:.2f} "
          f"(goal: at most 11), plan {large['plan_ms'] / small['plan_ms']:.2f}")
    print(f"export / plan at {SIZES[1]}: {large['export_ms'] / large['plan_ms']:.2f} (goal: at most 1.5)")


if __name__ == "__main__":
    main()
