#!/usr/bin/env python3
"""How long after Ctrl-C each function of the module ends a long call.

For every function, a child builds an input that keeps the call busy for
seconds, times one whole call (and its peak RSS), then, in fresh children,
sends itself a signal at several moments of the call (a quarter, a half and
three quarters of its length, and early on) whose handler raises
KeyboardInterrupt, as Ctrl-C's does. It prints, per function, the call's
length, its peak RSS and the longest wait from a signal to the exception.
A call shorter than the signal's moment returns first; its row says so.

    python tools/interrupt_latency.py [function ...] [--scale 1.0]

The signal comes from an interval timer (SIGALRM), because a thread of the
child cannot run while the call holds the interpreter lock. --scale makes
every input larger or smaller.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import textwrap

MAKERS = r'''
import json, os, resource, signal, sys, time
import _native

def resources_text(count, prefix="name: big\n"):
    # One resource per entry, each referring to the one before: the plan,
    # the checks and the graph have a dependency for every resource.
    out = [prefix, "resources:\n"]
    for i in range(count):
        ref = f"      p: ${{r{i - 1}.id}}\n" if i else "      p: v\n"
        out.append(f"  r{i}:\n    type: pkg:index:Thing\n    properties:\n" + ref)
    return "".join(out)

def fanout_text(count, references):
    # Each resource refers to up to `references` before it: about count *
    # references edges, and no cycle.
    out = ["name: big\nresources:\n"]
    for i in range(count):
        props = "".join(f"      p{j}: ${{r{i - j - 1}.id}}\n" for j in range(min(i, references)))
        props = props or "      p: v\n"
        out.append(f"  r{i}:\n    type: pkg:index:Thing\n    properties:\n" + props)
    return "".join(out)

def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)

def project(path, text):
    os.makedirs(path, exist_ok=True)
    write(os.path.join(path, "Zemlor.yaml"), text)
    return path

def schema_text(types, properties):
    def record(i):
        names = [f"p{j}" for j in range(properties)]
        return {"properties": names, "input_properties": names, "output_properties": [],
                "secret_properties": [], "secret_input_properties": [], "aliases": [],
                "property_types": {}, "is_component": False, "required_inputs": [],
                "input_property_types": {n: {"type_": "String", "secret": False, "required": False}
                                         for n in names}}
    resources = {f"pkg:index/thing{i}:Thing{i}": record(i) for i in range(types)}
    resources["pkg:index/thing:Thing"] = record(0)
    return json.dumps({"packages": {"pkg": {"name": "pkg", "version": "1", "functions": {},
                                            "resources": resources}}})

def checkpoint_bytes(count):
    resources = [{"urn": f"urn:zemlor:dev::p::pkg:index:Thing::r{i}", "custom": True,
                  "type": "pkg:index:Thing", "id": f"id-{i}", "inputs": {"name": f"n{i}", "size": i}}
                 for i in range(count)]
    return json.dumps({"version": 3, "checkpoint": {"stack": "o/p/s", "latest": {"resources": resources}}}).encode()

# Loop passes until the render's work bound ends it, about a second.
LONG_RENDER = "{% for i in range(100000) %}{% for j in range(100000) %}{% endfor %}{% endfor %}"

def declared_product(count):
    def entities(prefix):
        return ",".join(f'{{"project":"p","dataset":"d","table":"{prefix}{i}"}}' for i in range(count))
    return f"outputs:\n  lineage: '{{\"produces\":[{entities('a')}],\"consumes\":[{entities('b')}]}}'\n"
'''

# name: (what the child prepares, with `scale` and `tmp` defined; the call)
CASES = {
    "parse_template": ("text = resources_text(int(600_000 * scale))",
                       "_native.parse_template(text)"),
    "load_project": ("path = project(tmp + '/p', resources_text(int(600_000 * scale)))",
                     "_native.load_project(path)"),
    "discover_project_files": (
        "path = project(tmp + '/p', 'name: p\\n')\n"
        "for i in range(int(50_000 * scale)): open(f'{path}/Zemlor.f{i}.yaml', 'w').close()",
        "_native.discover_project_files(path)"),
    "has_jinja_blocks": ("text = 'a' * int(400_000_000 * scale)", "_native.has_jinja_blocks(text)"),
    "strip_jinja_blocks": ("text = '{% if x %}\\nline\\n' * int(10_000_000 * scale)",
                           "_native.strip_jinja_blocks(text)"),
    "validate_jinja": ("text = '{{ n }} ' * int(5_000_000 * scale)",
                       "_native.validate_jinja(text, 'Zemlor.yaml')"),
    "preprocess_jinja": ("text = LONG_RENDER",
                         "_native.preprocess_jinja(text, 'Zemlor.yaml', {})"),
    "preprocess_jinja_diag": ("text = LONG_RENDER",
                              "_native.preprocess_jinja_diag(text, 'Zemlor.yaml', {})"),
    "evaluate_builtin": ("items = ['x' * 100] * int(1_000_000 * scale)",
                         "_native.evaluate_builtin('join', [',', items])"),
    "evaluate_str_invoke": (
        "args = {'string': 'ab' * int(20_000_000 * scale), 'old': '(a)(b)', 'new': '$2$1'}",
        "_native.evaluate_str_invoke('str:regexp:replace', args)"),
    "index_checkpoint": ("data = checkpoint_bytes(int(2_000_000 * scale))",
                         "_native.index_checkpoint(data)"),
    "index_checkpoints": ("docs = [checkpoint_bytes(int(500_000 * scale))] * 8",
                          "_native.index_checkpoints(docs, parallel=1)"),
    "create_execution_plan": ("path = project(tmp + '/p', resources_text(int(200_000 * scale)))",
                              "_native.create_execution_plan(path)"),
    "export_dependency_graph": ("path = project(tmp + '/p', resources_text(int(200_000 * scale)))",
                                "_native.export_dependency_graph(path, 'dev', 'acme')"),
    "export_dependency_graph (edge bound)": (
        "path = project(tmp + '/p', fanout_text(int(110_000 * scale), 20))",
        "_native.export_dependency_graph(path, 'dev', 'acme')"),
    "export_sql_lineage (row bound)": ("path = project(tmp + '/p', declared_product(int(1_500 * scale)))",
                           "_native.export_sql_lineage(path, 'dev', 'acme')"),
    "validate_and_classify": ("path = project(tmp + '/p', resources_text(int(400_000 * scale)))",
                              "_native.validate_and_classify(path)"),
    "type_check_project": (
        "path = project(tmp + '/p', resources_text(int(300_000 * scale)))\n"
        "write(path + '/schema.json', schema_text(1000, 50))",
        "_native.type_check_project(path, path + '/schema.json')"),
    "complete_properties": (
        "path = tmp + '/schema.json'\nwrite(path, schema_text(int(20_000 * scale), 50))",
        "_native.complete_properties('pkg:Thing', path)"),
    "get_resource_schema": (
        "path = tmp + '/schema.json'\nwrite(path, schema_text(int(20_000 * scale), 50))",
        "_native.get_resource_schema('pkg:Thing', path)"),
}

CHILD = MAKERS + r'''
scale, tmp, at = float(sys.argv[1]), sys.argv[2], float(sys.argv[3])
{prepare}
def call():
    return {call}

if at == 0:
    start = time.monotonic()
    try:
        call()
        outcome = "returned"
    except Exception as e:
        outcome = type(e).__name__ + ": " + str(e)[:80]
    seconds = time.monotonic() - start
    print(json.dumps({"seconds": seconds, "outcome": outcome,
                      "peak_mib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss >> 10}))
else:
    def interrupt(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGALRM, interrupt)
    start = time.monotonic()
    signal.setitimer(signal.ITIMER_REAL, at)
    try:
        call()
        while True:  # the call ended before the signal came; each pass asks for it
            pass
    except KeyboardInterrupt:
        pass
    end = time.monotonic()
    print(json.dumps({"delay": max(0.0, end - (start + at))}))
'''


def child(name, scale, at):
    prepare, call = CASES[name]
    with tempfile.TemporaryDirectory() as tmp:
        proc = subprocess.run(
            [sys.executable, "-c", CHILD.replace("{prepare}", prepare).replace("{call}", call), str(scale), tmp, str(at)],
            capture_output=True, text=True)
    if proc.returncode != 0:
        return {"error": f"child ended with {proc.returncode}: {proc.stderr.strip()[-300:]}"}
    return json.loads(proc.stdout.splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("functions", nargs="*", help="only these (default: all)")
    parser.add_argument("--scale", type=float, default=1.0, help="input size factor")
    options = parser.parse_args()
    names = options.functions or list(CASES)
    print(f"{'function':<38} {'call s':>8} {'peak MiB':>9} {'worst delay s':>14}  outcome")
    for name in names:
        whole = child(name, options.scale, 0)
        if "error" in whole:
            print(f"{name:<38} {whole['error']}")
            continue
        seconds = whole["seconds"]
        moments = [min(0.05, seconds / 10)] + [seconds * f for f in (0.25, 0.5, 0.75)]
        delays = [child(name, options.scale, max(at, 0.001)) for at in moments]
        worst = max((d.get("delay", float("nan")) for d in delays), default=float("nan"))
        print(f"{name:<38} {seconds:8.2f} {whole['peak_mib']:9d} {worst:14.3f}  {whole['outcome']}",
              flush=True)


if __name__ == "__main__":
    main()
