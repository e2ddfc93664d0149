"""Type checks: `_native.type_check_project` on a generated project of 10,000
resources against a generated schema of 2,000 resource types (about 20 MB of
JSON), side by side with what a user would otherwise write: read the
project's YAML file with PyYAML's fastest loader (`yaml.CSafeLoader`),
`json.load` the same schema file, and walk the resources checking each one's
property names against its type. That whole script is the timed Python side
and the row the goals are judged on. A second Python row times the walk
over resources already in memory (plus `json.load`), as earlier versions of
this benchmark did, so that nothing is hidden.

The native call does more than the Python side: it also checks property
types, required inputs and invokes, and builds classified findings. Each
side runs in a process of its own, so that its peak RSS is its own. Goals:
at least 20x the Python side, and the whole native check under 100 ms.

    NATIVE_MODULE_DIR=build/dev python bench/bench_type_check.py [--runs N] [--rounds N]
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

PACKAGES = ("alpha", "beta", "gamma", "delta")
TYPES_PER_PACKAGE = 500
RESOURCES = 10000
INPUTS = 45
OUTPUTS = 25
WORDS = ("network", "bucket", "policy", "subnet", "instance", "volume", "label", "zone",
         "storage", "class", "access", "log", "retention", "version", "encryption", "key")
KINDS = ("String", "Integer", "Boolean", "Number", {"Array": "String"}, "Object")


def type_key(package, j):
    return f"{package}:mod{j % 20}/type{j}:Type{j}"


def short_token(package, j):
    return f"{package}:mod{j % 20}:Type{j}"


def property_name(j, i):
    return f"{WORDS[(i + j) % len(WORDS)]}{WORDS[(3 * i) % len(WORDS)].title()}{i}"


def prop(kind, required=False):
    return {"type_": kind, "secret": False, "required": required}


def resource_type(j):
    inputs = [property_name(j, i) for i in range(INPUTS)]
    outputs = [f"out{WORDS[i % len(WORDS)].title()}{i}" for i in range(OUTPUTS)]
    types = {name: prop(KINDS[i % len(KINDS)], i < 2) for i, name in enumerate(inputs)}
    return {
        "properties": inputs + outputs,
        "input_properties": inputs,
        "output_properties": outputs,
        "secret_properties": [outputs[0]],
        "secret_input_properties": [],
        "aliases": [f"legacy:Type{j}"],
        "property_types": {**types, **{name: prop("String") for name in outputs}},
        "is_component": False,
        "required_inputs": inputs[:2],
        "input_property_types": types,
    }


def schema_document():
    packages = {}
    for p, package in enumerate(PACKAGES):
        resources = {type_key(package, j): resource_type(j) for j in range(TYPES_PER_PACKAGE)}
        functions = {f"{package}:index:getThing{k}": {
            "inputs": {"id": prop("String", True), "region": prop("String")},
            "required_inputs": ["id"], "outputs": {"arn": prop("String")}} for k in range(20)}
        packages[package] = {"name": package, "version": "1.0.0", "resources": resources,
                             "functions": functions}
    return {"packages": packages}


def project_resources():
    """(name, type token, {property: value}) per resource, every type used
    alike; one resource in ten has a misspelt property."""
    out = []
    kinds = len(PACKAGES) * TYPES_PER_PACKAGE
    for r in range(RESOURCES):
        t = r % kinds
        package, j = PACKAGES[t // TYPES_PER_PACKAGE], t % TYPES_PER_PACKAGE
        names = [property_name(j, i) for i in range(6)]
        # The kinds of the first three inputs: String, Integer, Boolean.
        first = "${res%d.outNetwork0}" % (r - 1) if r % 2 else f"res-{r}"
        props = {names[0]: first, names[1]: r, names[2]: r % 3 == 0}
        if r % 10 == 0:
            props[names[3][:-1] + "x"] = "typo"
        out.append((f"res{r}", short_token(package, j), props))
    return out


def project_text(resources):
    lines = ["name: bench", "resources:"]
    for name, token, props in resources:
        lines += [f"  {name}:", f"    type: {token}", "    properties:"]
        lines += [f"      {k}: {json.dumps(v)}" for k, v in props.items()]
    return "\n".join(lines) + "\n"


def canonical(token):
    parts = token.split(":")
    if len(parts) == 3 and "/" not in parts[1]:
        return f"{parts[0]}:{parts[1]}/{parts[2][:1].lower()}{parts[2][1:]}:{parts[2]}"
    return token


def schema_types(schema_path):
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    types = {}
    for package in schema["packages"].values():
        types.update(package["resources"])
    return types


def unknown_properties(types, resources):
    """(resource, property) for each property name its type does not know."""
    known = {}
    findings = []
    for name, token, props in resources:
        key = canonical(token)
        record = types.get(key)
        if record is None:
            continue
        names = known.get(key)
        if names is None:
            names = known[key] = set(record["input_properties"]) | set(record["properties"])
        for prop_name in props:
            if prop_name not in names:
                findings.append((name, prop_name))
    return findings


def python_check(project_dir, schema_path):
    """What a user's script does: read the project, read the schema, walk."""
    import yaml
    with open(os.path.join(project_dir, "Zemlor.yaml"), encoding="utf-8") as f:
        document = yaml.load(f, Loader=yaml.CSafeLoader)
    resources = [(name, body["type"], body.get("properties") or {})
                 for name, body in (document.get("resources") or {}).items()]
    return unknown_properties(schema_types(schema_path), resources)


