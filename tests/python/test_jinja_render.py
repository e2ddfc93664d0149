"""The two renderers: variables, the final-newline rule, diagnostics and the
exact ValueError texts, filters, map methods, provider-templated regions and
concurrent renders."""
import os
import re
import threading

import pytest

import _native


@pytest.fixture(autouse=True)
def clean_environment(monkeypatch):
    for name in list(os.environ):
        if name.startswith("JINJA_VAR_"):
            monkeypatch.delenv(name)
    monkeypatch.delenv("ZEMLOR_YAML_PROVIDER_TEMPLATED_PACKAGES", raising=False)


def render(source, context=None, filename="Zemlor.yaml"):
    result = _native.preprocess_jinja_diag(source, filename, context or {})
    assert list(result) in (["rendered"], ["diagnostic"])
    return result.get("rendered"), result.get("diagnostic")


def rendered(source, context=None, filename="Zemlor.yaml"):
    text, diagnostic = render(source, context, filename)
    assert diagnostic is None, diagnostic
    return text


def diagnostic(source, context=None, filename="Zemlor.yaml"):
    text, diag = render(source, context, filename)
    assert text is None, text
    assert list(diag) == ["kind", "line", "column", "end_column", "message", "source_line",
                          "expression", "suggestion"]
    return diag


# ---- texts without Jinja, the final newline ------------------------------------


def test_text_without_delimiters_comes_back_itself():
    source = "name: plain\nvalue: { a: 1 }\n"
    assert _native.preprocess_jinja(source, "Zemlor.yaml", {}) is source
    assert _native.preprocess_jinja_diag(source, "", {}) == {"rendered": source}


def test_final_line_break_is_dropped_once_rendered():
    assert rendered("a: 1 {# note #}\n") == "a: 1 "
    assert rendered("a: {{ 1 }}\r\n") == "a: 1"
    assert rendered("a: {{ 1 }}\n\n") == "a: 1\n"


@pytest.mark.parametrize(
    "filename, expected",
    [("page.html", "&lt;a&gt;"), ("page.xml.j2", "&lt;a&gt;"), ("page.htm.jinja", "&lt;a&gt;"),
     ("Zemlor.yaml", "<a>"), ("page.html.txt", "<a>"), ("", "<a>")],
)
def test_escaping_follows_the_file_name(filename, expected):
    assert rendered("{{ '<a>' }}", filename=filename) == expected


def test_runaway_include_recursion_is_a_diagnostic(tmp_path):
    (tmp_path / "self.j2").write_text("{% include 'self.j2' %}")
    diag = diagnostic("{% include 'self.j2' %}", {"project_dir": str(tmp_path)})
    assert diag["message"].startswith("recursion limit exceeded")


# ---- variables -------------------------------------------------------------------


def test_reserved_context_keys_give_the_zemlor_variables():
    context = {"project_name": "p", "stack_name": "dev", "organization": "o",
               "root_directory": "/r", "cwd": "/c", "project_dir": "/nowhere"}
    source = ("{{ zemlor_project }} {{ zemlor_stack }} {{ zemlor_organization }} "
              "{{ zemlor_root_directory }} {{ zemlor_cwd }}")
    assert rendered(source, context) == "p dev o /r /c"
    assert rendered("[{{ zemlor_cwd }}][{{ zemlor_stack }}]") == "[][]"


def test_config_keys_lose_their_prefixes_and_namespace():
    context = {"config.gcp:region": "eu", "config.config.zone": "b", "config.a:b:c": "x",
               "config.": "empty"}
    source = "{{ config.region }} {{ config.zone }} {{ config['b:c'] }} {{ config[''] }}"
    assert rendered(source, context) == "eu b x empty"


def test_extra_variables_yield_to_the_systems_own(monkeypatch):
    monkeypatch.setenv("JINJA_VAR_DB_HOST", "db.local")
    context = {"team": "data", "env": "replaced", "zemlor_stack": "lost", "stack_name": "dev"}
    assert rendered("{{ team }} {{ env.db_host }} {{ zemlor_stack }}", context) == "data db.local dev"


