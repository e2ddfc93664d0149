"""export_dependency_graph: the stack's static resource graph as a dict."""
import ast
import json
import os
import subprocess
import sys
import textwrap

import pytest

import _native
from sanitizers import slowdown
from support import bound_memory, write_project

ENVELOPE = {"organization": "acme", "project": "app", "stack": "dev"}


def export(tmp_path, main, stack="dev", organization="acme", **kwargs):
    return _native.export_dependency_graph(write_project(tmp_path, main), stack, organization, **kwargs)


def by_name(graph):
    return {n["logical_name"]: n for n in graph["nodes"]}


def edge_list(graph):
    names = {n["id"]: n["logical_name"] for n in graph["nodes"]}
    return [(names.get(e["source_id"], e["source_id"]), e["relationship"],
             names.get(e["target_id"], e["target_id"]), e["property_paths"]) for e in graph["edges"]]


def messages(graph):
    return [d["message"] for d in graph["diagnostics"]]


SMALL = """\
name: app
components:
  site:
    resources:
      bucket: {type: 'aws:s3:Bucket', properties: {acl: private}}
resources:
  net: {type: 'zemlor:zemlor:StackReference', properties: {name: network/prod}}
  web: {type: site}
  vm: {type: 'aws:ec2:Instance', properties: {vpc: '${net.outputs.vpcId}'}}
outputs:
  host: ${vm.publicIp}
"""


def test_small_project_in_full(tmp_path):
    graph = export(tmp_path, SMALL)
    stack_id = "urn:zemlor:dev::app::zemlor:zemlor:Stack::app-dev"
    # Components take the template's name as their package.
    web_id = "urn:zemlor:dev::app::app:index:site::web"
    bucket_id = "urn:zemlor:dev::app::app:index:site$aws:s3/bucket:Bucket::bucket"
    vm_id = "urn:zemlor:dev::app::aws:ec2/instance:Instance::vm"
    net_id = "urn:zemlor:dev::app::zemlor:zemlor:StackReference::net"
    host_id = "stackoutput::acme/app/dev::host"
    vpc_id = "stackoutput::acme/network/prod::vpcId"

    def node(id, kind, logical_name, name, literal_properties=None, **optional):
        return {"id": id, "kind": kind, "logical_name": logical_name, "name": name,
                **optional, "literal_properties": literal_properties or {}, **ENVELOPE}

    def edge(source, target, relationship, paths=()):
        return {"source_id": source, "target_id": target, "relationship": relationship,
                "property_paths": list(paths), **ENVELOPE}

    file = {"source_file": "Zemlor.yaml"}
    assert graph == {
        "edges": [
            edge(host_id, vm_id, "exports", ["host"]),
            edge(web_id, bucket_id, "contains"),
            edge(vm_id, vpc_id, "consumes_stack_output", ["vpc"]),
            edge(vm_id, net_id, "references", ["vpc"]),
            edge(stack_id, web_id, "contains"),
            edge(stack_id, vm_id, "contains"),
            edge(stack_id, net_id, "contains"),
        ],
        "nodes": [
            node(host_id, "output", "host", "host", **file),
            node(bucket_id, "component_child", "web.bucket", "bucket", {"acl": "private"},
                 type_token="aws:s3/bucket:Bucket", package="aws", parent_id=web_id,
                 component_id=web_id, **file),
            node(web_id, "component", "web", "web", type_token="app:index:site", package="app",
                 **file),
            node(vm_id, "resource", "vm", "vm", type_token="aws:ec2/instance:Instance",
                 package="aws", **file),
            node(stack_id, "stack", "stack", "app-dev", type_token="zemlor:zemlor:Stack",
                 package="zemlor"),
            node(net_id, "stack_reference", "net", "net", {"name": "network/prod"},
                 type_token="zemlor:zemlor:StackReference", package="zemlor", **file),
        ],
        "organization": "acme",
        "project": "app",
        "schema_version": 1,
        "stack": "dev",
        "diagnostics": [],
    }


