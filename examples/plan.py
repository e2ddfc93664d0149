"""The README's main job, second part: print a project's execution plan.

Declarations are grouped by level: everything in a level depends only on the
levels above it, so one level could be evaluated at once.
"""
import pathlib
import sys

import _native


def describe(node: dict) -> str:
    if node["kind"] == "resource":
        return f"resource {node['name']} ({node['type_token']})"
    return f"{node['kind']} {node['name']}"


def main(project_dir: str) -> int:
    plan = _native.create_execution_plan(project_dir)
    nodes = {node["name"]: node for node in plan["nodes"]}
    print(f"execution plan of {plan['project_name']}:")
    for number, level in enumerate(plan["levels"]):
        print(f"  level {number}:")
        for name in level:
            node = nodes.get(name)
            label = describe(node) if node else f"{name} (the stack itself)"
            needs = sorted(plan["dependencies"].get(name, []))
            source = plan["source_map"].get(name)
            where = f" in {source}" if source else ""
            after = f" after {', '.join(needs)}" if needs else ""
            print(f"    {label}{where}{after}")
    if plan["outputs"]:
        print("  outputs: " + ", ".join(output["name"] for output in plan["outputs"]))
    for diagnostic in plan["diagnostics"]:
        print(f"  {diagnostic['severity']}: {diagnostic['message']}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else str(pathlib.Path(__file__).parent / "project")))