def test_environment_variables(monkeypatch):
    monkeypatch.setenv("JINJA_VAR_Mixed_Case", "m")
    monkeypatch.setenv("JINJA_VAR_", "empty name")
    monkeypatch.setenv("NOT_JINJA_VAR_X", "hidden")
    os.environb[b"JINJA_VAR_BROKEN"] = b"\xff"
    try:
        assert rendered("{{ env.mixed_case }}|{{ env[''] }}|{{ env | length }}") == "m|empty name|2"
    finally:
        del os.environb[b"JINJA_VAR_BROKEN"]
    # The environment is read for every call, never cached.
    monkeypatch.setenv("JINJA_VAR_", "later")
    assert rendered("{{ env[''] }}") == "later"


# ---- readFile ------------------------------------------------------------------


@pytest.fixture
def tree(tmp_path):
    """A stack directory inside a render root, with files beside and outside it."""
    root = tmp_path / "root"
    stack = root / "stack"
    (stack / "sub").mkdir(parents=True)
    (stack / "two.txt").write_text("first: 1\nsecond: 2\n")
    (stack / "crlf.txt").write_bytes(b"a: 1\r\nb: 2\r\n")
    (stack / "empty.txt").write_text("")
    (stack / "jinja.txt").write_text("raw: {{ not_rendered }}\n")
    (stack / "binary.dat").write_bytes(b"\xff\xfe\x00")
    (stack / "sub" / "inner.txt").write_text("inner\n")
    (tmp_path / "outside.txt").write_text("secret\n")
    (stack / "link_out.txt").symlink_to(tmp_path / "outside.txt")
    (stack / "link_in.txt").symlink_to(stack / "two.txt")
    (root / "shared.j2").write_text("shared: {{ zemlor_stack }}\n")
    (root / "common").mkdir()
    (root / "common" / "part.j2").write_text("part: yes")
    return tmp_path


def stack_context(tree, **extra):
    context = {"project_dir": str(tree / "root" / "stack"), "stack_name": "dev"}
    context.update(extra)
    return context


def test_read_file_lines_take_the_marker_indentation(tree):
    context = stack_context(tree)
    assert rendered("data:\n    {{ readFile('two.txt') }}\nend: 1\n", context) == (
        "data:\n    first: 1\n    second: 2\nend: 1")
    assert rendered("data:\n  {{ readFile('crlf.txt') }}\nx: 1", context) == (
        "data:\n  a: 1\r\n  b: 2\nx: 1")
    assert rendered("a:\n  {{ readFile('empty.txt') }}\nb: 1", context) == "a:\n\nb: 1"


def test_read_file_inline_filters_and_raw_contents(tree):
    context = stack_context(tree)
    assert rendered("key: {{ readFile('two.txt') }} tail", context) == (
        "key: first: 1\nsecond: 2 tail")
    # A filter sees the marker, not the contents, which are spliced afterwards.
    assert rendered("{{ readFile('two.txt') | length }}", context) == "6"
    assert rendered("x: {{ readFile('jinja.txt') }}", context) == "x: raw: {{ not_rendered }}"
    assert rendered("{{ readFile('sub/../two.txt') }}|{{ readFile('link_in.txt') }}", context) == (
        "first: 1\nsecond: 2|first: 1\nsecond: 2")


READ_FILE_SUGGESTION = ("Check the file path. Relative paths are resolved from the project "
                        "directory.")


