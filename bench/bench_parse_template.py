"""parse_template against the bare libyaml event scan and the fastest Python
YAML readers, side by side in one process.

For generated templates of several sizes (small, both sides of 128 KiB, and
several MB) it times, alternating one run of each per round:

  - `_native.parse_template(text)`: the whole call, text in, dict out;
  - scan: libyaml's bare event scan of the same text, the C loop of
    yaml_parser_parse and yaml_event_delete and nothing else
    (`CParser(text).raw_parse()` of PyYAML's libyaml binding; it also encodes
    the str to UTF-8 first, one copy of the text);
  - ryml: rapidyaml's tree parse (`ryml.parse_in_arena`) of the UTF-8 bytes;
  - CSafeLoader: `yaml.load(text, Loader=yaml.CSafeLoader)`, text to Python
    objects (on the smaller texts only: it takes seconds on the large ones).

It prints the medians of CPU time (the whole process) and of wall time, the ratios of medians against parse_template, the
goal beside the scan ratio (judged on CPU time: parse_template within 1.25x
of the bare scan), and per contender the peak RSS that one run adds, taken
in a forked child.

    NATIVE_MODULE_DIR=build/dev python bench/bench_parse_template.py [--rounds N]
    python bench/bench_parse_template.py --write DIR   # the texts, for C++ drivers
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
import yaml  # noqa: E402
from yaml._yaml import CParser  # noqa: E402

try:
    import ryml  # noqa: E402
except ImportError:  # reported in the table
    ryml = None

GOAL = 1.25  # parse_template's CPU time over the bare scan's
# (label, resources): about 9 KiB, 122 KiB, 140 KiB, 2.3 MB and 9.4 MB.
SIZES = (("small", 20), ("below 128 KiB", 260), ("above 128 KiB", 300),
         ("2 MB", 5000), ("9 MB", 20000))
CSAFE_LIMIT = 1 << 20  # bytes of text up to which CSafeLoader runs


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


def contenders(text: str):
    data = text.encode()
    runs = {
        "parse_template": lambda: _native.parse_template(text),
        "scan": lambda: CParser(text).raw_parse(),
    }
    if ryml is not None:
        runs["ryml"] = lambda: ryml.parse_in_arena(data)
    if len(data) <= CSAFE_LIMIT:
        runs["CSafeLoader"] = lambda: yaml.load(text, Loader=yaml.CSafeLoader)
    return runs


def check(text: str, resources: int) -> None:
    summary = _native.parse_template(text)
    assert summary["resource_count"] == resources, summary["diagnostics"][:3]
    assert not summary["has_errors"], summary["diagnostics"][:3]


def time_rounds(runs: dict, rounds: int) -> dict:
    """Median CPU and wall seconds of each contender, one run of each per round."""
    cpu = {name: [] for name in runs}
    wall = {name: [] for name in runs}
    for _ in range(rounds):
        for name, fn in runs.items():
            c, w = time.process_time(), time.perf_counter()
            fn()
            cpu[name].append(time.process_time() - c)
            wall[name].append(time.perf_counter() - w)
    return {name: (statistics.median(cpu[name]), statistics.median(wall[name])) for name in runs}


def peak_rss_added_kib(fn) -> int:
    """The peak RSS one run of fn adds to a forked copy of this process."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        fn()
        added = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        os.write(write_end, str(added).encode())
        os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        added = int(pipe.read() or 0)
    os.waitpid(pid, 0)
    return added


def rounds_for(size: int, wanted: int) -> int:
    # Fewer rounds for the larger texts, at least five for a median.
    return max(5, min(wanted, int(wanted * 200_000 / max(size, 1))))


def report(label: str, text: str, rounds: int) -> float:
    runs = contenders(text)
    medians = time_rounds(runs, rounds)
    native_cpu, native_wall = medians["parse_template"]
    print(f"\n{label}: {len(text) / 1024:.1f} KiB, {rounds} rounds")
    print(f"  {'':16}{'cpu ms':>10}{'wall ms':>10}{'cpu ratio':>11}{'wall ratio':>11}"
          f"{'peak RSS +':>12}")
    for name, (c, w) in medians.items():
        if name == "parse_template":
            ratios = f"{'':>11}{'':>11}"
        elif name == "scan":
            ratios = f"{native_cpu / c:>10.2f}x{native_wall / w:>10.2f}x"
        else:  # how many times parse_template's time the peer takes
            ratios = f"{c / native_cpu:>10.1f}x{w / native_wall:>10.1f}x"
        rss = peak_rss_added_kib(runs[name]) / 1024
        print(f"  {name:16}{c * 1e3:>10.2f}{w * 1e3:>10.2f}{ratios}{rss:>9.1f} MiB")
    ratio = native_cpu / medians["scan"][0]
    verdict = "met" if ratio <= GOAL else "not met"
    print(f"  parse_template / scan: {ratio:.2f}x CPU, {native_wall / medians['scan'][1]:.2f}x "
          f"wall; goal <= {GOAL:.2f}x CPU: {verdict}")
    if ryml is None:
        print("  ryml: not installed (pip install rapidyaml)")
    return ratio


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=41)
    parser.add_argument("--write", metavar="DIR",
                        help="write the generated texts to DIR and stop")
    args = parser.parse_args()
    if args.write:
        os.makedirs(args.write, exist_ok=True)
        for _, resources in SIZES:
            path = os.path.join(args.write, f"template_{resources}.yaml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(make_template(resources))
            print(path)
        return 0
    print("ratios: scan column = parse_template / scan; peers = peer / parse_template")
    for label, resources in SIZES:
        text = make_template(resources)
        check(text, resources)
        report(label, text, rounds_for(len(text), args.rounds))
    print(f"\nprocess peak RSS: {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.1f} MiB")
    print("load average: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