def test_keys_in_byte_order_at_every_level(tmp_path):
    graph = export(tmp_path, SMALL)
    assert list(graph) == ["edges", "nodes", "organization", "project", "schema_version", "stack",
                           "diagnostics"]
    child = by_name(graph)["web.bucket"]
    assert list(child) == ["component_id", "id", "kind", "literal_properties", "logical_name",
                           "name", "organization", "package", "parent_id", "project",
                           "source_file", "stack", "type_token"]
    assert list(graph["edges"][0]) == ["organization", "project", "property_paths",
                                       "relationship", "source_id", "stack", "target_id"]
    literals = by_name(export(tmp_path, "resources:\n  b: {type: 'x:y:B', properties: "
                                        "{z: 1, a: {c: 2, b: [x, y]}}}\n"))["b"]["literal_properties"]
    assert list(literals.items()) == [("a.b.0", "x"), ("a.b.1", "y"), ("a.c", "2"), ("z", "1")]


def test_organization_placeholder_and_warning(tmp_path):
    graph = export(tmp_path, SMALL, organization="")
    assert graph["organization"] == "organization"
    assert {n["organization"] for n in graph["nodes"]} == {"organization"}
    assert by_name(graph)["host"]["id"] == "stackoutput::organization/app/dev::host"
    assert graph["diagnostics"] == [{
        "message": "organization not set; cross-stack ids use placeholder 'organization'",
        "detail": "pass the Zemlor organization so stackoutput:: ids match across stacks",
        "is_error": False,
        "severity": "warning",
    }]
    # Without outputs or a top-level StackReference there is nothing to join on.
    assert export(tmp_path, "resources:\n  b: {type: 'x:y:B'}\n", organization="")["diagnostics"] == []


def test_stack_and_organization_from_arguments_or_context(tmp_path):
    path = write_project(tmp_path, "name: app\noutputs:\n  o: 1\n")
    context = {"stack_name": "prod", "organization": "ctx", "project_name": "ignored"}
    graph = _native.export_dependency_graph(path, "", jinja_context=context)
    assert (graph["stack"], graph["organization"], graph["project"]) == ("prod", "ctx", "app")
    graph = _native.export_dependency_graph(path, "dev", "arg", jinja_context=context)
    assert (graph["stack"], graph["organization"]) == ("dev", "arg")
    assert by_name(graph)["o"]["id"] == "stackoutput::arg/app/dev::o"
    # The project is the merged template's name; "unknown" without one.
    assert _native.export_dependency_graph(write_project(tmp_path, "outputs:\n  o: 1\n"), "dev", "a")[
        "project"] == "unknown"


def test_rendered_with_a_context_only(tmp_path):
    main = "name: app\nresources:\n  b: {type: 'x:y:B', name: \"b-{{ zemlor_stack }}\"}\n"
    graph = export(tmp_path, main, jinja_context={})
    assert by_name(graph)["b"]["name"] == "b-dev"
    with pytest.raises(ValueError, match="^Failed to load project: "):
        export(tmp_path, "{% if true %}\nname: app\n{% endif %}\n")


def test_warnings_of_the_graph_not_of_the_load(tmp_path):
    main = textwrap.dedent("""\
        variables:
          v:
            fn::ToJSON: {a: 1}
        resources:
          vpc: {type: 'x:y:Vpc'}
          subnet: {type: 'x:y:Subnet', options: {parent: '${vpc.id}'}}
          other: {type: 'x:y:Subnet', options: {parent: '${vpc}'}}
        """)
    parsed = _native.parse_template(main)
    assert parsed["diagnostics"], "the template should give a parser warning"
    graph = export(tmp_path, main)
    assert messages(graph) == [
        "resource 'subnet' has a dynamic parent; its exported URN may not match the engine"]
    nodes = by_name(graph)
    assert "parent_id" not in nodes["subnet"]
    assert nodes["other"]["parent_id"] == nodes["vpc"]["id"]
    assert nodes["other"]["id"] == "urn:zemlor:dev::unknown::x:y/vpc:Vpc$x:y/subnet:Subnet::other"


