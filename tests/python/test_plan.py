import math

import pytest

import _native
from support import write_project


def plan(tmp_path, main, **others):
    return _native.create_execution_plan(write_project(tmp_path, main, **others))


def node(result, name):
    (found,) = [n for n in result["nodes"] if n["name"] == name]
    return found


def test_minimal_plan(tmp_path):
    result = plan(tmp_path, "name: p\nvariables:\n  v: 1\n")
    assert result == {
        "project_name": "p",
        "nodes": [{"kind": "variable", "name": "v", "value": {"t": "number", "v": 1}, "level": 0}],
        "outputs": [],
        "source_map": {"v": "Zemlor.yaml"},
        "diagnostics": [],
        "levels": [["v", "zemlor"]],
        "dependencies": {"v": [], "zemlor": []},
    }
    assert list(result) == ["project_name", "nodes", "outputs", "source_map", "diagnostics",
                            "levels", "dependencies"]
    assert list(result["nodes"][0]) == ["kind", "name", "value", "level"]


def test_project_without_name_is_unknown(tmp_path):
    assert plan(tmp_path, "variables:\n  v: 1\n")["project_name"] == "unknown"


def test_nodes_in_dependency_order_with_levels(tmp_path):
    result = plan(tmp_path, (
        "name: p\n"
        "config:\n  region: {type: string, default: eu}\n"
        "variables:\n  loc: ${region}\n  stackName: ${zemlor.stack}\n"
        "resources:\n"
        "  bucket: {type: 'aws:s3:Bucket', properties: {location: '${loc}'}}\n"
        "  object: {type: 'aws:s3:BucketObject', properties: {bucket: '${bucket.id}'}}\n"
        "outputs:\n  url: ${object.url}\n"))
    assert [(n["name"], n["level"]) for n in result["nodes"]] == [
        ("region", 0), ("loc", 1), ("bucket", 2), ("object", 3), ("stackName", 1)]
    assert result["levels"] == [["region", "zemlor"], ["loc", "stackName"], ["bucket"], ["object"]]
    deps = {k: sorted(v) for k, v in result["dependencies"].items()}
    assert deps == {"region": [], "loc": ["region"], "stackName": ["zemlor"], "bucket": ["loc"],
                    "object": ["bucket"], "zemlor": []}
    # Outputs are not nodes, but they are in the source map.
    assert "url" not in [n["name"] for n in result["nodes"]]
    assert result["outputs"] == [{"name": "url", "value": {"t": "sym", "a": [
        {"t": "name", "v": "object"}, {"t": "name", "v": "url"}]}}]
    assert list(result["outputs"][0]) == ["name", "value"]
    assert result["source_map"]["url"] == "Zemlor.yaml"


def test_config_nodes(tmp_path):
    result = plan(tmp_path, (
        "config:\n"
        "  plain: 5\n"
        "  secretOn: {type: string, secret: true}\n"
        "  secretOff: {secret: false, default: d}\n"))
    assert node(result, "plain") == {"kind": "config", "name": "plain", "type": None,
                                     "secret": None, "level": 0, "default": None,
                                     "value": {"t": "number", "v": 5}}
    assert list(node(result, "plain")) == ["kind", "name", "type", "secret", "level", "default",
                                           "value"]
    assert node(result, "secretOn")["secret"] is True
    assert node(result, "secretOn")["type"] == "string"
    assert node(result, "secretOff")["secret"] is False
    assert node(result, "secretOff")["default"] == {"t": "string", "v": "d"}


def test_variable_taking_a_config_entrys_place_is_a_config_node(tmp_path):
    result = plan(tmp_path, "config:\n  x: 1\nvariables:\n  x: pre-${x}\n")
    assert result["diagnostics"] == []
    assert [n["kind"] for n in result["nodes"]] == ["config"]


def test_resource_nodes(tmp_path):
    result = plan(tmp_path, (
        "resources:\n"
        "  b:\n    type: aws:Bucket\n    name: physical\n    properties: 5\n"
        "  g:\n    type: aws:s3:Bucket\n"
        "    get: {id: abc, state: {region: eu, tags: {a: 1}}}\n"))
    b = node(result, "b")
    assert list(b) == ["kind", "name", "type_token", "level", "resource_name", "is_component",
                       "properties", "options", "output_properties", "property_types", "get"]
    assert b["type_token"] == "aws:index/bucket:Bucket"
    assert b["resource_name"] == "physical"
    assert b["is_component"] is False
    assert b["properties"] == {"t": "number", "v": 5}
    assert b["options"] == {} and b["output_properties"] == [] and b["property_types"] == {}
    assert b["get"] is None
    g = node(result, "g")
    assert g["type_token"] == "aws:s3/bucket:Bucket"
    assert g["resource_name"] is None and g["properties"] == []
    assert g["get"] == {"id": {"t": "string", "v": "abc"},
                        "state": [{"k": "region", "v": {"t": "string", "v": "eu"}},
                                  {"k": "tags", "v": {"t": "obj", "entries": [
                                      {"k": {"t": "string", "v": "a"}, "v": {"t": "number", "v": 1}}]}}]}


