import math
import re
import threading
import time

import pytest

import _native

ev = _native.evaluate_builtin


def builtin_error(*messages):
    """The ValueError text for a builtin that pushed these error messages."""
    return "builtin error: " + "".join(f"error: {m}\n" for m in messages)


def raises_value_error(name, args, text):
    with pytest.raises(ValueError) as info:
        ev(name, args)
    assert str(info.value) == text


@pytest.mark.parametrize(
    "name, args, message",
    [
        ("join", [1, ["a"]], "delimiter must be a string, not number"),
        ("join", [",", "a"], "the second argument to fn::join must be a list, found string"),
        ("join", [",", ["a", 2]],
         "the second argument to fn::join must be a list of strings, found number at index 1"),
        ("split", [None, "a"], "Must be a string, not null"),
        ("split", [",", ["a"]], "Must be a string, not list"),
        ("select", ["0", [1]], "index must be a number, not string"),
        ("select", [1.5, [1]], "fn::select index must be a non-negative integer, got 1.5"),
        ("select", [-1, [1]], "fn::select index must be a non-negative integer, got -1"),
        ("select", [1e21, [1]],
         "fn::select index must be a non-negative integer, got 1000000000000000000000"),
        ("select", [float("nan"), []], "fn::select index must be a non-negative integer, got NaN"),
        ("select", [float("-inf"), []], "fn::select index must be a non-negative integer, got -inf"),
        ("select", [0, "ab"], "the second argument to fn::select must be a list, found string"),
        ("select", [3, ["a", "b"]], "list index 3 out-of-bounds for list of length 2"),
        ("select", [2.0**64, []], "list index 18446744073709551615 out-of-bounds for list of length 0"),
        ("toBase64", 1, "argument to fn::toBase64 must be a string, got number"),
        ("fromBase64", True, "argument to fn::fromBase64 must be a string, got bool"),
        ("fromBase64", "aGVsbG8", "fn::fromBase64 unable to decode aGVsbG8, error: Invalid padding"),
        ("fromBase64", "aGV$", "fn::fromBase64 unable to decode aGV$, error: Invalid symbol 36, offset 3."),
        ("fromBase64", "aGVsb", "fn::fromBase64 unable to decode aGVsb, error: Invalid input length: 5"),
        ("fromBase64", "aGVsbG9=",
         "fn::fromBase64 unable to decode aGVsbG9=, error: Invalid last symbol 57, offset 6."),
        ("fromBase64", "/w==", "fn::fromBase64 output is not a valid UTF-8 string"),
        ("abs", "x", "argument to fn::abs must be a number, got string"),
        ("floor", None, "argument to fn::floor must be a number, got null"),
        ("ceil", [1], "argument to fn::ceil must be a number, got list"),
        ("max", {"a": 1}, "argument to fn::max must be a list, got object"),
        ("max", [], "fn::max requires a non-empty list"),
        ("max", [1, "a"], "fn::max list element at index 1 must be a number, got string"),
        ("min", [], "fn::min requires a non-empty list"),
        ("min", [True], "fn::min list element at index 0 must be a number, got bool"),
        ("stringLen", 5, "argument to fn::stringLen must be a string, got number"),
        ("substring", [1, 0, 0], "first argument to fn::substring must be a string, got number"),
        ("substring", ["abc", "1", 2], "second argument to fn::substring must be a number, got string"),
        ("substring", ["abc", -1, "x"],
         "fn::substring start index must be a non-negative integer, got -1"),
        ("substring", ["abc", 0, None], "third argument to fn::substring must be a number, got null"),
        ("substring", ["abc", 0, 0.5], "fn::substring length must be a non-negative integer, got 0.5"),
        ("dateFormat", 1, "argument to fn::dateFormat must be a string, got number"),
        ("randomString", "8", "argument to fn::randomString must be a number, got string"),
        ("randomString", 2.5, "fn::randomString length must be a non-negative integer, got 2.5"),
        ("randomString", 1048577, "fn::randomString length 1048577 exceeds maximum 1048576"),
    ],
)
def test_builtin_errors_carry_the_diagnostic_text(name, args, message):
    raises_value_error(name, args, builtin_error(message))


