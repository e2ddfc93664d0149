"""Checkpoint indexing against what a caller would otherwise write.

A generated checkpoint of 100,000 resources (indented the way a state
backend stores it) goes through `_native.index_checkpoint`, through
`json.loads` plus a Python walk to the (id, urn) pairs, and through
`orjson.loads` plus the same walk. Each variant runs in a subprocess of its
own, so its extra peak RSS (the high-water mark above the resident size with
the document already loaded) is its own. Then `index_checkpoints` reads
eight such documents with eight threads and with one.

    NATIVE_MODULE_DIR=build/dev python bench/bench_checkpoint.py [--resources N]
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time

TYPES = [
    ("gcp:bigquery/dataset:Dataset", "projects/{p}/datasets/{n}"),
    ("gcp:bigquery/table:Table", "projects/{p}/datasets/ds/tables/{n}"),
    ("gcp:bigquery/datasetAccess:DatasetAccess", "ds/READER/{n}@example.com"),
    ("gcp:storage/bucket:Bucket", "{n}"),
    ("gcp:serviceaccount/account:Account", "projects/{p}/serviceAccounts/{n}@{p}.iam.gserviceaccount.com"),
]


def generate(count, seed=7):
    rnd = random.Random(seed)
    stack = "urn:zemlor:prod::warehouse::zemlor:zemlor:Stack::warehouse-prod"
    resources = [{"urn": stack, "custom": False, "type": "zemlor:zemlor:Stack", "outputs": {}}]
    for i in range(count - 1):
        rtype, id_form = TYPES[i % len(TYPES)]
        name = f"res-{i:06d}"
        project = f"proj-{rnd.randrange(40):02d}"
        inputs = {
            "name": name,
            "project": project,
            "location": rnd.choice(["US", "EU", "asia-northeast1"]),
            "team": f"team-{rnd.randrange(20)}",
        }
        outputs = {
            "name": name,
            "creationTime": 1714557600000 + i,
            "etag": f"{rnd.getrandbits(64):016x}",
            "selfLink": f"https://api.example.com/{project}/{name}",
        }
        resources.append(
            {
                "urn": f"urn:zemlor:prod::warehouse::{rtype}::{name}",
                "id": id_form.format(p=project, n=name),
                "type": rtype,
                "inputs": inputs,
                "outputs": outputs,
                "parent": stack,
                "dependencies": [],
                "modified": "2024-05-02T11:30:00Z",
            }
        )
    doc = {
        "version": 3,
        "checkpoint": {
            "stack": "organization/warehouse/prod",
            "latest": {
                "manifest": {"time": "2024-05-02T11:30:00Z", "magic": "x" * 64, "version": "v3.100.0"},
                "secrets_providers": {"type": "service", "state": {"url": "https://example.com"}},
                "resources": resources,
            },
        },
    }
    return json.dumps(doc, indent=4).encode()


# ---- measuring, inside a subprocess -------------------------------------------------


def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def walk(doc):
    return [(r["id"], r["urn"]) for r in doc["checkpoint"]["latest"]["resources"] if "id" in r]


def measure(variant, path, repeat):
    with open(path, "rb") as f:
        data = f.read()
    if variant == "native":
        import _native

        run = lambda: _native.index_checkpoint(data)["entries"]
    elif variant == "native-parse":
        import _native

        # An empty target list keeps nothing: the read alone, no result to build.
        run = lambda: _native.index_checkpoint(data, targets=[])["entries"]
    elif variant == "orjson":
        import orjson

        run = lambda: walk(orjson.loads(data))
    else:
        run = lambda: walk(json.loads(data))

    import gc

    gc.collect()
    base = status("VmRSS")
    can_reset = reset_peak()
    result = run()  # the first run gives the peak
    peak = status("VmHWM")
    extra = peak - base if can_reset else max(0, peak - base)
    count = len(result) if variant != "native-parse" else None
    del result
    gc.collect()
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - t)
        del result
        gc.collect()
    print(json.dumps({"seconds": best, "extra_rss": extra, "entries": count, "bytes": len(data)}))


def measure_batch(path, copies, threads, targets):
    import _native

    with open(path, "rb") as f:
        data = f.read()
    docs = [bytes(bytearray(data)) for _ in range(copies)]
    kw = {"targets": targets} if targets else {}
    times = {}
    for parallel in (1, threads):
        best = float("inf")
        for _ in range(5):
            t = time.perf_counter()
            out = _native.index_checkpoints(docs, parallel=parallel, **kw)
            best = min(best, time.perf_counter() - t)
            del out
        times[parallel] = best
    print(json.dumps({"one": times[1], "many": times[threads]}))


def child(args):
    proc = subprocess.run(
        [sys.executable, __file__] + args, capture_output=True, text=True, env=os.environ.copy()
    )
    if proc.returncode != 0:
        sys.exit(proc.stderr)
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--resources", type=int, default=100_000)
    parser.add_argument("--child", nargs="*")
    args = parser.parse_args()
    module_dir = os.environ.get("NATIVE_MODULE_DIR")
    if module_dir:
        sys.path.insert(0, module_dir)
    if args.child:
        kind = args.child[0]
        if kind == "batch":
            targets = args.child[4].split(",") if len(args.child) > 4 and args.child[4] else None
            measure_batch(args.child[1], int(args.child[2]), int(args.child[3]), targets)
        else:
            measure(kind, args.child[1], int(args.child[2]))
        return

    print(f"nproc: {os.cpu_count()} (online: {os.sysconf('SC_NPROCESSORS_ONLN')})")
    # The machine may be shared: timings (and the batch above all) are only
    # as good as the cores left idle.
    print("load average at start: {:.2f} {:.2f} {:.2f}".format(*os.getloadavg()))
    t = time.perf_counter()
    doc = generate(args.resources)
    mb = len(doc) / 1e6
    print(f"document: {args.resources} resources, {mb:.1f} MB (generated in {time.perf_counter() - t:.1f} s)")
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as f:
        f.write(doc)
        path = f.name
    del doc
    try:
        # Our module first, so nothing the others leave behind can count for it.
        results = {}
        for variant, repeat in (("native", 10), ("native-parse", 10), ("orjson", 5), ("json", 3)):
            results[variant] = child(["--child", variant, path, str(repeat)])
        counts = {r["entries"] for r in results.values() if r["entries"] is not None}
        assert len(counts) == 1, counts

        print(f"\n{'variant':<26}{'time':>10}{'MB/s':>10}{'extra peak RSS':>18}{'RSS/doc':>9}")
        names = {
            "native": "index_checkpoint",
            "native-parse": "  of which the read",
            "orjson": "orjson.loads + walk",
            "json": "json.loads + walk",
        }
        for variant, r in results.items():
            print(
                f"{names[variant]:<26}{r['seconds'] * 1e3:>8.1f}ms{mb / r['seconds']:>10.0f}"
                f"{r['extra_rss'] / 1e6:>15.1f} MB{r['extra_rss'] / (mb * 1e6):>9.2f}"
            )
        native = results["native"]["seconds"]
        print(f"\nspeed-up over orjson + walk: {results['orjson']['seconds'] / native:.1f}x (goal 3x)")
        print(f"speed-up over json + walk:   {results['json']['seconds'] / native:.1f}x (goal 20x)")
        print(f"throughput: {mb / native / 1e3:.2f} GB/s (goal 1 GB/s)")
        print(
            f"extra peak RSS: {results['native']['extra_rss'] / (mb * 1e6):.2f} of the document (goal at most 0.5)"
        )

        print("\nindex_checkpoints, 8 documents:")
        for label, targets in (("every entry", ""), ("targets (a gate asking about 3 ids)", "res-000001,res-050000,x/res-099998")):
            r = child(["--child", "batch", path, "8", "8", targets])
            print(
                f"  {label:<38} 1 thread {r['one'] * 1e3:7.1f} ms, 8 threads {r['many'] * 1e3:7.1f} ms:"
                f" {r['one'] / r['many']:.1f}x (goal 6x on 8 cores)"
            )
        print("load average at end:   {:.2f} {:.2f} {:.2f}".format(*os.getloadavg()))
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
