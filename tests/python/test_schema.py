import json

import pytest

import _native
from support import write_project

CLASSIFIED_KEYS = ["category", "message", "detail", "suggestions", "bad_ref", "best_match", "cycle_path"]
SCHEMA_KEYS = ["required", "secret", "aliases", "is_component", "properties", "input_properties",
               "output_properties"]


def prop(kind, required=False, secret=False, **extra):
    return {"type_": kind, "secret": secret, "required": required, **extra}


WIDGET = {
    "properties": ["name", "zone", "arn", "tags", "id"],
    "input_properties": ["name", "zone", "arn", "tags"],
    "output_properties": ["id"],
    "secret_properties": ["arn"],
    "secret_input_properties": [],
    "aliases": ["pkg:index:OldWidget"],
    "property_types": {"id": prop("String"), "tags": prop({"Array": {"Array": "Integer"}})},
    "is_component": False,
    "required_inputs": ["zone"],
    "input_property_types": {"name": prop("String"), "zone": prop("String", required=True),
                             "arn": prop("String", secret=True), "tags": prop({"Array": "String"})},
}

SCHEMA = {"packages": {"pkg": {
    "name": "pkg", "version": "1.0", "description": "ignored",
    "resources": {"pkg:index/widget:Widget": WIDGET,
                  "pkg:index/bare:Bare": {**WIDGET, "aliases": [], "input_property_types": {}}},
    "functions": {"pkg:index:getThing": {"inputs": {"id": prop("String", True)},
                                         "required_inputs": ["id"], "outputs": {"arn": prop("String")}}},
}}}


@pytest.fixture
def schema(tmp_path):
    path = tmp_path / "schema.json"
    path.write_text(json.dumps(SCHEMA), encoding="utf-8")
    return str(path)


CHECKED = """name: p
resources:
  w:
    type: pkg:Widget
    properties:
      nmae: a
      tags: 3
      extra: {fn::invoke: {function: pkg:getThing, arguments: {}}}
"""


def test_type_check_project_findings(tmp_path, schema):
    result = _native.type_check_project(write_project(tmp_path / "project", CHECKED), schema)
    assert [(d["category"], d["message"], d["detail"]) for d in result] == [
        ("unknown_property", "unknown property 'nmae' on resource 'w' (in Zemlor.yaml)", "did you mean 'name'?"),
        ("type_mismatch", "type mismatch for property 'tags' on resource 'w' (in Zemlor.yaml)",
         "expected array, got integer"),
        ("unknown_property", "unknown property 'extra' on resource 'w' (in Zemlor.yaml)",
         "resource type 'pkg:Widget' does not have input property 'extra'"),
        ("missing_required", "missing required argument 'id' for invoke 'pkg:getThing'",
         "function 'pkg:getThing' requires argument 'id'"),
        ("missing_required", "missing required property 'zone' on resource 'w' (in Zemlor.yaml)",
         "resource type 'pkg:Widget' requires property 'zone'"),
    ]
    for d in result:
        assert list(d) == CLASSIFIED_KEYS
        # The suggestion of a type-check finding stands in its detail only.
        assert d["suggestions"] == [] and d["best_match"] is None and d["bad_ref"] is None
        assert d["cycle_path"] is None


def test_type_check_names_the_file_of_each_resource(tmp_path, schema):
    root = write_project(tmp_path / "project", "name: p\n",
                   **{"Zemlor.dev.yaml": "resources:\n  w: {type: pkg:OldWidget, properties: {zone: z, x: 1}}\n"})
    (finding,) = _native.type_check_project(root, schema_dir=schema)
    assert finding["message"] == "unknown property 'x' on resource 'w' (in Zemlor.dev.yaml)"


