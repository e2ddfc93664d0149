"""What the checkpoint benchmarks share: the generated document, peak RSS
per run, and timing variants side by side in one process.

Variants run in rounds, each round every variant once in turn, so a change
in the machine's load touches them all alike; a ratio is one of medians.
"""

import gc
import json
import os
import statistics
import time

from bench_checkpoint import generate, reset_peak, status

# Resources for a document of about 54 MB, indented as a backend stores it.
RESOURCES_54MB = 55_000


class Timings:
    """Wall seconds, CPU seconds of the process and of the calling thread of
    each variant over alternating rounds, and its extra peak RSS (above the
    resident size before its first run)."""

    def __init__(self, variants):
        self.variants = variants
        self.wall = {name: [] for name in variants}
        self.cpu = {name: [] for name in variants}
        self.caller = {name: [] for name in variants}
        self.extra_rss = {}

    def run(self, rounds):
        for name, fn in self.variants.items():  # warm-up, and the peak
            gc.collect()
            base = status("VmRSS")
            exact = reset_peak()
            result = fn()
            peak = status("VmHWM")
            self.extra_rss[name] = max(0, peak - base) if exact else None
            del result
        for _ in range(rounds):
            for name, fn in self.variants.items():
                gc.collect()
                w, c, t = time.perf_counter(), time.process_time(), time.thread_time()
                result = fn()
                self.caller[name].append(time.thread_time() - t)
                self.cpu[name].append(time.process_time() - c)
                self.wall[name].append(time.perf_counter() - w)
                del result
        return self

    def median(self, name, cpu=False):
        return statistics.median((self.cpu if cpu else self.wall)[name])

    def median_caller(self, name):
        return statistics.median(self.caller[name])

    def table(self, mb):
        print(f"{'variant':<40}{'wall':>10}{'cpu':>10}{'caller':>10}{'MB/s (cpu)':>12}{'extra peak RSS':>17}")
        for name in self.variants:
            rss = self.extra_rss.get(name)
            rss_text = f"{rss / 1e6:.1f} MB" if rss is not None else "n/a"
            cpu = self.median(name, cpu=True)
            print(
                f"{name:<40}{self.median(name) * 1e3:>8.1f}ms{cpu * 1e3:>8.1f}ms"
                f"{self.median_caller(name) * 1e3:>8.1f}ms"
                f"{mb / cpu if cpu else 0:>12.0f}{rss_text:>17}"
            )


def ratio_line(label, value, goal_text, met):
    print(f"{label:<58}{value:>6.2f}x   goal {goal_text:<16}{'met' if met else 'NOT met'}")


def load_line(when):
    print("load average {}: {:.2f} {:.2f} {:.2f} on {} processors".format(when, *os.getloadavg(), os.cpu_count()))


# Text in another script, as descriptions and labels may hold.
OTHER_SCRIPT = "\u30c7\u30fc\u30bf\u30bb\u30c3\u30c8\u306e\u8aac\u660e\u6587\u3067\u3059\u3002" * 20


def document(resources, shape="indented"):
    """The benchmark checkpoint: "indented" as a backend stores it,
    "compact" without white space, "other-scripts" indented with a
    description of text in another script in every resource's outputs."""
    t = time.perf_counter()
    data = generate(resources)
    if shape != "indented":
        doc = json.loads(data)
        if shape == "other-scripts":
            for r in doc["checkpoint"]["latest"]["resources"]:
                r.setdefault("outputs", {})["description"] = OTHER_SCRIPT
        compact = shape == "compact"
        data = json.dumps(doc, indent=None if compact else 4, separators=(",", ":") if compact else None,
                          ensure_ascii=False).encode()
    print(f"document ({shape}): {resources} resources, {len(data) / 1e6:.1f} MB"
          f" (generated in {time.perf_counter() - t:.1f} s)")
    return data