def python_check_preparsed(schema_path, resources):
    """The walk over resources already in memory: the project read is free."""
    return unknown_properties(schema_types(schema_path), resources)


def child(side, workdir, runs):
    module_dir = os.environ.get("NATIVE_MODULE_DIR")
    if module_dir:
        sys.path.insert(0, module_dir)
    schema_path = os.path.join(workdir, "schema.json")
    if side == "native":
        import _native
        run = lambda: _native.type_check_project(workdir, schema_path)
        count = lambda result: sum(d["category"] == "unknown_property" for d in result)
    elif side == "python":
        run = lambda: python_check(workdir, schema_path)
        count = len
    else:
        resources = project_resources()
        run = lambda: python_check_preparsed(schema_path, resources)
        count = len
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
        found = count(result)
        del result
    print(json.dumps({"median_ms": statistics.median(times) * 1e3, "min_ms": min(times) * 1e3,
                      "unknown_properties": found,
                      "peak_rss_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7, help="calls per process")
    parser.add_argument("--rounds", type=int, default=3, help="processes per side, alternating")
    parser.add_argument("--side")
    parser.add_argument("--workdir")
    args = parser.parse_args()
    if args.side:
        child(args.side, args.workdir, args.runs)
        return

    with tempfile.TemporaryDirectory() as workdir:
        schema_path = os.path.join(workdir, "schema.json")
        with open(schema_path, "w", encoding="utf-8") as f:
            json.dump(schema_document(), f)
        with open(os.path.join(workdir, "Zemlor.yaml"), "w", encoding="utf-8") as f:
            f.write(project_text(project_resources()))
        size_mb = os.path.getsize(schema_path) / 1e6
        rounds = {"native": [], "python": [], "python_preparsed": []}
        for _ in range(args.rounds):
            for side in rounds:
                proc = subprocess.run(
                    [sys.executable, __file__, "--side", side, "--workdir", workdir,
                     "--runs", str(args.runs)],
                    check=True, capture_output=True, text=True, env=os.environ)
                rounds[side].append(json.loads(proc.stdout))

    summary = {side: {"median_ms": statistics.median(r["median_ms"] for r in rs),
                      "min_ms": min(r["min_ms"] for r in rs),
                      "peak_rss_kib": max(r["peak_rss_kib"] for r in rs),
                      "unknown_properties": rs[0]["unknown_properties"]}
               for side, rs in rounds.items()}
    native = summary["native"]
    assert len({side["unknown_properties"] for side in summary.values()}) == 1, summary
    print(f"type_check_project: {RESOURCES} resources against {len(PACKAGES) * TYPES_PER_PACKAGE} "
          f"resource types ({size_mb:.1f} MB of JSON); {args.rounds} rounds of {args.runs} calls; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")
    print(f"{'side':>46}{'median ms':>12}{'min ms':>10}{'peak RSS MiB':>15}{'ratio':>8}")
    rows = (("_native.type_check_project", "native"),
            ("PyYAML CSafeLoader + json.load + walk", "python"),
            ("json.load + walk over parsed resources", "python_preparsed"))
    for label, side in rows:
        row = summary[side]
        ratio = row["median_ms"] / native["median_ms"]
        print(f"{label:>46}{row['median_ms']:12.2f}{row['min_ms']:10.2f}"
              f"{row['peak_rss_kib'] / 1024:15.1f}{ratio:7.1f}x")
    honest = summary["python"]["median_ms"] / native["median_ms"]
    print(f"goal, judged on the full Python script (YAML read included): at least 20x, "
          f"measured {honest:.1f}x; native median {native['median_ms']:.1f} ms (goal: under 100 ms); "
          f"each side found {native['unknown_properties']} unknown properties")


if __name__ == "__main__":
    main()