@pytest.mark.parametrize("schema_file", ["missing.json", "dir", "malformed.json", "empty.json"])
def test_type_check_project_treats_an_unloadable_schema_as_none(tmp_path, schema_file):
    (tmp_path / "dir").mkdir()
    (tmp_path / "malformed.json").write_text('{"packages": {"pkg": [1, 2', encoding="utf-8")
    (tmp_path / "empty.json").write_text("{}", encoding="utf-8")
    root = write_project(tmp_path / "project", CHECKED)
    assert _native.type_check_project(root, str(tmp_path / schema_file)) == []


def test_type_check_project_without_schema(tmp_path):
    # Loading warnings are not part of the result.
    root = write_project(tmp_path / "project", "name: p\nvariables:\n  a: {fn::ToJson: [1]}\n")
    assert _native.load_project(root)["diagnostics"][0]["severity"] == "warning"
    assert _native.type_check_project(root) == []
    assert _native.type_check_project(root, None) == []


def test_type_check_project_returns_loading_errors_classified(tmp_path, schema):
    root = write_project(tmp_path / "project", "name: p\nvariables:\n  a: {fn::ToJson: [1]}\n",
                   **{"Zemlor.b.yaml": "resources: [\n"})
    result = _native.type_check_project(root, schema)
    assert [d["message"].split(" ")[0] for d in result] == ["'fn::ToJson'", "failed"]
    assert result[1]["message"].startswith("failed to parse YAML: ")
    assert all(list(d) == CLASSIFIED_KEYS for d in result)
    # Without a schema too: the errors are returned before the schema is looked at.
    assert _native.type_check_project(root) == result


def test_validate_and_classify(tmp_path):
    root = write_project(tmp_path / "project", (
        "name: p\n"
        "variables:\n  a: ${b}\n  b: ${a}\n"
        "outputs:\n  o: ${missing}\n"))
    result = _native.validate_and_classify(root)
    assert [d["category"] for d in result] == ["invalid_reference"]
    (undefined,) = result
    assert undefined["bad_ref"] == "missing"
    assert undefined["suggestions"] == [undefined["best_match"]]
    root = write_project(tmp_path / "cycle" / "project", "name: p\nvariables:\n  a: ${b}\n  b: ${a}\n")
    (cycle,) = _native.validate_and_classify(root)
    assert list(cycle) == CLASSIFIED_KEYS
    assert cycle["category"] == "circular_dep"
    assert cycle["message"] == "circular dependency: a -> b -> a"  # no file names
    assert cycle["cycle_path"] == ["a", "b", "a"]
    assert cycle["bad_ref"] is None and cycle["best_match"] is None and cycle["suggestions"] == []


def test_validate_and_classify_reports_loading_faults(tmp_path):
    (missing,) = _native.validate_and_classify(str(tmp_path / "nowhere"))
    assert missing["category"] == "unknown"
    assert missing["message"].startswith("no Zemlor.yaml found in ")
    root = write_project(tmp_path / "project", "name: p\nresources:\n  db: {type: a:b}\n",
                   **{"Zemlor.b.yaml": "variables:\n  db: 1\n"})
    (duplicate,) = _native.validate_and_classify(root)
    assert duplicate["category"] == "duplicate_name"
    assert duplicate["bad_ref"] == "db"


def test_get_resource_schema(schema):
    result = _native.get_resource_schema("pkg:Widget", schema)
    assert list(result) == SCHEMA_KEYS
    assert result["required"] == ["zone"]
    assert result["secret"] == ["arn"]
    assert result["aliases"] == ["pkg:index:OldWidget"]
    assert result["is_component"] is False
    assert result["properties"] == {"id": {"type": "string", "required": False, "secret": False},
                                    "tags": {"type": "array", "required": False, "secret": False}}
    assert list(result["input_properties"]["arn"]) == ["type", "required", "secret"]
    assert result["input_properties"]["arn"] == {"type": "string", "required": False, "secret": True}
    assert result["input_properties"]["zone"]["required"] is True
    assert result["output_properties"] == ["id"]
    # The same type through its alias, and by keyword.
    assert _native.get_resource_schema(resource_type="pkg:OldWidget", schema_dir=schema) == result
    assert _native.get_resource_schema("pkg:Unknown", schema) is None
    assert _native.get_resource_schema("pkg:Widget") is None
    assert _native.get_resource_schema("pkg:Widget", None) is None


