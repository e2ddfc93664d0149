import os

import pytest

import _native


def write(dir_path, files):
    for name, text in files.items():
        (dir_path / name).write_text(text, encoding="utf-8")


# ---- discover_project_files ------------------------------------------------------


DISCOVERY = [
    # (file name, is a further project file)
    ("Zemlor.dev.yaml", True),
    ("Zemlor.a.b.yml", True),
    ("Zemlor..yaml", True),
    ("Zemlor.B.yaml", True),
    ("Zemlor.yaml.bak", False),
    ("Zemlor.dev.YAML", False),
    ("zemlor.dev.yaml", False),
    ("Zemlor.yml", False),
    ("README.md", False),
]


def test_discovery_table(tmp_path):
    write(tmp_path, {"Zemlor.yaml": "name: p\n"})
    write(tmp_path, {name: "name: x\n" for name, _ in DISCOVERY})
    (tmp_path / "Zemlor.sub.yaml").mkdir()
    os.symlink(tmp_path / "Zemlor.dev.yaml", tmp_path / "Zemlor.link.yaml")
    os.symlink(tmp_path / "missing", tmp_path / "Zemlor.broken.yaml")

    result = _native.discover_project_files(str(tmp_path))
    assert list(result) == ["main_file", "additional_files", "file_count"]
    assert result["main_file"] == str(tmp_path / "Zemlor.yaml")
    expected = sorted([name for name, ok in DISCOVERY if ok] + ["Zemlor.link.yaml"],
                      key=lambda n: n.encode())
    assert result["additional_files"] == [str(tmp_path / n) for n in expected]
    # Byte order: upper case before lower case.
    assert expected.index("Zemlor.B.yaml") < expected.index("Zemlor.a.b.yml")
    assert result["file_count"] == 1 + len(expected)


def test_discovery_alternate_main_file(tmp_path):
    write(tmp_path, {"Zemlor.yml": "name: p\n"})
    result = _native.discover_project_files(str(tmp_path))
    assert result == {"main_file": str(tmp_path / "Zemlor.yml"), "additional_files": [],
                      "file_count": 1}


def test_discovery_shows_undecodable_names_with_replacement(tmp_path):
    write(tmp_path, {"Zemlor.yaml": "name: p\n"})
    raw = os.path.join(os.fsencode(tmp_path), b"Zemlor.\xff.yaml")
    with open(raw, "wb") as f:
        f.write(b"name: x\n")
    result = _native.discover_project_files(str(tmp_path))
    assert result["additional_files"] == [str(tmp_path / "Zemlor.\ufffd.yaml")]


def test_discovery_errors(tmp_path):
    with pytest.raises(ValueError) as e:
        _native.discover_project_files(str(tmp_path))
    assert str(e.value) == f"Failed to discover project files: no Zemlor.yaml found in {tmp_path}"
    with pytest.raises(TypeError) as e:
        _native.discover_project_files(b"/tmp")
    assert e.value.__notes__ == ["while processing 'dir'"]


# ---- load_project -----------------------------------------------------------------


def test_load_project_summary(tmp_path):
    write(tmp_path, {
        "Zemlor.yaml": "name: p\nresources:\n  b: {type: t}\n  a: {type: t}\nvariables:\n  v: 1\n",
        "Zemlor.x.yaml": "resources:\n  c: {type: t}\noutputs:\n  o: ${c.id}\n"
                         "components:\n  comp: {}\n",
        "Zemlor.settings.yaml": "config:\n  region: eu\n",
    })
    result = _native.load_project(str(tmp_path))
    assert result == {
        "resource_count": 3,
        "variable_count": 1,
        "output_count": 1,
        "component_count": 1,
        "resource_names": ["b", "a", "c"],
        "source_map": {"b": "Zemlor.yaml", "a": "Zemlor.yaml", "c": "Zemlor.x.yaml"},
        "diagnostics": [],
        "has_errors": False,
        "file_count": 3,
    }
    assert list(result) == ["resource_count", "variable_count", "output_count",
                            "component_count", "resource_names", "source_map", "diagnostics",
                            "has_errors", "file_count"]
    assert list(result["source_map"]) == ["b", "a", "c"]