def test_options_in_their_order(tmp_path):
    result = plan(tmp_path, (
        "resources:\n"
        "  p: {type: t}\n"
        "  r:\n"
        "    type: t\n"
        "    options:\n"
        "      hideDiffs: [h]\n"
        "      deletedWith: ${p}\n"
        "      replaceWith: ['${p}']\n"
        "      retainOnDelete: true\n"
        "      replaceOnChanges: []\n"
        "      customTimeouts: {delete: 3m, create: 1m}\n"
        "      additionalSecretOutputs: [s]\n"
        "      pluginDownloadURL: https://example.test\n"
        "      version: 1.2.3\n"
        "      import: existing-id\n"
        "      ignoreChanges: [tags]\n"
        "      deleteBeforeReplace: false\n"
        "      protect: true\n"
        "      aliases: [old]\n"
        "      providers: {aws: '${p}'}\n"
        "      provider: ${p}\n"
        "      parent: ${p}\n"
        "      dependsOn: ['${p}']\n"
        "  s:\n    type: t\n    options: {protect: true, ignoreChanges: [], customTimeouts: {create: 1m}}\n"))
    options = node(result, "r")["options"]
    assert list(options) == ["dependsOn", "parent", "provider", "providers", "aliases", "protect",
                             "deleteBeforeReplace", "ignoreChanges", "import", "version",
                             "pluginDownloadURL", "additionalSecretOutputs", "customTimeouts",
                             "replaceOnChanges", "retainOnDelete", "replaceWith", "deletedWith",
                             "hideDiffs"]
    assert options["customTimeouts"] == {"create": "1m", "delete": "3m"}
    assert list(options["customTimeouts"]) == ["create", "delete"]
    assert options["replaceOnChanges"] == [] and options["deleteBeforeReplace"] is False
    assert options["import"] == "existing-id"
    assert options["protect"] == {"t": "bool", "v": True}
    s = node(result, "s")["options"]
    assert s == {"protect": {"t": "bool", "v": True}, "ignoreChanges": [],
                 "customTimeouts": {"create": "1m"}}
    assert list(s) == ["protect", "ignoreChanges", "customTimeouts"]
    # With a provider option, r waits only for what it references.
    assert result["dependencies"]["r"] == ["p"]


SYM_A = {"t": "sym", "a": [{"t": "name", "v": "a"}]}

EXPRESSIONS = [
    ("null", {"t": "null"}),
    ("true", {"t": "bool", "v": True}),
    ("3", {"t": "number", "v": 3}),
    ("0.5", {"t": "number", "v": 0.5}),
    ("-0.0", {"t": "number", "v": 0}),
    ("1e19", {"t": "number", "v": 1e19}),
    ("text", {"t": "string", "v": "text"}),
    ("${a.b[0]}", {"t": "sym", "a": [{"t": "name", "v": "a"}, {"t": "name", "v": "b"},
                                     {"t": "int_sub", "v": 0}]}),
    ('${a["k"]}', {"t": "sym", "a": [{"t": "name", "v": "a"}, {"t": "str_sub", "v": "k"}]}),
    ("x-${a}", {"t": "interp", "parts": [{"text": "x-", "a": [{"t": "name", "v": "a"}]}]}),
    ("${a}-y", {"t": "interp", "parts": [{"text": "", "a": [{"t": "name", "v": "a"}]},
                                         {"text": "-y", "a": None}]}),
    ("[1, '${a}']", {"t": "list", "items": [{"t": "number", "v": 1}, SYM_A]}),
    ("{k: v}", {"t": "obj", "entries": [{"k": {"t": "string", "v": "k"},
                                         "v": {"t": "string", "v": "v"}}]}),
    ("{fn::join: ['-', ['${a}']]}", {"t": "join", "sep": {"t": "string", "v": "-"},
                                     "vals": {"t": "list", "items": [SYM_A]}}),
    ("{fn::select: [0, '${a}']}", {"t": "select", "idx": {"t": "number", "v": 0}, "vals": SYM_A}),
    ("{fn::split: [',', '${a}']}", {"t": "split", "sep": {"t": "string", "v": ","}, "src": SYM_A}),
    ("{fn::substring: ['${a}', 1, 2]}", {"t": "substring", "src": SYM_A,
                                         "start": {"t": "number", "v": 1},
                                         "len": {"t": "number", "v": 2}}),
    ("{fn::toJSON: '${a}'}", {"t": "toJSON", "arg": SYM_A}),
    ("{fn::timeUtc: {}}", {"t": "timeUtc", "arg": {"t": "obj", "entries": []}}),
    ("{fn::secret: s}", {"t": "secret", "arg": {"t": "string", "v": "s"}}),
    ("{fn::assetArchive: {f: {fn::stringAsset: x}}}", {"t": "assetArchive", "entries": [
        {"k": "f", "v": {"t": "stringAsset", "arg": {"t": "string", "v": "x"}}}]}),
    ("{fn::str:replace: {string: s}}", {"t": "invoke", "tok": "str:index/replace:replace",
                                        "args": {"t": "obj", "entries": [
                                            {"k": {"t": "string", "v": "string"},
                                             "v": {"t": "string", "v": "s"}}]},
                                        "ret": None, "opts": {}}),
]