@pytest.mark.parametrize(
    "path, message",
    [
        ("/etc/hostname", "readFile: absolute paths are not allowed: '/etc/hostname'"),
        ("../../outside.txt", "readFile: path '../../outside.txt' escapes project directory"),
        ("link_out.txt", "readFile: path 'link_out.txt' escapes project directory"),
        ("missing.txt", "readFile: failed to resolve 'missing.txt': No such file or directory"),
        ("", "readFile: failed to read '': Is a directory"),
        ("sub", "readFile: failed to read 'sub': Is a directory"),
        ("binary.dat", "readFile: failed to read 'binary.dat': stream did not contain valid UTF-8"),
        ("fifo", "readFile: failed to read 'fifo': not a regular file"),
    ],
)
def test_read_file_refusals(tree, path, message):
    os.mkfifo(tree / "root" / "stack" / "fifo")
    source = f"a: 1\nb: {{{{ readFile('{path}') }}}}\n"
    diag = diagnostic(source, stack_context(tree))
    assert diag["kind"] == "jinja_filter_error"
    assert diag["message"] == message
    assert diag["line"] == 2
    assert diag["source_line"] == f"b: {{{{ readFile('{path}') }}}}"
    assert diag["suggestion"] == READ_FILE_SUGGESTION


def test_read_file_has_no_include_limit(tree):
    # readFile splices its text after rendering; only includes inline at most 1 MiB.
    (tree / "root" / "stack" / "big.txt").write_bytes(b"a" * (1024 * 1024 + 1))
    out = rendered("v: {{ readFile('big.txt') }}", stack_context(tree))
    assert out == "v: " + "a" * (1024 * 1024 + 1)


def test_read_file_without_project_directory():
    diag = diagnostic("{{ readFile('a.txt') }}")
    assert diag["message"] == (
        "readFile: failed to resolve project directory: No such file or directory")


# ---- includes ------------------------------------------------------------------


def test_includes_are_served_from_the_stack_directory_and_the_render_root(tree):
    context = stack_context(tree, root_directory=str(tree / "root"))
    assert rendered("{% include 'shared.j2' %}", context) == "shared: dev"
    assert rendered("{% include '../common/part.j2' %}", context) == "part: yes"
    assert rendered("{% include 'sub/inner.txt' %}", context) == "inner"


INCLUDE_SUGGESTIONS = {
    "[absolute]": "use a path relative to the stack directory or the render root",
    "[escape]": ("the file resolves outside both the stack directory and the render root, so it "
                 "is not served; move it inside the tree the render root contains"),
    "[binary]": ("an include inlines text, and this file is not UTF-8; keep the value as text, "
                 "or read the file at deploy time with fn::readFile"),
    "[too large]": ("the file is over 1 MiB, the most an include inlines; keep large data beside "
                    "the stack and read it at deploy time with fn::readFile, or split it"),
}


@pytest.mark.parametrize(
    "name, tag",
    [
        ("/etc/hostname", "[absolute]"),
        ("../../outside.txt", "[escape]"),
        ("link_out.txt", "[escape]"),
        ("binary.dat", "[binary]"),
        ("big.txt", "[too large]"),
    ],
)
def test_include_refusals(tree, name, tag):
    (tree / "root" / "stack" / "big.txt").write_bytes(b"a" * (1024 * 1024 + 1))
    diag = diagnostic(f"x: 1\n{{% include '{name}' %}}\n", stack_context(tree))
    assert diag["kind"] == "jinja_template_not_found"
    assert diag["message"] == f"include refused {tag}: {name}"
    assert diag["line"] == 2
    assert diag["suggestion"] == INCLUDE_SUGGESTIONS[tag]


def test_include_of_exactly_the_limit_is_served(tree):
    (tree / "root" / "stack" / "exact.txt").write_bytes(b"a" * (1024 * 1024))
    out = rendered("{% include 'exact.txt' %}", stack_context(tree))
    assert len(out) == 1024 * 1024


@pytest.mark.parametrize("name", ["missing.j2", "sub", "sub/../../../nowhere/x"])
def test_include_not_found(tree, name):
    diag = diagnostic(f"{{% include '{name}' %}}", stack_context(tree))
    assert diag["kind"] == "jinja_template_not_found"
    assert diag["suggestion"] == (
        "the include was looked for relative to the stack directory and the render root; check "
        "the path, and that the file is in the tree")


# ---- provider-templated regions --------------------------------------------------