@pytest.mark.parametrize(
    "name, args, text",
    [
        ("join", ["-"], "join expects a list of [delimiter, list]"),
        ("join", "-", "join expects a list of [delimiter, list]"),
        ("split", [",", "a", "b"], "split expects a list of [delimiter, source]"),
        ("select", None, "select expects a list of [index, list]"),
        ("substring", ["abc", 1], "substring expects a list of [source, start, length]"),
        ("fn::join", ["-", ["a"]], "unknown builtin function: fn::join"),
        ("readFile", "x", "unknown builtin function: readFile"),
        ("Join", ["-", ["a"]], "unknown builtin function: Join"),
    ],
)
def test_argument_shapes_and_unknown_names(name, args, text):
    raises_value_error(name, args, text)


@pytest.mark.parametrize(
    "name, args, expected",
    [
        ("join", ["-", ["a", "b"]], "a-b"),
        ("join", [None, ["a", "b"]], "ab"),
        ("split", [",", "a,b,,c"], ["a", "b", "", "c"]),
        ("split", [",", ""], [""]),
        ("split", ["", "ab"], ["", "a", "b", ""]),
        ("select", [1, ["a", {"k": [1, None]}]], {"k": [1, None]}),
        ("select", [-0.0, [True]], True),
        ("toJSON", {"b": 1, "a": True}, '{"a":true,"b":1.0}'),
        ("toJSON", {"b": 1, "a": [True, None]}, '{"a":[true,null],"b":1.0}'),
        ("toJSON", 1e16, "1e16"),
        ("toJSON", [1e15, 1e-5, 1e-6, 1e21, 1e-7, -0.0, 0.5], "[1000000000000000.0,0.00001,1e-6,1e21,1e-7,-0.0,0.5]"),
        ("toJSON", [float("nan"), float("inf"), -float("inf")], "[null,null,null]"),
        ("toJSON", "\u00e9\"\n\x01", '"\u00e9\\"\\n\\u0001"'),
        ("toBase64", "hello", "aGVsbG8="),
        ("fromBase64", "aGVsbG8=", "hello"),
        ("fromBase64", "", ""),
        ("secret", "x", {"__secret": True, "value": "x"}),
        ("stringLen", "h\u00e9llo", 5),
        ("substring", ["h\u00e9llo", 1, 3], "\u00e9ll"),
        ("substring", ["h\u00e9llo", 10, 3], ""),
        ("max", [1, 3, 2], 3),
        ("min", [1, -2.5], -2.5),
        ("randomString", 0, ""),
    ],
)
def test_builtin_results(name, args, expected):
    assert ev(name, args) == expected


def test_result_numbers_are_int_when_integral_and_below_two_to_63():
    cases = [
        ("abs", -2.5, 2.5, float),
        ("abs", -2, 2, int),
        ("abs", 3.0, 3, int),
        ("abs", -0.0, 0, int),
        ("floor", -1.5, -2, int),
        ("ceil", -1.5, -1, int),
        ("abs", 1e19, 1e19, float),
        ("abs", 2.0**63, 2.0**63, float),
        ("abs", 2.0**63 - 1024, 2**63 - 1024, int),
        ("max", [float("nan")], -math.inf, float),
        ("min", [float("nan")], math.inf, float),
        ("stringLen", "abc", 3, int),
    ]
    for name, args, expected, kind in cases:
        result = ev(name, args)
        assert type(result) is kind, (name, args, result)
        assert result == expected
    assert math.isnan(ev("abs", float("nan")))
    assert type(ev("timeUnix", None)) is int


def test_conversion_edge_cases():
    # True stays a bool, 1 becomes a number.
    assert ev("select", [0, [True]]) is True
    one = ev("select", [0, [1]])
    assert one == 1 and type(one) is int
    assert ev("toJSON", [True, 1]) == "[true,1.0]"
    assert ev("max", [1]) == 1  # an int is a number, a bool is not
    # Integers must fit 64 signed bits; the nearest double is kept.
    with pytest.raises(OverflowError):
        ev("toJSON", 2**63)
    with pytest.raises(OverflowError):
        ev("no such builtin", 2**70)  # before the name is looked at
    assert ev("toJSON", [2**63 - 1, -(2**63)]) == "[9.223372036854776e18,-9.223372036854776e18]"
    assert ev("select", [0, [2**53 + 1]]) == 2**53
    # Anything else is its str().
    assert ev("toJSON", (1, 2)) == '"(1, 2)"'
    assert ev("toJSON", b"ab") == "\"b'ab'\""
    # Dicts need str keys; a dict shaped like a secret is still an object.
    with pytest.raises(TypeError, match="'int' object is not an instance of 'str'"):
        ev("toJSON", {1: "a"})
    secretish = {"__secret": True, "value": "x"}
    assert ev("toJSON", secretish) == '{"__secret":true,"value":"x"}'
    assert ev("secret", secretish) == {"__secret": True, "value": secretish}
    assert ev("toJSON", {"a": [1, {"b": None}]}) == '{"a":[1.0,{"b":null}]}'
    # Subclasses convert as their base type.
    class S(str):
        pass

    class I(int):
        pass

    assert ev("stringLen", S("abc")) == 3
    with pytest.raises(UnicodeEncodeError):
        ev("stringLen", "\ud800")
    assert ev("abs", I(-4)) == 4


