"""parse_template: the template summary, its diagnostics and the calling frame."""
import inspect

import pytest

import _native

SUMMARY_KEYS = [
    "name",
    "description",
    "resource_count",
    "variable_count",
    "output_count",
    "config_count",
    "component_count",
    "resource_names",
    "variable_names",
    "output_names",
    "diagnostics",
    "has_errors",
]

TEMPLATE = """\
name: shop
description: The shop's infrastructure
config:
  region: us-east-1
  size:
    type: integer
    default: 3
variables:
  prefix: shop-${zemlor.stack}
  tags:
    fn::toJSON: {team: web}
resources:
  zBucket:
    type: aws:s3:Bucket
  aBucket:
    type: aws:s3:Bucket
    properties:
      bucket: ${prefix}-a
  Mid:
    type: aws:s3:BucketPolicy
components:
  web:
    resources:
      inner: {type: t:m:R}
outputs:
  url: ${aBucket.websiteEndpoint}
  name: ${zBucket.id}
"""


def test_summary_fields_in_order():
    s = _native.parse_template(TEMPLATE)
    assert list(s) == SUMMARY_KEYS
    assert s == {
        "name": "shop",
        "description": "The shop's infrastructure",
        "resource_count": 3,
        "variable_count": 2,
        "output_count": 2,
        "config_count": 2,
        "component_count": 1,
        "resource_names": ["zBucket", "aBucket", "Mid"],  # declaration order, as written
        "variable_names": ["prefix", "tags"],
        "output_names": ["url", "name"],
        "diagnostics": [],
        "has_errors": False,
    }
    assert all(type(s[k]) is int for k in SUMMARY_KEYS if k.endswith("_count"))


def test_empty_text_is_an_empty_summary_with_an_error():
    s = _native.parse_template("")
    assert list(s) == SUMMARY_KEYS
    assert s["name"] is None and s["description"] is None
    assert [s[k] for k in SUMMARY_KEYS[2:7]] == [0] * 5
    assert s["resource_names"] == s["variable_names"] == s["output_names"] == []
    assert s["has_errors"] is True
    [d] = s["diagnostics"]
    assert d["message"].startswith("failed to parse YAML: ")
    assert list(d) == ["message", "detail", "is_error", "severity"]
    assert (d["detail"], d["is_error"], d["severity"]) == ("", True, "error")


def test_name_and_one_resource():
    s = _native.parse_template("name: only\nresources:\n  web:\n    type: a:b:C\n")
    assert s["name"] == "only"
    assert s["resource_count"] == 1
    assert s["resource_names"] == ["web"]
    assert s["variable_names"] == s["output_names"] == []
    assert s["has_errors"] is False


def test_description_without_name():
    s = _native.parse_template("description: just this\n")
    assert s["name"] is None
    assert s["description"] == "just this"


@pytest.mark.parametrize(
    "source, name",
    [
        ("name: 42\n", None),
        ("name: '42'\n", "42"),
        ("NAME: upper\n", "upper"),
        ("\ufeffname: bom\n", "bom"),
    ],
)
def test_name_values(source, name):
    assert _native.parse_template(source)["name"] == name


def test_jinja_is_not_rendered():
    s = _native.parse_template('name: "{{ project }}"\n')
    assert s["name"] == "{{ project }}"
    assert s["diagnostics"] == []
    block = _native.parse_template("{% if x %}\nname: a\n{% endif %}\n")
    assert block["has_errors"] is True
    assert block["diagnostics"][0]["message"].startswith("failed to parse YAML: ")


@pytest.mark.parametrize("source", ["- a\n- b\n", "plain text\n", "null\n"])
def test_top_level_must_be_a_mapping(source):
    s = _native.parse_template(source)
    assert s["diagnostics"] == [
        {
            "message": "expected a YAML mapping at the top level",
            "detail": "",
            "is_error": True,
            "severity": "error",
        }
    ]


def test_repeated_key_fails_the_whole_document():
    s = _native.parse_template("name: a\nresources:\n  r: {type: x}\n  r: {type: y}\n")
    assert s["resource_count"] == 0 and s["name"] is None
    assert s["diagnostics"][0]["message"].startswith("failed to parse YAML: ")