@pytest.mark.parametrize("yaml_value, expected", EXPRESSIONS, ids=[e[0] for e in EXPRESSIONS])
def test_expression_dict_forms(tmp_path, yaml_value, expected):
    result = plan(tmp_path, f"variables:\n  a: 1\n  probe: {yaml_value}\n")
    value = node(result, "probe")["value"]
    assert value == expected
    assert list(value)[0] == "t"
    if expected.get("t") == "number":
        assert type(value["v"]) is type(expected["v"])


def test_invoke_with_options_and_starlark(tmp_path):
    result = plan(tmp_path, (
        "starlark:\n  functions:\n    f:\n      script: 'def f(x): return x'\n"
        "resources:\n  p: {type: t}\n"
        "variables:\n"
        "  call:\n"
        "    fn::invoke:\n"
        "      function: aws:getAmi\n"
        "      arguments: {owner: me}\n"
        "      return: id\n"
        "      options: {pluginDownloadURL: u, version: 1.0.0, dependsOn: ['${p}'], parent: '${p}',"
        " provider: '${p}'}\n"
        "  star: {fn::starlark: {invoke: f, input: 1}}\n"))
    call = node(result, "call")["value"]
    assert list(call) == ["t", "tok", "args", "ret", "opts"]
    assert call["tok"] == "aws:index/getAmi:getAmi"
    assert call["ret"] == "id"
    assert list(call["opts"]) == ["parent", "provider", "dependsOn", "version", "pluginDownloadURL"]
    assert call["opts"]["parent"] == {"t": "sym", "a": [{"t": "name", "v": "p"}]}
    star = node(result, "star")["value"]
    assert star == {"t": "starlark", "invoke": "f", "input": {"t": "number", "v": 1}}


def test_special_numbers(tmp_path):
    result = plan(tmp_path, "variables:\n  inf: .inf\n  nan: .nan\n  big: 9223372036854775808\n")
    assert node(result, "inf")["value"]["v"] == math.inf
    assert math.isnan(node(result, "nan")["value"]["v"])
    assert type(node(result, "big")["value"]["v"]) is float


def test_deep_expressions_convert(tmp_path):
    depth = 900
    result = plan(tmp_path, "variables:\n  deep: " + "[" * depth + "]" * depth + "\n")
    value = node(result, "deep")["value"]
    for _ in range(depth - 1):
        (value,) = value["items"]
    assert value == {"t": "list", "items": []}


@pytest.mark.parametrize("main, message", [
    ("variables:\n  a: ${b}\n",
     "DAG validation failed: error: resource or variable 'b' referenced by variable 'a' in "
     "Zemlor.yaml is not defined; did you mean 'a'? (defined in Zemlor.yaml)\n"),
    ("variables:\n  a: ${b}\n  b: ${a}\n",
     "DAG validation failed: error: circular dependency: a (Zemlor.yaml) -> b (Zemlor.yaml) -> "
     "a (Zemlor.yaml)\n"),
    ("variables:\n  zemlor: 1\n", 'DAG validation failed: error: "zemlor" is a reserved name\n'),
])
def test_graph_errors_raise(tmp_path, main, message):
    with pytest.raises(ValueError) as e:
        plan(tmp_path, main)
    assert str(e.value) == message


