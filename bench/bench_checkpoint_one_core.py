"""One 54 MB checkpoint on one processor, against the fastest native
readers a caller could use instead, side by side in one process:

- the read alone (index_checkpoint keeping no target) against simdjson's
  parse of the whole document into its tree;
- index_checkpoint against msgspec decoding into Structs of the two fields
  and making the same (id, urn) tuples; msgspec's decode alone for scale.

The process is pinned to one processor and CPU seconds are compared, so
other work on the machine costs every variant alike. Prints ratios of
medians with their goals and the extra peak RSS of each variant.

    NATIVE_MODULE_DIR=build/dev python bench/bench_checkpoint_one_core.py [--cpu N] [--rounds N]
        [--shape indented|compact|other-scripts]
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
if os.environ.get("NATIVE_MODULE_DIR"):
    sys.path.insert(0, os.environ["NATIVE_MODULE_DIR"])

import msgspec  # noqa: E402
import simdjson  # noqa: E402

import _native  # noqa: E402
from checkpoint_peers import RESOURCES_54MB, Timings, document, load_line, ratio_line  # noqa: E402


class Resource(msgspec.Struct):
    urn: str
    id: str | None = None


class Latest(msgspec.Struct):
    resources: list[Resource]


class Checkpoint(msgspec.Struct):
    latest: Latest


class Document(msgspec.Struct):
    version: int
    checkpoint: Checkpoint


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)))
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--resources", type=int, default=RESOURCES_54MB)
    parser.add_argument("--shape", choices=["indented", "compact", "other-scripts"], default="indented")
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.cpu})

    load_line("at start")
    data = document(args.resources, args.shape)
    mb = len(data) / 1e6
    decoder = msgspec.json.Decoder(Document)
    parser_ = simdjson.Parser()

    def simdjson_parse():
        doc = parser_.parse(data)
        del doc  # the parser's tree is reused by the next parse

    def msgspec_tuples():
        resources = decoder.decode(data).checkpoint.latest.resources
        return [(r.id, r.urn) for r in resources if r.id is not None]

    variants = {
        "index_checkpoint, the read alone": lambda: _native.index_checkpoint(data, targets=[]),
        "simdjson Parser.parse (whole tree)": simdjson_parse,
        "index_checkpoint": lambda: _native.index_checkpoint(data)["entries"],
        "msgspec Struct decode + tuples": msgspec_tuples,
        "msgspec Struct decode": lambda: decoder.decode(data),
    }
    assert variants["index_checkpoint"]() == msgspec_tuples()

    timings = Timings(variants).run(args.rounds)
    print(f"\npinned to processor {args.cpu}; {args.rounds} rounds, medians of CPU seconds")
    timings.table(mb)
    cpu = lambda name: timings.median(name, cpu=True)  # noqa: E731
    read = cpu("index_checkpoint, the read alone")
    index = cpu("index_checkpoint")
    print()
    value = cpu("simdjson Parser.parse (whole tree)") / read
    ratio_line("simdjson parse / our read", value, "at least 1x", value >= 1)
    value = cpu("msgspec Struct decode + tuples") / index
    ratio_line("msgspec decode + tuples / index_checkpoint", value, "at least 1.3x", value >= 1.3)
    value = cpu("msgspec Struct decode") / read
    print(f"{'msgspec decode / our read (for scale)':<58}{value:>6.2f}x")
    load_line("at end")


if __name__ == "__main__":
    main()