def test_diagnostics_in_parser_order_and_warnings_do_not_count_as_errors():
    source = """\
variables:
  joined:
    Fn::Join: [",", [a, b]]
  raw:
    fn::custom: 1
  broken: ${a
resources:
  bad: just a string
"""
    s = _native.parse_template(source)
    got = [(d["severity"], d["message"]) for d in s["diagnostics"]]
    assert got == [
        ("warning", "'Fn::Join' looks like a miscapitalization of 'fn::join'"),
        ("warning", "'fn::' is a reserved prefix"),
        ("error", "unterminated interpolation"),
        ("error", "resource must be an object"),
    ]
    assert s["diagnostics"][0]["is_error"] is False
    assert s["diagnostics"][0]["detail"].startswith(
        "A future version of Zemlor YAML will enforce camelCase fields. See "
    )
    assert s["diagnostics"][1]["detail"].startswith(
        "If you need to use the raw key 'fn::custom', please open an issue at "
    )
    assert s["has_errors"] is True
    assert s["resource_names"] == ["bad"]  # reported, and still declared

    warnings_only = _native.parse_template("variables:\n  v:\n    FN::toJSON: 1\n")
    assert [d["severity"] for d in warnings_only["diagnostics"]] == ["warning"]
    assert warnings_only["has_errors"] is False


def test_blocks_keep_going_after_faults():
    s = _native.parse_template(
        "variables: [1]\noutputs:\n  o: 1\nconfig: 5\nstarlark:\n  functions:\n    f: {}\n"
    )
    assert s["output_names"] == ["o"]
    assert [d["message"] for d in s["diagnostics"]] == [
        "variables must be an object",
        "config must be an object",
        "starlark function 'f' is missing 'script'",
    ]


# ---- the calling frame ----------------------------------------------------------------


def test_argument_matching_type_errors():
    with pytest.raises(TypeError) as e:
        _native.parse_template()
    assert str(e.value) == "parse_template() missing 1 required positional argument: 'source'"
    with pytest.raises(TypeError) as e:
        _native.parse_template("a", "b")
    assert str(e.value) == "parse_template() takes 1 positional arguments but 2 were given"
    with pytest.raises(TypeError) as e:
        _native.parse_template(text="a: 1")
    assert str(e.value) == "parse_template() got an unexpected keyword argument 'text'"
    with pytest.raises(TypeError) as e:
        _native.parse_template("a: 1", source="a: 1")
    assert str(e.value) == "parse_template() got multiple values for argument 'source'"
    assert _native.parse_template(source="name: kw")["name"] == "kw"


@pytest.mark.parametrize(
    "value, message",
    [
        (b"name: x", "'bytes' object is not an instance of 'str'"),
        (3, "'int' object is not an instance of 'str'"),
        (None, "'None' is not an instance of 'str'"),
    ],
)
def test_source_must_be_str(value, message):
    with pytest.raises(TypeError) as e:
        _native.parse_template(value)
    assert str(e.value) == message
    assert e.value.__notes__ == ["while processing 'source'"]


def test_lone_surrogate_raises_the_encoding_error():
    with pytest.raises(UnicodeEncodeError) as e:
        _native.parse_template("name: \udcff\n")
    assert e.value.__notes__ == ["while processing 'source'"]


def test_str_subclass_is_accepted():
    class Text(str):
        pass

    assert _native.parse_template(Text("name: sub\n"))["name"] == "sub"


def test_signature_and_doc():
    fn = _native.parse_template
    assert fn.__text_signature__ == "(source)"
    assert str(inspect.signature(fn)) == "(source)"
    assert fn.__doc__ == "Parse a YAML template string and return its structure as a Python dict."
    assert fn.__name__ == "parse_template"
    assert fn.__self__ is _native
    assert fn.__module__ == "_native"


def test_module_lists_parse_template_first():
    assert _native.__all__[0] == "parse_template"
    names = [n for n in dir(_native) if not n.startswith("__")]
    assert sorted(names) == sorted(_native.__all__)
    assert len(set(_native.__all__)) == len(_native.__all__)
