"""create_execution_plan with a jinja_context: files are rendered, then the
rendered text must be YAML."""
import pytest

import _native
from support import write_project


def variables(result):
    return {n["name"]: n["value"].get("v") for n in result["nodes"] if n["kind"] == "variable"}


def render_variable(tmp_path, expression, context, main_prefix="name: p\n"):
    path = write_project(tmp_path, main_prefix + f"variables:\n  probe: \"{expression}\"\n")
    return variables(_native.create_execution_plan(path, context))["probe"]


def test_context_values_reach_the_template(tmp_path):
    context = {"stack_name": "dev", "organization": "acme", "config.region": "eu",
               "config.config.zone": "eu-1", "team": "data", "project_name": "ignored",
               "project_dir": "ignored"}
    expression = ("{{ zemlor_stack }}|{{ zemlor_organization }}|{{ config.region }}|"
                  "{{ config.zone }}|{{ team }}|{{ zemlor_project }}")
    assert render_variable(tmp_path, expression, context) == "dev|acme|eu|eu-1|data|p"


def test_cwd_and_root_directory_default_to_the_project_directory(tmp_path):
    expression = "{{ zemlor_cwd }}|{{ zemlor_root_directory }}"
    assert render_variable(tmp_path, expression, {}) == f"{tmp_path}|{tmp_path}"
    assert render_variable(tmp_path, expression, {"cwd": "", "root_directory": "/r"}) == "|/r"


def test_reserved_keys_are_not_variables(tmp_path):
    path = write_project(tmp_path, "variables:\n  v: \"{{ project_name }}\"\n")
    with pytest.raises(ValueError, match="^Failed to load project: error: Jinja preprocessing "
                                         "failed for Zemlor.yaml: Zemlor.yaml:2:"):
        _native.create_execution_plan(path, {"project_name": "x"})


def test_project_name_comes_from_the_main_file_beneath_block_tags(tmp_path):
    main = "{% if true %}\nname: named\n{% endif %}\n"
    assert render_variable(tmp_path, "{{ zemlor_project }}", {}, main) == "named"
    assert render_variable(tmp_path, "{{ zemlor_project }}", {}, "") == "unknown"


def test_without_a_context_nothing_is_rendered(tmp_path):
    path = write_project(tmp_path, "name: p\n{% if true %}\nvariables:\n  v: 1\n{% endif %}\n")
    with pytest.raises(ValueError, match="^Failed to load project: error: failed to parse YAML: "):
        _native.create_execution_plan(path)
    result = _native.create_execution_plan(path, {})
    assert variables(result) == {"v": 1}


def test_every_file_is_rendered(tmp_path):
    path = write_project(tmp_path, "name: p\n", **{
        "Zemlor.b.yaml": "resources:\n{% for i in range(3) %}\n  r{{ i }}: {type: t}\n{% endfor %}\n"})
    result = _native.create_execution_plan(path, {})
    assert [n["name"] for n in result["nodes"]] == ["r0", "r1", "r2"]
    assert result["source_map"] == {"r0": "Zemlor.b.yaml", "r1": "Zemlor.b.yaml",
                                    "r2": "Zemlor.b.yaml"}


def test_rendered_byte_order_mark_passes_the_check(tmp_path):
    path = write_project(tmp_path, "\ufeffname: p\nvariables:\n  v: \"{{ zemlor_stack }}\"\n")
    result = _native.create_execution_plan(path, {"stack_name": "s"})
    assert variables(result) == {"v": "s"}


YAML_FAULTS = [
    # (template text, fragment of the message, suggestion or None)
    ("name: p\nvariables:\n  a: {{ 'b: c' }}\n", "Zemlor.yaml:3:7",
     "Add a space after ':' \u2014 YAML requires 'key: value' not 'key:value'"),
    ("name: p\nvariables:\n  a: {{ '- b' }}\n", "block sequence entries are not allowed",
     "Check indentation \u2014 list items may need more or fewer spaces"),
    ("resources:\n{% for i in [1, 1] %}\n  r{{ i }}: {type: t}\n{% endfor %}\n", "duplicate",
     "A Jinja loop may have generated duplicate resource names \u2014 use {{ loop.index }}"),
    ("name: p\nvariables:\n  a: [{{ '1' }}\n", "Zemlor.yaml:", None),
]


@pytest.mark.parametrize("main, fragment, suggestion", YAML_FAULTS)
def test_yaml_check_after_rendering(tmp_path, main, fragment, suggestion):
    path = write_project(tmp_path, main)
    with pytest.raises(ValueError) as e:
        _native.create_execution_plan(path, {})
    message = str(e.value)
    prefix = ("Failed to load project: error: YAML validation failed for Zemlor.yaml: "
              "Zemlor.yaml:")
    assert message.startswith(prefix), message
    assert "YAML parse error after Jinja rendering at Zemlor.yaml:" in message
    assert fragment in message
    if suggestion is None:
        assert "suggestion:" not in message
    else:
        assert message.endswith(f"  suggestion: {suggestion}\n"), message


def test_yaml_fault_of_another_file_names_it(tmp_path):
    path = write_project(tmp_path, "name: p\n", **{"Zemlor.b.yaml": "variables:\n  a: {{ 'b: c' }}\n"})
    with pytest.raises(ValueError) as e:
        _native.create_execution_plan(path, {})
    assert str(e.value).startswith("Failed to load project: error: Zemlor.b.yaml: YAML validation "
                                   "failed for Zemlor.b.yaml: Zemlor.b.yaml:2:")


def test_alternate_main_file_renders(tmp_path):
    (tmp_path / "Zemlor.yml").write_text("name: alt\nvariables:\n  v: \"{{ zemlor_project }}\"\n")
    result = _native.create_execution_plan(str(tmp_path), {})
    assert result["project_name"] == "alt"
    assert variables(result) == {"v": "alt"}


PROVIDER_TEMPLATED = (
    "name: p\n"
    "resources:\n"
    "  q:\n"
    "    type: dbt:index:Model\n"
    "    properties:\n"
    "      sql: |\n"
    "        select {{ ref('x') }}\n"
    "variables:\n"
    "  v: \"{{ zemlor_stack }}\"\n")


def test_provider_templated_packages_from_the_environment(tmp_path, monkeypatch):
    path = write_project(tmp_path, PROVIDER_TEMPLATED)
    monkeypatch.setenv("ZEMLOR_YAML_PROVIDER_TEMPLATED_PACKAGES", "dbt")
    result = _native.create_execution_plan(path, {"stack_name": "s"})
    (q,) = [n for n in result["nodes"] if n["name"] == "q"]
    assert q["properties"] == [{"k": "sql", "v": {"t": "string", "v": "select {{ ref('x') }}\n"}}]
    assert variables(result) == {"v": "s"}
    monkeypatch.setenv("ZEMLOR_YAML_PROVIDER_TEMPLATED_PACKAGES", "")
    with pytest.raises(ValueError, match="^Failed to load project: error: Jinja preprocessing"):
        _native.create_execution_plan(path, {"stack_name": "s"})