PROVIDER_TEMPLATE = """\
runtime:
  options:
    providerTemplatedPackages: [gcp]
resources:
  job:
    type: gcp:bigquery:Job
    properties:
      query: |
        select {{ column }} from {{ table }}
        where x = '{{ zemlor_stack }}'

      name: {{ zemlor_stack }}-job
"""


def test_provider_templated_block_scalars_are_not_rendered():
    out = rendered(PROVIDER_TEMPLATE, {"stack_name": "dev"})
    assert out == PROVIDER_TEMPLATE.replace("{{ zemlor_stack }}-job", "dev-job").rstrip("\n")


def test_unlisted_package_is_rendered(monkeypatch):
    monkeypatch.setenv("ZEMLOR_YAML_PROVIDER_TEMPLATED_PACKAGES", "aws, dbt")
    diag = diagnostic(PROVIDER_TEMPLATE, {"stack_name": "dev"})
    assert diag["kind"] == "jinja_undefined_variable"
    assert diag["line"] == 9
    assert diag["source_line"] == "        select {{ column }} from {{ table }}"


def test_faults_after_a_masked_block_name_their_source_line():
    source = PROVIDER_TEMPLATE.replace(
        "        where x", "        a\n        b\n        c\n        where x") + "bad: {{ nope }}\n"
    diag = diagnostic(source, {"stack_name": "dev"})
    lines = source.split("\n")
    assert diag["line"] == 16
    assert diag["source_line"] == lines[15] == "bad: {{ nope }}"
    assert (diag["expression"], diag["column"], diag["end_column"]) == ("nope", 9, 13)


def test_environment_names_the_packages(monkeypatch):
    source = PROVIDER_TEMPLATE.replace("[gcp]", "[]")
    monkeypatch.setenv("ZEMLOR_YAML_PROVIDER_TEMPLATED_PACKAGES", " other , gcp ")
    assert "select {{ column }}" in rendered(source, {"stack_name": "dev"})


def test_masked_blocks_follow_conditions_and_loops():
    source = PROVIDER_TEMPLATE.replace(
        "      query: |", "      {% for i in [1, 2] %}\n      query{{ i }}: |").replace(
        "      name:", "      {% endfor %}\n      {% if false %}\n      dropped: |\n"
                      "        {{ x }}\n      {% endif %}\n      name:")
    out = rendered(source, {"stack_name": "dev"})
    assert out.count("select {{ column }} from {{ table }}") == 2
    assert "dropped" not in out


PROVIDER_SUGGESTION = ("provider-templated block scalars are left unrendered; move the SQL to a "
                       "file and load it with fn::readFile if this cannot be fixed")


@pytest.mark.parametrize(
    "replace, new, line, text",
    [
        ("    properties:\n", "    properties:\n\t  # tabbed\n", 8,
         "tab in indentation inside a provider-templated resource; YAML forbids tabs as "
         "indentation, so the extent of the block scalar below it cannot be determined \u2014 "
         "use spaces"),
        ("query: |", "query: |4", 8,
         "the block scalar's indentation indicator does not match its content; remove the "
         "indicator and let YAML infer it"),
        ("      name: {{ zemlor_stack }}-job\n", "{%- if true %}tail{% endif %}\n", 9,
         "a provider-templated block was moved by Jinja whitespace control; remove the `-` from "
         "the surrounding tag"),
    ],
)
def test_provider_scope_faults(replace, new, line, text):
    source = PROVIDER_TEMPLATE.replace(replace, new)
    assert source != PROVIDER_TEMPLATE
    diag = diagnostic(source, {"stack_name": "dev"})
    assert diag["kind"] == "provider_scope"
    assert diag["message"] == f"line {line}: {text}"
    assert diag["line"] == line
    assert diag["source_line"] == source.split("\n")[line - 1]
    assert (diag["column"], diag["end_column"], diag["expression"]) == (0, 0, "")
    assert diag["suggestion"] == PROVIDER_SUGGESTION


# ---- filters -------------------------------------------------------------------


