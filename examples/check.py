"""The README's main job, fifth part: check a project against a schema.

The schema file (schema.json beside the project's templates) describes the
provider's resource types. The type check reports, classified, what the
templates say that the schema does not allow; then the completion list of one
resource type shows what an editor would offer, required properties first.
"""
import pathlib
import sys

import _native


def main(project_dir: str, resource_type: str = "gcp:bigquery:Table") -> int:
    schema = str(pathlib.Path(project_dir) / "schema.json")
    findings = _native.type_check_project(project_dir, schema)
    print(f"type check of {pathlib.Path(project_dir).name} against {pathlib.Path(schema).name}: "
          f"{len(findings)} finding{'' if len(findings) == 1 else 's'}")
    for finding in findings:
        print(f"  {finding['category']}: {finding['message']}")
        if finding["detail"]:
            print(f"    {finding['detail']}")
    print(f"completions for {resource_type}:")
    for row in _native.complete_properties(resource_type, schema):
        flags = [flag for flag in ("required", "secret") if row[flag]]
        print(f"  {row['name']}: {row['type']}{' (' + ', '.join(flags) + ')' if flags else ''}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else str(pathlib.Path(__file__).parent / "project")))