def test_complete_properties(schema):
    rows = _native.complete_properties("pkg:index/widget:Widget", schema)
    assert [row["name"] for row in rows] == ["zone", "arn", "name", "tags"]
    assert all(list(row) == ["name", "type", "required", "secret"] for row in rows)
    assert rows[0] == {"name": "zone", "type": "string", "required": True, "secret": False}
    assert rows[3]["type"] == "array"
    assert _native.complete_properties("pkg:Bare", schema) == []
    assert _native.complete_properties("pkg:Unknown", schema) == []
    assert _native.complete_properties("pkg:Widget") == []


@pytest.mark.parametrize("fn", [_native.get_resource_schema, _native.complete_properties])
def test_schema_queries_raise_when_the_schema_cannot_be_loaded(tmp_path, fn):
    with pytest.raises(ValueError, match=r"^Failed to load schema: No such file or directory \(os error 2\)$"):
        fn("pkg:Widget", str(tmp_path / "missing.json"))
    with pytest.raises(ValueError, match=r"^Failed to load schema: Is a directory \(os error 21\)$"):
        fn("pkg:Widget", str(tmp_path))
    empty = tmp_path / "empty.json"
    empty.write_text("{}", encoding="utf-8")
    with pytest.raises(ValueError) as e:
        fn("pkg:Widget", str(empty))
    assert str(e.value) == "Failed to load schema: missing field `packages` at line 1 column 2"
    bad = tmp_path / "bad.json"
    bad.write_bytes(b'\xef\xbb\xbf{"packages": {"pkg": {"name": "\xff"}}}')
    with pytest.raises(ValueError, match="^Failed to load schema: invalid unicode code point at line 1 column"):
        fn("pkg:Widget", str(bad))


def test_schema_with_byte_order_mark_loads(tmp_path):
    path = tmp_path / "bom.json"
    path.write_bytes(b"\xef\xbb\xbf" + json.dumps(SCHEMA).encode())
    assert _native.get_resource_schema("pkg:Widget", str(path))["required"] == ["zone"]


def test_argument_errors(schema):
    with pytest.raises(TypeError) as e:
        _native.type_check_project(b"dir")
    assert str(e.value) == "'bytes' object is not an instance of 'str'"
    assert e.value.__notes__ == ["while processing 'project_dir'"]
    with pytest.raises(TypeError) as e:
        _native.get_resource_schema("pkg:Widget", 3)
    assert e.value.__notes__ == ["while processing 'schema_dir'"]
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'resource_type'"):
        _native.complete_properties()
    with pytest.raises(TypeError, match="takes from 1 to 2 positional arguments but 3 were given"):
        _native.complete_properties("a", schema, 1)
    with pytest.raises(TypeError, match="takes 1 positional arguments but 2 were given"):
        _native.validate_and_classify("a", "b")
    with pytest.raises(TypeError, match="unexpected keyword argument 'schema'"):
        _native.type_check_project("a", schema=schema)


def test_registration_and_signatures():
    names = ["validate_and_classify", "type_check_project", "complete_properties", "get_resource_schema"]
    positions = [_native.__all__.index(n) for n in names]
    assert positions == sorted(positions)
    assert _native.validate_and_classify.__text_signature__ == "(project_dir)"
    for name in names[1:]:
        fn = getattr(_native, name)
        first = "project_dir" if name == "type_check_project" else "resource_type"
        assert fn.__text_signature__ == f"({first}, schema_dir=None)"
        assert fn.__doc__.splitlines()[0]


