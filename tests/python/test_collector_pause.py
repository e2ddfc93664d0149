"""The cyclic garbage collector while a function builds its result: paused,
so that no collection walks the containers of a large result before the
caller has it, and left as the caller had it."""
import gc
import json

import pytest

import _native
from support import write_project

# Collections are due after this many new containers: far fewer than each
# case below makes.
THRESHOLD = 50
MANY = 4 * THRESHOLD


def not_objects(count):
    """A template whose every resource is a fault, one diagnostic dict each."""
    return "name: app\nresources:\n" + "".join(f"  r{i}: 5\n" for i in range(count))


def chain(count):
    return "name: app\nresources:\n" + "".join(
        f"  r{i}: {{type: 'x:y:R', properties: {{v: '${{r{i - 1}.id}}'}}}}\n" if i else
        "  r0: {type: 'x:y:R'}\n" for i in range(count))


def datasets(count):
    return "name: app\nresources:\n" + "".join(
        f"  d{i}: {{type: gcp:bigquery:Dataset, properties: {{project: p, datasetId: d{i}}}}}\n"
        for i in range(count))


def wide_schema(tmp_path):
    properties = {f"p{i}": {"type_": "String", "secret": False, "required": False}
                  for i in range(MANY)}
    widget = {"properties": list(properties), "input_properties": list(properties),
              "output_properties": [], "secret_properties": [], "secret_input_properties": [],
              "aliases": [], "property_types": properties, "is_component": False,
              "required_inputs": [], "input_property_types": properties}
    schema = {"packages": {"pkg": {"name": "pkg", "version": "1", "functions": {},
                                   "resources": {"pkg:index/widget:Widget": widget}}}}
    path = tmp_path / "schema.json"
    path.write_text(json.dumps(schema), encoding="utf-8")
    return str(path)


def checkpoint(count):
    resources = [{"urn": f"urn:zemlor:dev::p::x:y/r:R::r{i}", "custom": True, "type": "x:y/r:R",
                  "id": f"r{i}"} for i in range(count)]
    return json.dumps({"version": 3, "checkpoint": {"latest": {"resources": resources}}}).encode()


def prepared(function, *args, **kwargs):
    return lambda: function(*args, **kwargs)


# Each case makes its arguments first, so that the call alone makes
# containers afterwards.
CALLS = {
    "parse_template": lambda tmp: prepared(_native.parse_template, not_objects(MANY)),
    "load_project": lambda tmp: prepared(_native.load_project, write_project(tmp, not_objects(MANY))),
    "create_execution_plan":
        lambda tmp: prepared(_native.create_execution_plan, write_project(tmp, chain(MANY))),
    "export_dependency_graph":
        lambda tmp: prepared(_native.export_dependency_graph, write_project(tmp, chain(MANY)), "dev"),
    "export_sql_lineage":
        lambda tmp: prepared(_native.export_sql_lineage, write_project(tmp, datasets(MANY)), "dev"),
    "validate_and_classify":
        lambda tmp: prepared(_native.validate_and_classify, write_project(tmp, not_objects(MANY))),
    "type_check_project":
        lambda tmp: prepared(_native.type_check_project, write_project(tmp, not_objects(MANY))),
    "complete_properties":
        lambda tmp: prepared(_native.complete_properties, "pkg:Widget", wide_schema(tmp)),
    "get_resource_schema":
        lambda tmp: prepared(_native.get_resource_schema, "pkg:Widget", wide_schema(tmp)),
    "index_checkpoint": lambda tmp: prepared(_native.index_checkpoint, checkpoint(MANY)),
    "index_checkpoints":
        lambda tmp: prepared(_native.index_checkpoints, [checkpoint(MANY)] * 2, parallel=1),
    "evaluate_builtin":
        lambda tmp: prepared(_native.evaluate_builtin, "secret", [[i] for i in range(MANY)]),
}


def collections_while(call):
    """The call's result, how many containers it made and how many
    collections started before the caller had the result."""
    started = []

    def note(phase, info):
        if phase == "start":
            started.append(info["generation"])

    threshold = gc.get_threshold()
    gc.collect()
    gc.set_threshold(THRESHOLD)
    gc.callbacks.append(note)
    try:
        result = call()
        # Nothing since the call made a container, so a collection seen here
        # was due inside it, or as it returned.
        during = len(started)
        made = gc.get_count()[0]
    finally:
        gc.callbacks.remove(note)
        gc.set_threshold(*threshold)
    return result, made, during


@pytest.mark.parametrize("name", CALLS)
def test_a_large_result_is_built_without_a_collection(tmp_path, name):
    result, made, during = collections_while(CALLS[name](tmp_path))
    assert result
    assert made > THRESHOLD, made
    assert during == 0


@pytest.mark.parametrize("enabled", [True, False])
@pytest.mark.parametrize("name", CALLS)
def test_the_collector_is_left_as_the_caller_had_it(tmp_path, name, enabled):
    was = gc.isenabled()
    try:
        (gc.enable if enabled else gc.disable)()
        CALLS[name](tmp_path)()
        assert gc.isenabled() == enabled
        # A result that fails part way leaves it so too: an element number
        # beyond the float range is refused while the entries are built.
        doc = (b'{"version": 3, "deployment": {"resources": [{"urn": "u", "id": "i", "type": "T",'
               b' "inputs": {"n": 1e400}}]}}')
        with pytest.raises(ValueError, match="number out of range"):
            _native.index_checkpoint(doc, element_types={"T": ["n"]})
        assert gc.isenabled() == enabled
    finally:
        (gc.enable if was else gc.disable)()
