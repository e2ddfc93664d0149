"""parse_template against PyYAML's C-accelerated safe loader on the same text.

Generates a template of 5,000 resources (config, variables with builtins and
interpolations, resources with properties and options, outputs), then times
`_native.parse_template` and `yaml.load(text, Loader=yaml.CSafeLoader)` side by
side and prints both times, their ratio and the peak RSS of the process.

    NATIVE_MODULE_DIR=build/dev python bench/bench_parse_template.py [resources]
"""
import os
import resource
import sys
import time

_dir = os.environ.get("NATIVE_MODULE_DIR")
if _dir:
    sys.path.insert(0, _dir)

import _native  # noqa: E402
import yaml  # noqa: E402


def make_template(resources: int) -> str:
    out = [
        "name: bench-project",
        "description: A generated template for timing the parser",
        "config:",
        "  region:",
        "    type: string",
        "    default: us-east-1",
        "  replicas: 3",
        "variables:",
        "  prefix: app-${zemlor.stack}",
        "  tags:",
        "    fn::toJSON:",
        "      team: infra",
        "      cost-center: '1234'",
        "resources:",
    ]
    for i in range(resources):
        prev = max(i - 1, 0)
        out += [
            f"  bucket{i}:",
            "    type: aws:s3:Bucket",
            "    properties:",
            f"      bucket: ${{prefix}}-bucket-{i}",
            "      acl: private",
            "      tags:",
            f'        Name: "bucket number {i}"',
            "        Env: ${zemlor.stack}",
            f"        Index: {i}",
            "      versioning:",
            "        enabled: true",
            "      policy:",
            "        fn::join:",
            '          - ","',
            f'          - ["a{i}", "${{bucket{prev}.arn}}", "${{bucket{prev}.tags[\\"Name\\"]}}"]',
            "    options:",
            "      protect: false",
            f"      dependsOn: [\"${{bucket{prev}}}\"]",
            "      ignoreChanges: [tags, acl]",
        ]
    out += ["outputs:", "  first: ${bucket0.arn}", f"  last: ${{bucket{resources - 1}.arn}}"]
    return "\n".join(out) + "\n"


def best_of(fn, runs: int) -> float:
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main() -> int:
    resources = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
    text = make_template(resources)

    summary = _native.parse_template(text)
    assert summary["resource_count"] == resources, summary["diagnostics"][:3]
    assert not summary["has_errors"], summary["diagnostics"][:3]
    loaded = yaml.load(text, Loader=yaml.CSafeLoader)
    assert len(loaded["resources"]) == resources

    native = best_of(lambda: _native.parse_template(text), 20)
    pyyaml = best_of(lambda: yaml.load(text, Loader=yaml.CSafeLoader), 3)
    peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

    print(f"template: {resources} resources, {len(text) / 1e6:.2f} MB")
    print(f"_native.parse_template:       {native * 1e3:9.2f} ms")
    print(f"yaml.load (CSafeLoader):      {pyyaml * 1e3:9.2f} ms")
    print(f"ratio (CSafeLoader / native): {pyyaml / native:9.1f}x")
    print(f"peak RSS:                     {peak_kib / 1024:9.1f} MiB")
    print("load average:                 " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
