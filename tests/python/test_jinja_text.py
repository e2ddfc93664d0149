"""Delimiter test and block-line stripping: no engine involved."""
import pytest

import _native
from support import ANY_CALL_PRELUDE, INTERRUPTED_HELPER, run_child


@pytest.mark.parametrize(
    "source, expected",
    [
        ("{#", True),
        ("a: {{ b }}", True),
        ("{% if x %}", True),
        ("{ {", False),
        ("a: {b: c}", False),
        ("", False),
    ],
)
def test_has_jinja_blocks(source, expected):
    assert _native.has_jinja_blocks(source) is expected


@pytest.mark.parametrize(
    "source, expected",
    [
        ("{% if x %}\nname: a\n{% endif %}\n", "name: a\n"),
        ("a\r\n  {% set y = 1 %}\r\nb", "a\nb"),
        ("key: {% if x %}1{% endif %}\n", "key: {% if x %}1{% endif %}\n"),
        ("{%}\n{%\n", "{%\n"),
        ("name: plain\n\nother: 2\n", "name: plain\n\nother: 2\n"),
        ("", ""),
    ],
)
def test_strip_jinja_blocks(source, expected):
    assert _native.strip_jinja_blocks(source) == expected


def test_text_functions_check_their_argument():
    with pytest.raises(TypeError) as err:
        _native.has_jinja_blocks(b"{{")
    assert str(err.value) == "'bytes' object is not an instance of 'str'"
    assert err.value.__notes__ == ["while processing 'source'"]
    with pytest.raises(TypeError):
        _native.strip_jinja_blocks()
    assert _native.strip_jinja_blocks(source="{% x %}\n") == "\n"


def test_a_signal_handler_that_raises_ends_a_long_stripping():
    # Ten million block-tag lines, half a second of stripping: the interval
    # timer's handler raises the third time it runs (support.INTERRUPTED_HELPER),
    # which a call that never asks for pending signals does not let happen.
    outcomes = run_child(
        """
        interrupted(_native.strip_jinja_blocks, "{% if x %}\\nline\\n" * 10_000_000)
        """,
        ANY_CALL_PRELUDE + INTERRUPTED_HELPER,
        memory_limit=1 << 30,
    )
    assert outcomes == [{"outcome": "interrupted"}]