@pytest.mark.parametrize(
    "source, expected",
    [
        ('{{ {"a": [1, 2.5, none, true, "x\\n"]} | to_json }}', '{"a":[1,2.5,null,true,"x\\n"]}'),
        ('{{ {"a": 1, "b": [1]} | tojson(2) }}', '{\n  "a": 1,\n  "b": [\n    1\n  ]\n}'),
        ('{{ {"a": 1, "b": [1]} | tojson(indent=0) }}', '{\n"a": 1,\n"b": [\n1\n]\n}'),
        ('{{ [1] | tojson(-3) }}', '[\n1\n]'),
        ('{{ {"a": 1} | tojson("wide") }}', '{"a":1}'),
        ('{{ "<b>" | tojson }}', '"<b>"'),
        ('{{ "hello" | base64_encode }}', "aGVsbG8="),
        ('{{ "aGVsbG8=" | base64_decode }}', "hello"),
        ('{{ "a\\n\\nb" | indent(2) }}', "a\n\n  b"),
        ('{{ "a\\n\\nb" | indent(2, blank=true) }}', "a\n  \n  b"),
        ('{{ "a\\n\\nb" | indent(2, true) }}', "  a\n\n  b"),
        ('{{ "a\\n" | indent(width=1, blank=true) }}', "a\n "),
        ('{{ "a\\nb" | indent }}', "a\n    b"),
        ('{{ "a\\nb" | indent("x") }}', "a\n    b"),
    ],
)
def test_filters(source, expected):
    assert rendered(source) == expected


CASED = "".join(
    c for c in map(chr, range(0x80, 0x110000))
    if not 0xD800 <= ord(c) <= 0xDFFF
    and (c.upper() != c or c.lower() != c or c.title() != c or c.islower() or c.isupper())
)
SIGMAS = ["\u03a3", "\u0391\u03a3", "\u0391\u03a3 \u0392", "\u0391'\u03a3", "\u0391\u03a3\u0391",
          "A.\u03a3.", "\u0391\u03a3'\u0392", "\u03a3\u0391", "1\u03a3", "\u0391\u0345\u03a3",
          "\u0391\u03a3 \u0392\u03a3", "\u0391\u0392\u03a3-\u03a3\u03a3", "\xdfa \u01c6b \ufb01c"]


def jinja_title(s):
    # What the `title` filter means to Jinja's users: each word's first
    # character upper-cased, the rest of the word lower-cased on its own.
    return "".join(w[0].upper() + w[1:].lower() for w in re.split(r"([-\s({\[<]+)", s) if w)


def test_case_filters_change_case_as_python_does():
    # Every character with a case mapping or a case of its own, on its own
    # and in words, and a capital sigma in the contexts that decide its form.
    per_char = ("{% for c in s %}{{ c|capitalize }}|{{ (c ~ c ~ '\u03a3')|title }}|"
                "{{ c is lower }}|{{ c is upper }};{% endfor %}")
    expected = "".join(f"{c.capitalize()}|{jinja_title(c + c + chr(0x3a3))}|"
                       f"{str(c.islower()).lower()}|{str(c.isupper()).lower()};" for c in CASED)
    assert rendered(per_char, {"s": CASED}) == expected
    for text in [CASED] + SIGMAS:
        got = rendered("{{ s|upper }};{{ s|lower }};{{ s|capitalize }};{{ s|title }};"
                       "{{ s is lower }};{{ s is upper }}", {"s": text})
        want = [text.upper(), text.lower(), text.capitalize(), jinja_title(text),
                str(text.islower()).lower(), str(text.isupper()).lower()]
        assert got == ";".join(want), ascii(text)


def test_to_yaml_reads_back():
    yaml = pytest.importorskip("yaml")
    source = ('{{ {"name": "svc", "ports": [80, {"tls": true}], "empty": {}, "quoted": "yes", '
              '"lines": "a\\nb\\n", "zero": "0123", "none": none} | to_yaml }}')
    out = rendered(source)
    assert out == ("name: svc\nports:\n- 80\n- tls: true\nempty: {}\nquoted: 'yes'\n"
                   "lines: |\n  a\n  b\nzero: '0123'\nnone: null\n")
    assert yaml.safe_load(out) == {"name": "svc", "ports": [80, {"tls": True}], "empty": {},
                                   "quoted": "yes", "lines": "a\nb\n", "zero": "0123",
                                   "none": None}


