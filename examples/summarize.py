"""The README's main job: summarise the templates of a project directory."""
import pathlib
import sys

import _native


def main(project_dir: str) -> int:
    root = pathlib.Path(project_dir)
    files = sorted(p for p in root.iterdir() if p.name.startswith("Zemlor") and p.suffix in (".yaml", ".yml"))
    for path in files:
        summary = _native.parse_template(path.read_text(encoding="utf-8"))
        print(f"{path.name}:")
        for key, value in summary.items():
            print(f"  {key}: {value}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else str(pathlib.Path(__file__).parent / "project")))