def test_hostile_schema_files_get_their_error(tmp_path):
    import os

    fifo = tmp_path / "fifo.json"
    os.mkfifo(fifo)  # never opened for writing: a blocking read would hang
    with pytest.raises(ValueError, match=r"^Failed to load schema: not a regular file \(os error 22\)$"):
        _native.get_resource_schema("pkg:Widget", str(fifo))
    deep = tmp_path / "deep.json"
    deep.write_text('{"packages": {}, "x": ' + "[" * 100000 + "]" * 100000 + "}", encoding="utf-8")
    with pytest.raises(ValueError, match="^Failed to load schema: recursion limit exceeded at line 1 column"):
        _native.complete_properties("pkg:Widget", str(deep))
    truncated = tmp_path / "truncated.json"
    truncated.write_text(json.dumps(SCHEMA)[:-7], encoding="utf-8")
    with pytest.raises(ValueError, match="^Failed to load schema: EOF while parsing"):
        _native.get_resource_schema("pkg:Widget", str(truncated))
    root = write_project(tmp_path / "project", CHECKED)
    for path in (fifo, deep, truncated):
        assert _native.type_check_project(root, str(path)) == []


def test_deeply_nested_values_are_checked(tmp_path, schema):
    value = "[" * 900 + "1" + "]" * 900
    root = write_project(tmp_path / "project", f"name: p\nresources:\n  w:\n    type: pkg:Widget\n"
                             f"    properties:\n      zone: z\n      tags: {value}\n")
    (mismatch,) = _native.type_check_project(root, schema)
    assert mismatch["detail"] == "expected array, got array"


def large_schema(types):
    """A schema of `types` widget-like types in one package, well over the
    size from which documents are decoded by several threads."""
    resources = {f"pkg:index/type{j}:Type{j}": {
        **WIDGET, "aliases": [f"pkg:Legacy{j}"],
        "property_types": {**WIDGET["property_types"], **{f"out{k}": prop("Integer") for k in range(20)}},
    } for j in range(types)}
    return {"packages": {"pkg": {"name": "pkg", "version": "1", "resources": resources, "functions": {}}}}


def test_large_project_against_a_large_schema(tmp_path):
    # Enough of both for the decoding and the check to be shared among
    # threads; the findings come in template order all the same.
    document = json.dumps(large_schema(1200))
    assert len(document) > 2 << 20
    path = tmp_path / "schema.json"
    path.write_text(document, encoding="utf-8")
    lines = ["name: p", "resources:"]
    expected = []
    for r in range(3000):
        j = r % 1200
        token = f"pkg:Legacy{j}" if r % 2 else f"pkg:Type{j}"
        lines += [f"  r{r}:", f"    type: {token}", "    properties:", "      zone: z"]
        if r % 7 == 0:
            lines.append("      nmae: x")
            expected.append(f"unknown property 'nmae' on resource 'r{r}' (in Zemlor.yaml)")
        if r % 11 == 0:
            lines.append("      tags: 3")
            expected.append(f"type mismatch for property 'tags' on resource 'r{r}' (in Zemlor.yaml)")
    root = write_project(tmp_path / "project", "\n".join(lines) + "\n")
    result = _native.type_check_project(root, str(path))
    assert [d["message"] for d in result] == expected
    assert _native.get_resource_schema("pkg:Legacy1199", str(path))["aliases"] == ["pkg:Legacy1199"]


def test_fault_at_the_end_of_a_large_schema_keeps_its_place(tmp_path):
    schema = large_schema(1200)
    schema["packages"]["pkg"]["resources"]["pkg:index/type1199:Type1199"]["is_component"] = "no"
    document = json.dumps(schema)
    column = document.index('"is_component": "no"') + len('"is_component": "no"')
    path = tmp_path / "schema.json"
    path.write_text(document, encoding="utf-8")
    with pytest.raises(ValueError) as e:
        _native.get_resource_schema("pkg:Type1", str(path))
    assert str(e.value) == ("Failed to load schema: invalid type: string \"no\", expected a boolean "
                            f"at line 1 column {column}")