@pytest.mark.parametrize(
    "source, kind, message",
    [
        ('{{ "aGVsbG8" | base64_decode }}', "jinja_filter_error", "base64 decode failed: Invalid padding"),
        ('{{ "/w==" | base64_decode }}', "jinja_filter_error",
         "base64 decode produced invalid UTF-8: invalid utf-8 sequence from index 0"),
        ('{{ [1] | tojson(indent=-1) }}', "jinja_filter_error",
         "argument 'indent' must be a non-negative integer"),
        ('{{ "x" | to_json(1) }}', "jinja_syntax", "too many arguments"),
        ('{{ "x" | base64_encode(extra=1) }}', "jinja_syntax", "too many arguments"),
        ('{{ "x" | indent(2, wide=true) }}', "jinja_syntax", "unknown keyword argument 'wide'"),
        ('{{ missing | to_json }}', "jinja_undefined_variable", "undefined value"),
        ('{{ "x" | no_such_filter }}', "jinja_syntax", None),
    ],
)
def test_filter_errors(source, kind, message):
    diag = diagnostic(source)
    assert diag["kind"] == kind
    if message is not None:
        assert diag["message"] == message
    if kind == "jinja_syntax":
        assert diag["suggestion"] is None


def test_unserialisable_values_give_empty_text():
    assert rendered("[{{ range | to_json }}][{{ range | to_yaml }}]") == "[][]"
    diag = diagnostic("{{ range | tojson }}")
    assert diag["kind"] == "jinja_filter_error"
    assert diag["message"].startswith("tojson could not serialise value: ")


# ---- map methods ---------------------------------------------------------------


def test_map_methods():
    context = {"config.b": "2", "config.a": "1"}
    assert rendered("{{ config.get('a') }} {{ config.get('zz') }} {{ config.get('zz', 'd') }}",
                    context) == "1 none d"
    assert rendered("{{ config.keys() | join(',') }} {{ config.values() | join(',') }}",
                    context) == "a,b 1,2"
    assert rendered("{% for k, v in config.items() %}{{ k }}={{ v }};{% endfor %}", context) == (
        "a=1;b=2;")
    assert rendered("{{ {}.get('x', 'e') }} {{ missing.get('x', 'd') }} {{ [5].get(0) }}") == "e d 5"


@pytest.mark.parametrize(
    "source, kind, message",
    [
        ("{{ config.get() }}", "jinja_syntax", "get requires a key"),
        ("{{ config.keys(1) }}", "jinja_syntax", "keys takes no arguments"),
        ("{{ config.items(x=1) }}", "jinja_syntax", "items takes no arguments"),
        ("{{ 'text'.values() }}", "jinja_filter_error", "cannot convert value into pairs"),
        ("{{ config.nothing() }}", "jinja_syntax", "unknown method"),
    ],
)
def test_map_method_errors(source, kind, message):
    diag = diagnostic(source)
    assert (diag["kind"], diag["message"]) == (kind, message)


# ---- diagnostics and error texts -------------------------------------------------


def test_undefined_variable_diagnostic_and_error_text():
    source = "a: 1\nb: {{ missing }}\n"
    diag = diagnostic(source, filename="stack.yaml")
    assert diag == {
        "kind": "jinja_undefined_variable",
        "line": 2,
        "column": 7,
        "end_column": 14,
        "message": "undefined value",
        "source_line": "b: {{ missing }}",
        "expression": "missing",
        "suggestion": "Check variable name. Available context: config.*, zemlor_*, env.*",
    }
    with pytest.raises(ValueError) as err:
        _native.preprocess_jinja(source, "stack.yaml", {})
    assert str(err.value) == (
        "Jinja preprocessing error: stack.yaml:2:7: error: undefined value\n"
        "  2 | b: {{ missing }}\n"
        "    |       ^^^^^^^\n"
        "  suggestion: Check variable name. Available context: config.*, zemlor_*, env.*")


