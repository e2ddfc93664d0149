"""The README's main job, third part: print a project's dependency graph.

Resources are listed under what contains them (the stack, a component
instance, a static parent), each with its kind and type; then every edge that
is not containment, from the resource that uses a value to the one that
supplies it.
"""
import pathlib
import sys

import _native


def label(node: dict) -> str:
    kind = node["kind"].replace("_", " ")
    if node["kind"] in ("stack", "output"):
        return f"{kind} {node['name']}"
    return f"{kind} {node['logical_name']} ({node['type_token']})"


def main(project_dir: str, stack: str = "dev", organization: str = "acme") -> int:
    graph = _native.export_dependency_graph(project_dir, stack, organization)
    nodes = {node["id"]: node for node in graph["nodes"]}
    children = {}
    for edge in graph["edges"]:
        if edge["relationship"] == "contains":
            children.setdefault(edge["source_id"], []).append(edge["target_id"])
    for node in graph["nodes"]:  # a static parent holds its children
        if node.get("parent_id") and not node.get("component_id"):
            children.setdefault(node["parent_id"], []).append(node["id"])

    def name(node_id: str) -> str:
        if node_id in nodes:
            return nodes[node_id]["logical_name"]
        # An output of another stack: "stackoutput::{org/project/stack}::{output}".
        _, stack_path, output = node_id.split("::", 2)
        return f"{output} of stack {stack_path}"

    def show(node_id: str, depth: int) -> None:
        print("    " + "  " * depth + label(nodes[node_id]))
        for child in children.get(node_id, []):
            show(child, depth + 1)

    print(f"dependency graph of {graph['project']} (stack {graph['stack']}, "
          f"organization {graph['organization']}):")
    print("  nodes:")
    for kind in ("stack", "output"):
        for node in graph["nodes"]:
            if node["kind"] == kind:
                show(node["id"], 0)
    print("  edges:")
    for edge in graph["edges"]:
        if edge["relationship"] == "contains":
            continue
        paths = f" via {', '.join(edge['property_paths'])}" if edge["property_paths"] else ""
        print(f"    {name(edge['source_id'])} {edge['relationship'].replace('_', ' ')} "
              f"{name(edge['target_id'])}{paths}")
    for diagnostic in graph["diagnostics"]:
        print(f"  {diagnostic['severity']}: {diagnostic['message']}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else str(pathlib.Path(__file__).parent / "project")))
