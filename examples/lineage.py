"""The README's main job, fourth part: print a project's SQL lineage.

BigQuery projects, datasets, tables, views and jobs are listed under what
contains them, columns with their types; then every edge that is not
containment, from the derived object to its source, with how it was found
and, for edges read from SQL, what that SQL was for.
"""
import pathlib
import sys

import _native


def short(node_id: str) -> str:
    return node_id.split("://", 1)[1] if "://" in node_id else node_id


def label(node: dict) -> str:
    text = f"{node['kind'].replace('_', ' ')} {node['name']}"
    if node.get("data_type"):
        text += f" {node['data_type']}"
    if node.get("defined_by_urn"):
        text += f"  (defined by {node['defined_by_urn'].rsplit('::', 1)[-1]})"
    return text


def main(project_dir: str, stack: str = "dev", organization: str = "acme") -> int:
    lineage = _native.export_sql_lineage(project_dir, stack, organization)
    nodes = {node["id"]: node for node in lineage["nodes"]}
    children = {}
    contained = set()
    for edge in lineage["edges"]:
        if edge["relationship"] == "contains":
            children.setdefault(edge["source_id"], []).append(edge["target_id"])
            contained.add(edge["target_id"])

    def show(node_id: str, depth: int) -> None:
        print("    " + "  " * depth + label(nodes[node_id]))
        for child in children.get(node_id, []):
            show(child, depth + 1)

    print(f"SQL lineage of {lineage['project']} (stack {lineage['stack']}, "
          f"organization {lineage['organization']}):")
    print("  nodes:")
    for node in lineage["nodes"]:
        if node["id"] not in contained:
            show(node["id"], 0)
    print("  edges:")
    for edge in lineage["edges"]:
        if edge["relationship"] in ("contains", "defined_by"):
            continue
        how = edge["resolution"]
        if edge.get("sql_role"):
            how += f", {edge['sql_role'].replace('_', ' ')} SQL"
        if edge.get("sql_provenance") == "file":
            how += " from a file"
        via = f" via {short(edge['via'])}" if edge.get("via") else ""
        print(f"    {short(edge['source_id'])} {edge['relationship'].replace('_', ' ')} "
              f"{short(edge['target_id'])}{via}  [{how}]")
    for diagnostic in lineage["diagnostics"]:
        print(f"  {diagnostic['severity']}: {diagnostic['message']}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else str(pathlib.Path(__file__).parent / "project")))
