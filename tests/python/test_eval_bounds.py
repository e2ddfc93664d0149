"""The evaluation functions on inputs that a short argument multiplies, each
case in a fresh interpreter held to an address-space limit (RLIMIT_AS) and a
processor-time limit (RLIMIT_CPU) that only a hang meets: results of
gigabytes from a megabyte, argument values whose few objects stand for
billions, and a signal handler that raises while a long search runs.

Every result is held to 256 MiB (a list weighs its texts and 128 bytes for
each element), as a template's values are. Each child prints, per call, the
length of what it returned or what it raised.
"""
from sanitizers import slowdown
from support import INTERRUPTED_HELPER, run_child

MEMORY_LIMIT = 2 << 30  # bytes of address space for the whole child
CPU_LIMIT = 60 * slowdown()  # seconds; the child is killed past it
BOUND = 1 << 28

_PRELUDE = f"""\
import json, resource, signal
resource.setrlimit(resource.RLIMIT_CPU, ({CPU_LIMIT}, {CPU_LIMIT}))
import _native
ev, si = _native.evaluate_builtin, _native.evaluate_str_invoke

def report(fn, *args):
    try:
        result = fn(*args)
    except BaseException as e:  # anything, as long as the process lives
        print(json.dumps({{"exception": type(e).__name__, "message": str(e)}}))
        return
    if isinstance(result, dict):
        result = result["result"]
    print(json.dumps({{"length": len(result)}} if isinstance(result, (str, list)) else {{"result": result}}))
"""


def run(body):
    return run_child(body, _PRELUDE, memory_limit=MEMORY_LIMIT)


def too_large(what):
    return {"exception": "ValueError", "message": f"{what} is too large: over the limit of {BOUND} bytes"}


def builtin_too_large(label):
    message = f"builtin error: error: {label} result is too large: over the limit of {BOUND} bytes\n"
    return {"exception": "ValueError", "message": message}


def test_results_past_the_bound_are_refused():
    # The old calls took 2 to 4 GB and raised MemoryError under the limit,
    # or, for JSON, Base64 and the date format, returned 280 to 600 MB.
    outcomes = run(
        """
        mega, page = "a" * (1 << 20), "x" * 4096
        report(si, "str:index:replace", {"string": mega, "old": "", "new": page})
        report(si, "str:regexp:replace", {"string": mega, "old": ".", "new": "$0" * 2000})
        report(si, "str:regexp:replace", {"string": mega, "old": "(?P<all>.{1000})", "new": "${all}" * 2000})
        report(ev, "join", [page, [""] * 1_000_000])
        report(ev, "toJSON", "\\x01" * (50 << 20))
        report(ev, "toJSON", [["\\x01" * 4096] * 4] * 3000)
        report(ev, "toBase64", "a" * (200 << 20))
        report(ev, "dateFormat", "%Y" * (70 << 20))
        """
    )
    assert outcomes == [
        too_large("str:index:replace result"),
        too_large("str:regexp:replace result"),
        too_large("str:regexp:replace result"),
        builtin_too_large("fn::join"),
        builtin_too_large("fn::toJSON"),
        builtin_too_large("fn::toJSON"),
        builtin_too_large("fn::toBase64"),
        builtin_too_large("fn::dateFormat"),
    ]


def test_splits_into_millions_of_pieces_are_refused():
    # 50 million one-byte pieces weigh 129 bytes each. The old splits held
    # them all (some 5 GB with their Python strings) or raised MemoryError.
    outcomes = run(
        """
        text = "a" * (50 << 20)
        report(ev, "split", ["", text])
        report(ev, "split", ["b", "ab" * (25 << 20)])
        report(si, "str:regexp:split", {"string": text, "on": ""})
        report(si, "str:regexp:split", {"string": text, "on": "a*?"})
        # Two million pieces of three bytes and their 128: just within.
        report(ev, "split", [",", ",".join(["abc"] * 2_000_000)])
        report(si, "str:regexp:split", {"string": ",".join(["abc"] * 2_000_000), "on": ","})
        """
    )
    assert outcomes[:4] == [builtin_too_large("fn::split")] * 2 + [too_large("str:regexp:split result")] * 2
    assert outcomes[4:] == [{"length": 2_000_000}] * 2


def test_results_just_within_the_bound_are_made():
    # 65,535 characters, each after 4,095 bytes and 4,095 more at the end:
    # one byte below the bound; with one byte more in `new`, past it.
    outcomes = run(
        f"""
        text = "a" * 65535
        report(si, "str:index:replace", {{"string": text, "old": "", "new": "x" * 4095}})
        report(si, "str:index:replace", {{"string": text, "old": "", "new": "x" * 4096}})
        # 4,096 delimiters of 64 KiB between empty texts: the bound exactly.
        report(ev, "join", ["x" * 65536, [""] * 4097])
        report(ev, "join", ["x" * 65537, [""] * 4097])
        report(ev, "toBase64", "a" * ({BOUND} // 4 * 3))
        """
    )
    assert outcomes == [
        {"length": BOUND - 1},
        too_large("str:index:replace result"),
        {"length": BOUND},
        builtin_too_large("fn::join"),
        {"length": BOUND},
    ]


def test_argument_values_are_converted_within_the_bound():
    # A list holding one list twice, 24 times over, stands for 2^24 texts of
    # a kilobyte: 16 GB once converted. The old conversion copied them until
    # memory ran out. An argument of evaluate_str_invoke that the function
    # does not even read counts the same.
    outcomes = run(
        """
        shared = ["x" * 1000]
        for _ in range(24):
            shared = [shared, shared]
        keyed = {"k" * 1000: None}
        for _ in range(24):
            keyed = {"a": keyed, "b": keyed}
        report(ev, "stringLen", shared)
        report(ev, "toJSON", keyed)
        report(ev, "stringLen", "a" * ((1 << 28) + 1))
        report(ev, "max", [0] * ((1 << 21) + 1))
        report(si, "str:index:trimPrefix", {"string": "ab", "prefix": "a", "extra": shared})
        report(ev, "stringLen", "a" * (1 << 28))
        """
    )
    assert outcomes == [too_large("evaluate_builtin argument 'args'")] * 4 + [
        too_large("evaluate_str_invoke argument 'args'"), {"result": 1 << 28}]


def test_a_signal_handler_that_raises_ends_each_long_search():
    # An interval timer's handler raises KeyboardInterrupt the third time it
    # runs (support.INTERRUPTED_HELPER): a call that never asks for pending
    # signals returns. Each search below finds millions of matches (a second
    # or more for a pattern); the old ones never asked.
    outcomes = run_child(
        """
        text = "aaab" * (3 << 20)  # 3 million matches of "b"
        interrupted(si, "str:regexp:replace", {"string": text, "old": "b", "new": "$0c"})
        interrupted(si, "str:regexp:split", {"string": text, "on": "b"})
        interrupted(si, "str:index:replace", {"string": text * 4, "old": "b", "new": "cd"})
        """,
        _PRELUDE + INTERRUPTED_HELPER,
        memory_limit=MEMORY_LIMIT,
    )
    assert outcomes == [{"outcome": "interrupted"}] * 3