def test_syntax_error_diagnostic_and_error_text():
    source = "a: 1\n{% if x %}\nb: 2\n"
    message = ("unexpected end of template, expected 'endif' to close the 'if' block opened on "
               "line 2")
    assert diagnostic(source) == {
        "kind": "jinja_syntax",
        "line": 3,
        "column": 0,
        "end_column": 0,
        "message": message,
        "source_line": "b: 2",
        "expression": "",
        "suggestion": "Check Jinja syntax: {{ var }}, {% block %}, {# comment #}",
    }
    with pytest.raises(ValueError) as err:
        _native.preprocess_jinja(source, "f", {})
    assert str(err.value) == (
        f"Jinja preprocessing error: f:3:0: error: {message}\n"
        "  3 | b: 2\n"
        "  suggestion: Check Jinja syntax: {{ var }}, {% block %}, {# comment #}")


def test_missing_include_diagnostic():
    assert diagnostic('x: {% include "nope.j2" %}') == {
        "kind": "jinja_template_not_found",
        "line": 1,
        "column": 15,
        "end_column": 24,
        "message": "template 'nope.j2' not found",
        "source_line": 'x: {% include "nope.j2" %}',
        "expression": '"nope.j2"',
        "suggestion": ("the include was looked for relative to the stack directory and the "
                       "render root; check the path, and that the file is in the tree"),
    }


def test_provider_scope_fault_as_error_text():
    source = PROVIDER_TEMPLATE.replace("query: |", "query: |4")
    with pytest.raises(ValueError) as err:
        _native.preprocess_jinja(source, "Zemlor.yaml", {})
    assert str(err.value) == (
        "Jinja preprocessing error: Zemlor.yaml:8:0: error: line 8: the block scalar's "
        "indentation indicator does not match its content; remove the indicator and let YAML "
        "infer it\n"
        "  8 |       query: |4\n"
        f"  suggestion: {PROVIDER_SUGGESTION}")


def test_validate_jinja():
    assert _native.validate_jinja("plain: text\n", "") is None
    assert _native.validate_jinja("{{ undefined_name | no_such_filter }}", "f.yaml") is None
    with pytest.raises(ValueError) as err:
        _native.validate_jinja("a: 1\n{% if x %}\nb: 2\n", "f.yaml")
    assert str(err.value) == (
        "Jinja syntax error: unexpected end of template, expected 'endif' to close the 'if' "
        "block opened on line 2")


def test_renderers_check_their_arguments():
    for fn in (_native.preprocess_jinja, _native.preprocess_jinja_diag):
        with pytest.raises(TypeError) as err:
            fn("{{ 1 }}", "f", None)
        assert str(err.value) == "'None' is not an instance of 'dict'"
        assert err.value.__notes__ == ["while processing 'context'"]
        with pytest.raises(TypeError) as err:
            fn("{{ 1 }}", "f", {"stack_name": 1})
        assert str(err.value) == "'int' object is not an instance of 'str'"
        assert not hasattr(err.value, "__notes__")
        with pytest.raises(TypeError):
            fn("{{ 1 }}", "f")
    assert _native.preprocess_jinja(source="{{ 2 }}", filename="f", context={}) == "2"


# ---- threads -------------------------------------------------------------------


def test_eight_threads_render_identically(tree):
    source = ("{% for i in range(300) %}item-{{ i }}: {{ (zemlor_stack ~ i) | upper | to_json }}\n"
              "  file: {{ readFile('two.txt') }}\n{% endfor %}")
    context = stack_context(tree)
    expected = rendered(source, context)
    results = [None] * 8
    barrier = threading.Barrier(8)

    def work(slot):
        barrier.wait()
        results[slot] = [_native.preprocess_jinja(source, "Zemlor.yaml", context) for _ in range(20)]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == [expected] * 20 for r in results)