def test_load_project_without_main_file_raises(tmp_path):
    with pytest.raises(ValueError, match="^Failed to discover project files: no Zemlor.yaml found in "):
        _native.load_project(str(tmp_path))


def test_load_project_with_a_failing_file_is_empty(tmp_path):
    write(tmp_path, {"Zemlor.yaml": "resources:\n  a: {type: t}\n",
                     "Zemlor.b.yaml": "variables: [1]\n"})
    result = _native.load_project(str(tmp_path))
    assert result["resource_count"] == 0
    assert result["resource_names"] == [] and result["source_map"] == {}
    assert result["has_errors"] is True
    assert result["file_count"] == 2
    assert result["diagnostics"] == [{"message": "variables must be an object", "detail": "",
                                      "is_error": True, "severity": "error"}]


def test_load_project_never_renders(tmp_path):
    write(tmp_path, {"Zemlor.yaml": "{% if true %}\nname: p\n{% endif %}\n"})
    result = _native.load_project(str(tmp_path))
    assert result["has_errors"] is True
    assert result["diagnostics"][0]["message"].startswith("failed to parse YAML: ")


@pytest.mark.parametrize("files, message, resource_names, counts", [
    ({"Zemlor.b.yaml": "resources:\n  db: {type: t}\n  other: {type: t}\n"},
     "resource 'db' defined in both Zemlor.yaml and Zemlor.b.yaml", ["db", "other"], (2, 0)),
    ({"Zemlor.b.yaml": "variables:\n  db: 1\n"},
     "variable 'db' defined in both Zemlor.yaml and Zemlor.b.yaml", ["db"], (1, 0)),
    ({"Zemlor.b.yaml": "variables:\n  x: 1\noutputs:\n  x: 2\n"},
     "output 'x' defined in both Zemlor.b.yaml and Zemlor.b.yaml", ["db"], (1, 1)),
    ({"Zemlor.prod.yaml": "config:\n  region: eu\nresources:\n  r: {type: t}\n"},
     "'config' is only allowed in Zemlor.yaml, found in Zemlor.prod.yaml", ["db", "r"], (2, 0)),
    ({"Zemlor.prod.yaml": "name: other\nresources:\n  r: {type: t}\n"},
     "'name' is only allowed in Zemlor.yaml, found in Zemlor.prod.yaml", ["db", "r"], (2, 0)),
])
def test_load_project_merge_errors(tmp_path, files, message, resource_names, counts):
    write(tmp_path, {"Zemlor.yaml": "name: p\nresources:\n  db: {type: t}\n", **files})
    result = _native.load_project(str(tmp_path))
    assert result["has_errors"] is True
    assert [d["message"] for d in result["diagnostics"]] == [message]
    # The merged project stays, without the offending items.
    assert result["resource_names"] == resource_names
    assert (result["resource_count"], result["variable_count"]) == counts


def test_load_project_reports_a_file_that_cannot_be_read(tmp_path):
    write(tmp_path, {"Zemlor.yaml": "name: p\n"})
    (tmp_path / "Zemlor.b.yaml").write_bytes(b"name: \xff\n")
    result = _native.load_project(str(tmp_path))
    path = tmp_path / "Zemlor.b.yaml"
    assert [d["message"] for d in result["diagnostics"]] == [
        f"Zemlor.b.yaml: failed to read {path}: stream did not contain valid UTF-8"]


def test_load_project_main_file_that_is_a_directory(tmp_path):
    (tmp_path / "Zemlor.yaml").mkdir()
    result = _native.load_project(str(tmp_path))
    assert [d["message"] for d in result["diagnostics"]] == [
        f"failed to read {tmp_path / 'Zemlor.yaml'}: Is a directory (os error 21)"]
    assert result["file_count"] == 1


def test_load_project_main_file_that_is_a_fifo_does_not_hang(tmp_path):
    os.mkfifo(tmp_path / "Zemlor.yaml")
    result = _native.load_project(str(tmp_path))
    assert [d["message"] for d in result["diagnostics"]] == [
        f"failed to read {tmp_path / 'Zemlor.yaml'}: not a regular file (os error 22)"]