def test_toJSON_writes_a_secrets_inner_value():
    assert ev("toJSON", ev("secret", "x")) == '{"__secret":true,"value":"x"}'  # back as a dict
    assert ev("select", [0, [ev("secret", "x")]]) == {"__secret": True, "value": "x"}


def test_failures_of_str_and_of_dict_walks_propagate(dict_mutated_by_str, keys_replacements):
    class Broken:
        def __str__(self):
            raise ZeroDivisionError("no text")

    with pytest.raises(ZeroDivisionError, match="no text"):
        ev("toJSON", [1, Broken()])

    grows = {}

    class Grower:
        def __str__(self):
            grows["new"] = 1
            return "g"

    grows["a"] = Grower()
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        ev("toJSON", grows)

    swaps = {}

    class Swapper:
        def __str__(self):
            del swaps["a"]
            swaps["c"] = 3
            return "s"

    swaps["a"] = Swapper()
    swaps["b"] = 2
    with pytest.raises(RuntimeError, match="dictionary keys changed during iteration"):
        ev("toJSON", swaps)

    for mutate in keys_replacements:
        with pytest.raises(RuntimeError, match="dictionary keys changed during iteration"):
            ev("toJSON", dict_mutated_by_str(mutate))
    assert ev("toJSON", dict_mutated_by_str(lambda d: d.update(b="new"))) == '{"a":"v","b":"new","c":"3"}'

    shrinking = [1, 2, 3]

    class Shrinker:
        def __str__(self):
            del shrinking[2:]
            return "s"

    shrinking.insert(0, Shrinker())
    assert ev("toJSON", shrinking) == '["s",1.0]'


def test_cycles_and_deep_nesting_raise_recursion_error():
    looped = []
    looped.append(looped)
    with pytest.raises(RecursionError):
        ev("toJSON", looped)
    d = {}
    d["self"] = [d]
    with pytest.raises(RecursionError):
        ev("abs", d)
    deep = 1
    for _ in range(100000):
        deep = [deep]
    with pytest.raises(RecursionError):
        ev("toJSON", deep)


def test_nesting_within_the_limit_converts_both_ways_on_a_small_stack():
    def nested(depth):
        v = "x"
        for _ in range(depth):
            v = [v]
        return v

    out = []

    def run():
        out.append(ev("secret", nested(1000)))
        out.append(ev("toJSON", nested(1000)))

    threading.stack_size(128 * 1024)
    try:
        t = threading.Thread(target=run)
        t.start()
        t.join()
    finally:
        threading.stack_size(0)
    assert out[0] == {"__secret": True, "value": nested(1000)}
    assert out[1] == "[" * 1000 + '"x"' + "]" * 1000


def test_clock_uuid_and_random_strings():
    stamp = ev("timeUtc", None)
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", stamp)
    # The clock read between two of our own: however long the call waits
    # for a processor, the answer lies between them.
    before = int(time.time())
    unix = ev("timeUnix", "ignored")
    after = int(time.time())
    assert before <= unix <= after
    years = {time.strftime("%Y", time.gmtime())}
    year = ev("dateFormat", "%Y")
    years.add(time.strftime("%Y", time.gmtime()))
    assert year in years
    assert ev("dateFormat", "%% %q %") == "% %q %"
    ids = {ev("uuid", None) for _ in range(50)}
    assert len(ids) == 50
    for u in ids:
        assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", u)
    longest = ev("randomString", 1048576)
    assert len(longest) == 1048576
    assert re.fullmatch(r"[A-Za-z0-9]+", longest)
    assert ev("randomString", 16) != ev("randomString", 16)


def test_unknown_builtin_argument_forms_and_types():
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'args'"):
        ev("abs")
    with pytest.raises(TypeError) as info:
        ev(1, None)
    assert str(info.value) == "'int' object is not an instance of 'str'"
    assert "while processing 'name'" in info.value.__notes__
    assert ev(name="abs", args=-1) == 1