def test_reference_edges(tmp_path):
    main = textwrap.dedent("""\
        name: app
        variables:
          ids: '${a.id}-${b.id}'
        resources:
          a: {type: 'x:y:A'}
          b: {type: 'x:y:B'}
          p: {type: 'zemlor:providers:x', defaultProvider: true}
          r:
            type: x:y:R
            properties: {first: '${ids}', second: '${a.arn}'}
            options: {dependsOn: ['${a}'], providers: ['${p}']}
        """)
    edges = [e for e in edge_list(export(tmp_path, main)) if e[0] != "stack"]
    assert edges == [
        ("a", "provider", "p", []),
        ("b", "provider", "p", []),
        ("r", "references", "a", ["first", "second"]),
        ("r", "depends_on", "a", []),
        ("r", "references", "b", ["first"]),
        ("r", "provider", "p", ["options.providers"]),
    ]


@pytest.mark.parametrize("call, error, text", [
    (lambda d: _native.export_dependency_graph(d), TypeError, "missing 1 required positional argument: .stack."),
    (lambda d: _native.export_dependency_graph(d, "dev", None), TypeError, "organization"),
    (lambda d: _native.export_dependency_graph(d, "dev", jinja_context=[]), TypeError,
     "jinja_context"),
    (lambda d: _native.export_dependency_graph(d, "dev", jinja_context={"a": 1}), TypeError,
     "^'int' object is not an instance of 'str'$"),
    (lambda d: _native.export_dependency_graph(d, "dev", schema_dir=3), TypeError, "schema_dir"),
    (lambda d: _native.export_dependency_graph(d + "/missing", ""), ValueError,
     "^stack is required: exported node ids embed the stack name$"),
    (lambda d: _native.export_dependency_graph(d + "/missing", "dev"), ValueError,
     "^Failed to discover project files: "),
])
def test_argument_and_load_errors(tmp_path, call, error, text):
    with pytest.raises(error) as raised:
        call(write_project(tmp_path, "name: app\n"))
    assert raised.match(text) or any(text in note for note in getattr(raised.value, "__notes__", []))


def test_errors_of_the_project_and_of_the_graph(tmp_path):
    (tmp_path / "Zemlor.yaml").write_bytes(b"name: \xff\n")
    with pytest.raises(ValueError, match="^Failed to read main file: "):
        _native.export_dependency_graph(str(tmp_path), "dev")
    with pytest.raises(ValueError, match="^Failed to load project: error: "):
        export(tmp_path, "name: [\n")
    with pytest.raises(ValueError) as raised:
        export(tmp_path, "resources:\n  r: {type: 'x:y:R', properties: {v: '${nowhere}'}}\n")
    assert str(raised.value).startswith("Failed to export dependency graph: error: ")
    assert "nowhere" in str(raised.value)


def test_schema_file_that_cannot_be_loaded_is_no_schema(tmp_path):
    path = write_project(tmp_path, SMALL)
    (tmp_path / "bad.json").write_text("{", encoding="utf-8")
    plain = _native.export_dependency_graph(path, "dev", "acme")
    for schema in (str(tmp_path / "missing.json"), str(tmp_path / "bad.json")):
        assert _native.export_dependency_graph(path, "dev", "acme", schema_dir=schema) == plain