def test_default_providers_form_no_cycle(tmp_path):
    result = plan(tmp_path, (
        "resources:\n"
        "  p1: {type: 'zemlor:providers:aws', defaultProvider: true}\n"
        "  p2: {type: 'zemlor:providers:gcp', defaultProvider: true}\n"
        "  r: {type: 'aws:s3:Bucket'}\n"))
    assert result["dependencies"]["p1"] == [] and result["dependencies"]["p2"] == []
    assert sorted(result["dependencies"]["r"]) == ["p1", "p2"]
    assert result["levels"] == [["p1", "p2", "zemlor"], ["r"]]


def test_load_errors_raise_before_the_graph(tmp_path):
    with pytest.raises(ValueError) as e:
        plan(tmp_path, "resources:\n  db: {type: t}\n", **{"Zemlor.b.yaml": "resources:\n  db: {type: t}\n"})
    assert str(e.value) == ("Failed to load project: error: resource 'db' defined in both "
                            "Zemlor.yaml and Zemlor.b.yaml\n")


def test_warnings_are_carried(tmp_path):
    result = plan(tmp_path, "variables:\n  v: {fn::tojson: {a: 1}}\n")
    assert [d["severity"] for d in result["diagnostics"]] == ["warning"]
    assert node(result, "v")["value"]["t"] == "toJSON"


def test_sources_across_files(tmp_path):
    result = plan(tmp_path, "name: p\nvariables:\n  a: 1\n",
                  **{"Zemlor.b.yaml": "resources:\n  r: {type: t, properties: {x: '${a}'}}\n"
                                      "components:\n  c: {}\n"})
    assert result["source_map"] == {"a": "Zemlor.yaml", "r": "Zemlor.b.yaml", "c": "Zemlor.b.yaml"}
    assert [n["name"] for n in result["nodes"]] == ["a", "r"]


def test_argument_errors(tmp_path):
    path = write_project(tmp_path, "name: p\n")
    with pytest.raises(TypeError) as e:
        _native.create_execution_plan(path, ["not", "a", "dict"])
    assert e.value.__notes__ == ["while processing 'jinja_context'"]
    with pytest.raises(TypeError) as e:
        _native.create_execution_plan(path, {"stack_name": 1})
    assert not getattr(e.value, "__notes__", None)
    assert _native.create_execution_plan(path, None) == _native.create_execution_plan(path)
    assert _native.create_execution_plan(project_dir=path)["project_name"] == "p"
    with pytest.raises(TypeError):
        _native.create_execution_plan()


def test_failures_to_find_or_read(tmp_path):
    with pytest.raises(ValueError, match="^Failed to discover project files: no Zemlor.yaml found in "):
        _native.create_execution_plan(str(tmp_path / "missing"))
    (tmp_path / "Zemlor.yaml").mkdir()
    with pytest.raises(ValueError) as e:
        _native.create_execution_plan(str(tmp_path))
    assert str(e.value) == "Failed to read main file: Is a directory (os error 21)"


def test_long_chains(tmp_path):
    count = 20000
    lines = ["variables:", "  v0: x"] + [f"  v{i}: ${{v{i - 1}}}" for i in range(1, count)]
    lines += ["resources:", "  r0: {type: t}"]
    lines += [f"  r{i}: {{type: t, options: {{dependsOn: ['${{r{i - 1}}}']}}}}" for i in range(1, count)]
    result = plan(tmp_path, "\n".join(lines) + "\n")
    assert len(result["nodes"]) == 2 * count
    assert len(result["levels"]) == count
    assert node(result, f"v{count - 1}")["level"] == count - 1


def test_many_distinct_texts_keep_their_values(tmp_path):
    # Texts of every length around the ones kept in place, texts that differ
    # only late or by a prefix, non-ASCII texts, and enough of them that the
    # shared table grows several times.
    values = ["", "a", "é", "ab", "x" * 15, "x" * 16, "x" * 17, "x" * 16 + "y", "x" * 16 + "z",
              "ünïcödé-" * 3, "long " * 20]
    values += [f"value-{i:05d}-{'q' * (i % 40)}" for i in range(3000)]
    lines = ["variables:"] + [f"  v{i}: {{fn::toJSON: {{k: '{v}'}}}}" for i, v in enumerate(values)]
    result = plan(tmp_path, "\n".join(lines) + "\n")
    got = {n["name"]: n["value"]["arg"]["entries"][0]["v"]["v"] for n in result["nodes"]}
    assert got == {f"v{i}": v for i, v in enumerate(values)}
    # One str per distinct text across the plan.
    keys = {k: k for k in result["dependencies"]}
    assert all(keys[n["name"]] is n["name"] for n in result["nodes"])
