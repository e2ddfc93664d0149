import pytest

import _native

si = _native.evaluate_str_invoke


@pytest.mark.parametrize("token", ["str:replace", "str:index:replace", "str:index/replace:replace"])
def test_every_token_spelling_reaches_the_function(token):
    assert si(token, {"string": "a-b", "old": "-", "new": "+"}) == {"result": "a+b"}


def test_regexp_tokens_and_results():
    assert si("str:regexp/replace:replace", {"string": "a-b", "old": ".", "new": "+"}) == {"result": "+++"}
    assert si("str:regexp:match", {"string": "abc", "pattern": "b"}) == {"matches": True}
    assert si("str:regexp/match:match", {"string": "abc", "pattern": "^b"}) == {"matches": False}
    assert si("str:regexp:Match", {"string": "abc", "pattern": "b"}) is None
    assert si("str:regexp:split", {"string": "a1b22c", "on": "[0-9]+"}) == {"result": ["a", "b", "c"]}
    assert si("str:regexp:replace", {"string": "John Smith", "old": r"(\w+)\s(\w+)", "new": "$2 $1"}) == {
        "result": "Smith John"
    }
    assert si("str:regexp:replace", {"string": "ab", "old": "[ab]", "new": "$$1"}) == {"result": "$1$1"}
    assert si("str:regexp:replace", {"string": "2024-05", "old": r"(?<y>\d+)-(?P<m>\d+)", "new": "${m}/$y"}) == {
        "result": "05/2024"
    }
    # Empty matches move on by whole characters.
    assert si("str:regexp:replace", {"string": "\u00e9\u20ac", "old": "x*", "new": "-"}) == {
        "result": "-\u00e9-\u20ac-"
    }
    assert si("str:index:trimPrefix", {"string": "prefix-name", "prefix": "prefix-"}) == {"result": "name"}
    assert si("str:index:trimSuffix", {"string": "aab", "suffix": "b"}) == {"result": "aa"}
    assert si("str:index:replace", {"string": "ab", "old": "", "new": "-"}) == {"result": "-a-b-"}


def test_exponential_backtracking_pattern_answers():
    # Catastrophic for a backtracking engine; linear time here.
    assert si("str:regexp:match", {"string": "a" * 30, "pattern": "(a*)*b"}) == {"matches": False}
    assert si("str:regexp:replace", {"string": "a" * 30, "old": "(a*)*b", "new": "x"}) == {"result": "a" * 30}


@pytest.mark.parametrize(
    "count, expected",
    [
        (None, ["a", "b", "c"]),
        (2, ["a", "b,c"]),
        (2.0, ["a", "b,c"]),
        (1, ["a,b,c"]),
        (2**70, ["a", "b", "c"]),  # does not convert: left out, so no limit
        (0, None),
        (-1, None),
        (1.5, None),
        ("2", None),
        (True, None),
        (float("nan"), None),
    ],
)
def test_split_count(count, expected):
    result = si("str:regexp:split", {"string": "a,b,c", "on": ",", "count": count})
    assert result == (None if expected is None else {"result": expected})


def test_arguments_that_do_not_convert_are_left_out():
    class Broken:
        def __str__(self):
            raise ValueError("no text")

    looped = []
    looped.append(looped)
    base = {"string": "a-b", "old": "-", "new": "+"}
    noisy = {1: "x", "extra": 2**64, "loop": looped, "broken": Broken(), **base}
    assert si("str:index:replace", noisy) == {"result": "a+b"}
    assert si("str:index:replace", {**base, "string": Broken()}) is None
    assert si("str:index:replace", {**base, "string": 2**64}) is None
    assert si("str:index:replace", {**base, "string": 5}) is None
    assert si("str:index:replace", {"old": "-", "new": "+"}) is None
    assert si("str:index:replace", {**base, "\ud800": "x"}) == {"result": "a+b"}


def test_not_handled_is_none():
    assert si("str:regexp:match", {"string": "a", "pattern": "("}) is None
    assert si("str:regexp:match", {"string": "ab", "pattern": "(?<=a)b"}) is None
    assert si("str:unknown", {"string": "a"}) is None
    assert si("other:index:replace", {"string": "a-b", "old": "-", "new": "+"}) is None


def test_args_must_be_a_dict():
    for args in (["string", "a"], None, "x"):
        with pytest.raises(ValueError) as info:
            si("str:replace", args)
        assert str(info.value) == "evaluate_str_invoke expects a dict of arguments"

    class D(dict):
        pass

    assert si("str:replace", D(string="a-b", old="-", new="+")) == {"result": "a+b"}
    with pytest.raises(TypeError) as info:
        si(b"str:replace", {})
    assert "while processing 'token'" in info.value.__notes__


def test_a_dict_changed_while_walked_ends_the_call():
    args = {"string": "a-b", "old": "-", "new": "+"}

    class Grower:
        def __str__(self):
            args["more"] = 1
            return "g"

    args["x"] = Grower()
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        si("str:replace", args)


def test_a_dict_whose_keys_are_replaced_at_the_same_size_ends_the_call(dict_mutated_by_str, keys_replacements):
    for mutate in keys_replacements:
        with pytest.raises(RuntimeError, match="dictionary keys changed during iteration"):
            si("str:replace", dict_mutated_by_str(mutate))


def test_result_past_the_bound_is_value_error():
    args = {"string": "a" * 2**20, "old": "", "new": "x" * 2**24}  # 2^44 bytes
    with pytest.raises(ValueError, match="^str:index:replace result is too large: over the limit of 268435456 bytes$"):
        si("str:index:replace", args)
    with pytest.raises(ValueError, match="^str:regexp:replace result is too large: over the limit of 268435456 bytes$"):
        si("str:regexp/replace:replace", {**args, "old": "x*"})