def test_schema_resolves_types_and_marks_components(tmp_path):
    def record(aliases=(), component=False):
        # properties, inputs, outputs, secrets, secret inputs, aliases, property
        # types, is_component, required inputs, input property types
        return [[], [], [], [], [], list(aliases), {}, component, [], {}]

    schema = {"packages": {"aws": {"name": "aws", "version": "1", "functions": {}, "resources": {
        "aws:s3/bucket:Bucket": record(aliases=["aws:s3/legacyBucket:LegacyBucket"]),
        "aws:cdk/site:Site": record(component=True),
    }}}}
    (tmp_path / "schema.json").write_text(json.dumps(schema), encoding="utf-8")
    path = write_project(tmp_path, "name: app\nresources:\n"
                             "  old: {type: 'aws:s3:LegacyBucket'}\n"
                             "  site: {type: 'aws:cdk:Site'}\n")
    with_schema = by_name(_native.export_dependency_graph(path, "dev", "acme",
                                                          schema_dir=str(tmp_path / "schema.json")))
    without = by_name(_native.export_dependency_graph(path, "dev", "acme"))
    assert (with_schema["old"]["type_token"], without["old"]["type_token"]) == (
        "aws:s3/bucket:Bucket", "aws:s3/legacyBucket:LegacyBucket")
    assert with_schema["old"]["id"] == "urn:zemlor:dev::app::aws:s3/bucket:Bucket::old"
    assert (with_schema["site"]["kind"], without["site"]["kind"]) == ("component", "resource")


# Each component is known by "{package}:index:{key}", "{package}:{key}" and
# "{key}"; where two components give the same text, the later one is meant.
@pytest.mark.parametrize("components, meant", [
    # A key that is another component's "{package}:{key}" form, in both orders.
    ({"x": "First", "app:x": "Second"}, {"app:x": "Second", "x": "First"}),
    ({"app:x": "First", "x": "Second"}, {"app:x": "Second", "app:index:app:x": "First"}),
    # "{package}:{key}" of "index:y" is the canonical form of "y".
    ({"index:y": "First", "y": "Second"},
     {"app:index:y": "Second", "index:y": "First"}),
    ({"y": "First", "index:y": "Second"}, {"app:index:y": "Second", "y": "First"}),
])
def test_colliding_component_names_mean_the_later_component(tmp_path, components, meant):
    lines = ["name: app", "components:"]
    lines += [f"  '{key}': {{resources: {{child: {{type: 'x:y:{body}'}}}}}}"
              for key, body in components.items()]
    lines += ["resources:"]
    lines += [f"  r{i}: {{type: '{type_text}'}}" for i, type_text in enumerate(meant)]
    # Each component is meant by one resource at most: the children of two
    # instances of one component share their ids.
    graph = export(tmp_path, "\n".join(lines) + "\n")
    ids = {n["id"]: n["logical_name"] for n in graph["nodes"]}
    expanded = {ids[n["parent_id"]]: n["type_token"] for n in graph["nodes"]
                if n["kind"] == "component_child"}
    assert expanded == {f"r{i}": f"x:y/{body[0].lower()}{body[1:]}:{body}"
                        for i, body in enumerate(meant.values())}
    assert messages(graph) == []


def test_exponential_components_finish_in_bounded_time(tmp_path):
    # 32 levels of two instances each would be 2^32 nodes.
    lines = ["name: x", "components:"]
    for level in range(32):
        inner = f"c{level + 1}" if level < 31 else "'x:y:Leaf'"
        lines.append(f"  c{level}: {{resources: {{a: {{type: {inner}}}, b: {{type: {inner}}}}}}}")
    lines += ["resources:", "  top: {type: c0}"]
    path = write_project(tmp_path, "\n".join(lines) + "\n")
    script = textwrap.dedent(f"""\
        import sys
        sys.path[:0] = {sys.path!r}
        import _native
        graph = _native.export_dependency_graph({path!r}, "dev", "acme")
        notes = [d["message"] for d in graph["diagnostics"]
                 if not d["message"].startswith("duplicate node id")]
        print(len(graph["nodes"]), notes)
        """)
    env = dict(os.environ)
    # The timeout only catches a hang: a plain build takes some two seconds.
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120 * slowdown(), env=env, preexec_fn=bound_memory(env, 4 << 30))
    assert done.returncode == 0, done.stderr
    count, notes = done.stdout.split(" ", 1)
    assert int(count) <= 100_000 + 2
    # The duplicate ids of the sibling instances pass the bound on a call's
    # diagnostics, whose last one says how many were left out.
    bound, capped = ast.literal_eval(notes.strip())
    assert bound == "component expansion exceeds 100000 nodes; expansion truncated"
    assert capped.startswith("diagnostics exceed 1000; "), capped
