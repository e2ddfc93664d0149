import gc
import json
import os
import subprocess
import sys
import threading

import pytest

import _native
from support import run_child

PREFIX = "Not a Zemlor checkpoint: "
ACCESS = "gcp:bigquery/datasetAccess:DatasetAccess"


def checkpoint(resources, **extra):
    doc = {"version": 3, "checkpoint": {"stack": "o/p/s", "latest": {"resources": resources}}}
    doc.update(extra)
    return json.dumps(doc, indent=4).encode()


def deployment(resources):
    return json.dumps({"version": 3, "deployment": {"resources": resources}}).encode()


def res(name, rid=None, rtype="gcp:storage/bucket:Bucket", inputs=None, **more):
    r = {"urn": f"urn:zemlor:dev::p::{rtype}::{name}", "custom": True, "type": rtype}
    if rid is not None:
        r["id"] = rid
    if inputs is not None:
        r["inputs"] = inputs
    r.update(more)
    return r


RESOURCES = [
    res("stack", rtype="zemlor:zemlor:Stack"),
    res("a", "projects/p/buckets/a", outputs={"x": [1, 2, {"y": None}]}),
    res("b", "b"),
    res("reader", "ds/READER/ana", ACCESS, {"role": "READER", "dataset": "ds", "userByEmail": "ana@x.io"}),
]


# ---- shapes and entries --------------------------------------------------------


def test_entries_are_id_urn_pairs_in_document_order():
    out = _native.index_checkpoint(checkpoint(RESOURCES))
    assert list(out) == ["shape", "entries"]
    assert out["shape"] == "resources"
    assert out["entries"] == [
        ("projects/p/buckets/a", "urn:zemlor:dev::p::gcp:storage/bucket:Bucket::a"),
        ("b", "urn:zemlor:dev::p::gcp:storage/bucket:Bucket::b"),
        ("ds/READER/ana", f"urn:zemlor:dev::p::{ACCESS}::reader"),
    ]
    assert all(type(e) is tuple and len(e) == 2 for e in out["entries"])


TEXTS = [
    "plain",
    "projects/p/datasets/" + "d" * 70,  # across a 64-byte block
    "caf\u00e9",
    "\u65e5\u672c/\U0001f600",
    "tab\tquote\"slash/back\\",
    "del\x7f",
    "",
]


@pytest.mark.parametrize("ensure_ascii", [False, True], ids=["raw", "escaped"])
def test_ids_and_urns_in_every_form_of_text(ensure_ascii):
    # Raw UTF-8 and \u escapes of the same texts, ASCII or not, read back
    # exactly as the standard reader reads them.
    resources = [{"urn": "urn:" + t, "id": t + "/id"} for t in TEXTS]
    doc = json.dumps({"version": 3, "deployment": {"resources": resources}}, ensure_ascii=ensure_ascii).encode()
    want = [(r["id"], r["urn"]) for r in json.loads(doc)["deployment"]["resources"]]
    got = _native.index_checkpoint(doc)["entries"]
    assert got == want
    assert [(i.isascii(), u.isascii()) for i, u in got] == [(i.isascii(), u.isascii()) for i, u in want]


@pytest.mark.parametrize(
    "doc, shape",
    [
        (b'{"version": 3, "checkpoint": {}}', "empty"),
        (b'{"version": 3, "checkpoint": {"latest": null}}', "empty"),
        (b'{"version": 3, "checkpoint": {"latest": {}}}', "resources"),
        (b'{"version": 3, "deployment": {}}', "resources"),
        (b'{"version": 3, "deployment": {"resources": []}} \n', "resources"),
    ],
)
def test_never_deployed_is_distinct_from_managing_nothing(doc, shape):
    assert _native.index_checkpoint(doc) == {"shape": shape, "entries": []}


def test_deployment_exports_index_like_checkpoints():
    assert _native.index_checkpoint(deployment(RESOURCES)) == _native.index_checkpoint(checkpoint(RESOURCES))


def test_element_types_give_three_tuples():
    out = _native.index_checkpoint(checkpoint(RESOURCES), element_types={ACCESS: ["role", "userByEmail"]})
    assert [len(e) for e in out["entries"]] == [3, 3, 3]
    assert out["entries"][0][2] is None
    assert out["entries"][2][2] == {"role": "READER", "userByEmail": "ana@x.io"}
    # An empty map still asks for elements: every element is None.
    out = _native.index_checkpoint(checkpoint(RESOURCES), element_types={})
    assert [e[2] for e in out["entries"]] == [None, None, None]


def test_element_values_and_key_order():
    inputs = (
        b'{"b": {"z": 1, "a": [1.0, -2, 18446744073709551615, null, true]}, "a": "x",'
        b' "skip": {"deep": [[1e999]]}, "b": 2.5, "c": {"k": "v", "k": "w"}}'
    )
    doc = (
        b'{"version": 3, "deployment": {"resources": [{"urn": "u", "id": "i", "type": "T", "inputs": '
        + inputs
        + b"}]}}"
    )
    (entry,) = _native.index_checkpoint(doc, element_types={"T": ["b", "a", "c", "missing"]})["entries"]
    element = entry[2]
    # Pair order of the inputs; a repeated key keeps its first place and its later value.
    assert list(element) == ["b", "a", "c"]
    assert element["b"] == 2.5
    assert element["c"] == {"k": "w"}
    (entry,) = _native.index_checkpoint(doc, element_types={"T": ["b"]})["entries"]
    assert entry[2] == {"b": 2.5}

    doc1 = doc.replace(b'"b": 2.5, ', b"")
    nested = _native.index_checkpoint(doc1, element_types={"T": ["b"]})["entries"][0][2]["b"]
    assert list(nested) == ["a", "z"]  # objects inside values: ascending byte order
    assert nested["a"] == [1.0, -2, 18446744073709551615, None, True]
    assert type(nested["a"][0]) is float
    assert type(nested["a"][2]) is int


@pytest.mark.parametrize("ensure_ascii", [False, True], ids=["raw", "escaped"])
def test_element_string_values_and_keys_in_every_form_of_text(ensure_ascii):
    inputs = {t or "empty": t for t in TEXTS}
    resources = [{"urn": f"u{i}", "id": f"i{i}", "type": "T", "inputs": inputs} for i in range(3)]
    doc = json.dumps({"version": 3, "deployment": {"resources": resources}}, ensure_ascii=ensure_ascii).encode()
    entries = _native.index_checkpoint(doc, element_types={"T": list(inputs)})["entries"]
    assert [e[2] for e in entries] == [inputs] * 3
    assert [list(e[2]) for e in entries] == [list(inputs)] * 3


def test_entries_holding_an_element_dict_stay_visible_to_the_collector():
    # A dict can be handed containers later and close a cycle through its
    # tuple; a tuple of str and None cannot.
    out = _native.index_checkpoint(checkpoint(RESOURCES), element_types={ACCESS: ["role"]})
    assert [gc.is_tracked(e) for e in out["entries"]] == [False, False, True]
    assert not any(gc.is_tracked(e) for e in _native.index_checkpoint(checkpoint(RESOURCES))["entries"])


def test_element_absent_or_empty():
    rs = [
        res("null-inputs", "n", ACCESS, None),
        res("no-keys", "k", ACCESS, {"dataset": "d"}),
        res("other-type", "o", "x:y:Z", {"role": "R"}),
    ]
    rs[0]["inputs"] = None
    out = _native.index_checkpoint(deployment(rs), element_types={ACCESS: ["role"]})
    assert [e[2] for e in out["entries"]] == [None, {}, None]


def test_number_beyond_float_range_in_an_element_is_refused():
    doc = b'{"version": 3, "deployment": {"resources": [{"urn": "u", "id": "i", "type": "T", "inputs": {"n": 1e400}}]}}'
    assert _native.index_checkpoint(doc)["entries"] == [("i", "u")]
    with pytest.raises(ValueError) as e:
        _native.index_checkpoint(doc, element_types={"T": ["n"]})
    assert str(e.value) == PREFIX + "invalid JSON: number out of range at line 1 column 5"
    with pytest.raises(ValueError):
        _native.index_checkpoints([doc, doc], element_types={"T": ["n"]}, parallel=2)


# ---- refusals -----------------------------------------------------------------------

REFUSALS = [
    (b"", "invalid JSON: EOF while parsing a value at line 1 column 0"),
    (b"{}", "no `version` field"),
    (b'{"checkpoint": {}}', "no `version` field"),
    (b'{"version": null, "checkpoint": {}}', "no `version` field"),
    (b'{"Version": 3, "checkpoint": {}}', "no `version` field"),
    (b'{"version": 3}', "neither `checkpoint` nor `deployment` is present"),
    (b'{"version": 3, "checkpoint": null, "deployment": null}', "neither `checkpoint` nor `deployment` is present"),
    (b'{"version": 2, "deployment": {}}', "unsupported checkpoint version 2; expected 3"),
    (b'{"version": 4, "checkpoint": {}, "deployment": {}}', "unsupported checkpoint version 4; expected 3"),
    (
        b'{"version": 3.0, "deployment": {}}',
        "invalid JSON: invalid type: floating point `3.0`, expected u64 at line 1 column 15",
    ),
    (
        b'{"version": 2, "deployment": {"resources": [{"id": "x"}]}}',
        "invalid JSON: missing field `urn` at line 1 column 55",
    ),
    (b'{"version": 3, "checkpoint": {"latest": null}, "deployment": {}}', "both `checkpoint` and `deployment` are present"),
    (
        b'{"version": 3, "deployment": {"resources": null}}',
        "invalid JSON: invalid type: null, expected a sequence at line 1 column 47",
    ),
    (
        b'{"version": 3, "deployment": {"resources": [{"urn": null, "id": "i"}]}}',
        "invalid JSON: invalid type: null, expected a string at line 1 column 56",
    ),
    (b'{"version": 3, "deployment": {}} }', "invalid JSON: trailing characters at line 1 column 34"),
    (b'\xef\xbb\xbf{"version": 3, "deployment": {}}', "invalid JSON: expected value at line 1 column 1"),
    (
        b'{"version": 3, "deployment": {}, "notes": "caf\xe9"}',
        "invalid JSON: invalid unicode code point at line 1 column 48",
    ),
    (
        b'{"version": 3, "deployment": {"resources": [{"urn": "u", "id": "i", "inputs": "s", "type": "T"}]}}',
        "invalid JSON: invalid type: string \"s\", expected a JSON object of resource inputs at line 1 column 3",
    ),
]


@pytest.mark.parametrize("doc, message", REFUSALS)
def test_refusals(doc, message):
    elements = {"T": ["k"]} if b'"T"' in doc else None
    with pytest.raises(ValueError) as e:
        _native.index_checkpoint(doc, element_types=elements)
    assert str(e.value) == PREFIX + message
    # The same text, in its slot, from a batch.
    out = _native.index_checkpoints([doc, b'{"version": 3, "checkpoint": {}}'], element_types=elements, parallel=2)
    assert out == [{"error": PREFIX + message}, {"shape": "empty", "entries": []}]


def test_every_fault_of_the_document_wins_over_the_checks():
    # A wrong version and a syntax fault after it: the fault is reported.
    doc = b'{"version": 2, "deployment": {}, "x": [1,]}'
    with pytest.raises(ValueError, match="invalid JSON: trailing comma"):
        _native.index_checkpoint(doc)


# ---- targets -------------------------------------------------------------------------

TARGET_DOC = deployment(
    [res(n, rid) for n, rid in [("1", "d"), ("2", "a/b/d"), ("3", "d/e"), ("4", "projects/q/datasets/d"), ("5", "z")]]
)


@pytest.mark.parametrize(
    "targets, ids",
    [
        ([], []),
        (["d"], ["d", "a/b/d", "projects/q/datasets/d"]),
        (("projects/p/datasets/d",), ["d", "a/b/d", "projects/q/datasets/d"]),
        (["d/e", "z"], ["d/e", "z"]),
        (["nothing"], []),
        (None, ["d", "a/b/d", "d/e", "projects/q/datasets/d", "z"]),
    ],
)
def test_targets_match_in_full_or_by_leaf(targets, ids):
    out = _native.index_checkpoint(TARGET_DOC, targets)
    assert [e[0] for e in out["entries"]] == ids
    assert out["shape"] == "resources"


def test_empty_targets_keep_the_shape():
    assert _native.index_checkpoint(b'{"version": 3, "checkpoint": {}}', targets=[]) == {"shape": "empty", "entries": []}


# ---- batches -------------------------------------------------------------------------


def batch_docs():
    docs = []
    for i in range(7):
        docs.append(checkpoint([res(f"r{i}-{k}", f"id-{i}-{k}") for k in range(i * 5)]))
    docs.insert(1, b"{}")
    docs.append(b'{"version": 3, "checkpoint": {}}')
    return docs


@pytest.mark.parametrize("parallel", [0, 1, 3, 64])
def test_batch_keeps_input_order_with_per_slot_errors(parallel):
    docs = batch_docs()
    out = _native.index_checkpoints(docs, parallel=parallel)
    assert len(out) == len(docs)
    assert out[1] == {"error": PREFIX + "no `version` field"}
    for doc, got in zip(docs, out):
        if doc == b"{}":
            continue
        assert got == _native.index_checkpoint(doc)


def test_batch_with_targets_and_elements_applies_to_every_slot():
    docs = [checkpoint(RESOURCES), deployment(RESOURCES)]
    out = _native.index_checkpoints(docs, ["b", "ana"], 2, {ACCESS: ["role"]})
    expected = _native.index_checkpoint(docs[0], ["b", "ana"], {ACCESS: ["role"]})
    assert out == [expected, expected]
    assert expected["entries"][1][2] == {"role": "READER"}


def test_batch_edge_sizes():
    assert _native.index_checkpoints([]) == []
    assert _native.index_checkpoints((b"{}",), parallel=8) == [{"error": PREFIX + "no `version` field"}]
    assert _native.index_checkpoints([checkpoint(RESOURCES)], parallel=2**64 - 1)[0]["shape"] == "resources"


# A task's flag that it has begun to exit (PF_EXITING in the kernel's task
# flags, the ninth field of its stat line).
_EXITING = 0x4


def thread_count():
    """The threads of this process that have not begun to exit. A joined
    thread can still be listed for a moment after its join returns, already
    exiting: on a busy machine that moment is long enough to be seen."""
    count = 0
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/stat") as f:
                stat = f.read()
        except (FileNotFoundError, ProcessLookupError):  # gone since the listing
            continue
        flags = int(stat.rsplit(")", 1)[1].split()[6])
        count += not flags & _EXITING
    return count


def threads_added_during(call):
    """The call's result, the most threads the process held beyond those it
    had before, the sampling thread included, and how many samples were
    taken while the call ran: a sampler runs then only while the call has
    the interpreter lock released. The sampler has taken its first sample
    before the call starts, so it always counts itself, however late a busy
    machine lets it run."""
    before = thread_count()
    peak = [before]
    during = [0]
    sampled = threading.Event()
    calling = threading.Event()
    done = threading.Event()

    def poll():
        try:
            while not done.is_set():
                inside = calling.is_set()
                peak[0] = max(peak[0], thread_count())
                during[0] += inside
                sampled.set()
        finally:
            sampled.set()  # a sampler that failed must not keep the call waiting

    poller = threading.Thread(target=poll)
    poller.start()
    try:
        sampled.wait()
        calling.set()
        out = call()
    finally:
        done.set()
        poller.join()
    return out, peak[0] - before, during[0]


needs_proc = pytest.mark.skipif(not os.path.exists("/proc/self/task"), reason="needs /proc")


@needs_proc
def test_huge_parallel_is_held_near_the_processor_count_with_the_same_results():
    # Enough documents, each long enough to read, that a pool sized by
    # `parallel` alone would run a few hundred threads at once; a poller
    # samples the count while the batch runs with the interpreter lock
    # released. No target matches, so the results stay small.
    doc = deployment([{"urn": f"u{i}", "id": f"i{i}"} for i in range(1000)])
    docs = [doc] * 3000
    out, added, _ = threads_added_during(
        lambda: _native.index_checkpoints(docs, targets=["absent"], parallel=2**64 - 1))
    assert out == _native.index_checkpoints(docs, targets=["absent"], parallel=1)
    assert out[0] == {"shape": "resources", "entries": []}
    assert added <= 8 * os.sysconf("SC_NPROCESSORS_ONLN") + 1


@needs_proc
@pytest.mark.parametrize("targets", [None, ["absent"]])
def test_one_large_document_is_read_on_the_calling_thread_with_the_lock_released(targets):
    # Large enough to take a while to read; only the sampler is added.
    doc = deployment([{"urn": f"urn:{i}", "id": f"projects/p/things/{i}", "inputs": {"n": i}}
                      for i in range(200_000)])
    # A busy machine may keep the sampler from a processor for a whole call:
    # the call is made again until a sample falls inside one.
    for _ in range(20):
        out, added, samples = threads_added_during(lambda: _native.index_checkpoint(doc, targets=targets))
        assert len(out["entries"]) == (200_000 if targets is None else 0)
        assert added == 1
        if samples:
            break
    assert samples > 0


def test_batch_holds_its_documents_while_another_thread_drops_them():
    big = checkpoint([res(f"r{k}", f"id{k}", outputs={"pad": "x" * 200}) for k in range(20000)])
    docs = [bytes(bytearray(big)) for _ in range(4)]
    del big
    go = threading.Event()

    def drop():
        go.wait()
        docs.clear()  # the list held the only references

    t = threading.Thread(target=drop)
    t.start()
    go.set()
    out = _native.index_checkpoints(docs, parallel=4)
    t.join()
    assert out == [] or [len(o["entries"]) for o in out] == [20000] * 4


# ---- arguments -----------------------------------------------------------------------


class Bytes(bytes):
    pass


class Index:
    def __index__(self):
        return 2


def test_bytes_subclasses_and_index_objects_are_accepted():
    doc = checkpoint(RESOURCES)
    assert _native.index_checkpoint(Bytes(doc)) == _native.index_checkpoint(doc)
    assert _native.index_checkpoints([Bytes(doc)], parallel=Index())[0] == _native.index_checkpoint(doc)
    assert _native.index_checkpoint(data=doc, targets=["b"], element_types=None)["entries"][0][0] == "b"


@pytest.mark.parametrize(
    "call, param",
    [
        (lambda: _native.index_checkpoint("{}"), "data"),
        (lambda: _native.index_checkpoint(bytearray(b"{}")), "data"),
        (lambda: _native.index_checkpoint(b"{}", "d"), "targets"),
        (lambda: _native.index_checkpoint(b"{}", [1]), "targets"),
        (lambda: _native.index_checkpoint(b"{}", 5), "targets"),
        (lambda: _native.index_checkpoint(b"{}", element_types=[]), "element_types"),
        (lambda: _native.index_checkpoint(b"{}", element_types={"T": "role"}), "element_types"),
        (lambda: _native.index_checkpoint(b"{}", element_types={1: ["role"]}), "element_types"),
        (lambda: _native.index_checkpoint(b"{}", element_types={"T": [None]}), "element_types"),
        (lambda: _native.index_checkpoints("docs"), "docs"),
        (lambda: _native.index_checkpoints(b"{}"), "docs"),
        (lambda: _native.index_checkpoints([b"{}", "{}"]), "docs"),
        (lambda: _native.index_checkpoints(5), "docs"),
        (lambda: _native.index_checkpoints([], "t"), "targets"),
        (lambda: _native.index_checkpoints([], parallel=1.5), "parallel"),
        (lambda: _native.index_checkpoints([], parallel="2"), "parallel"),
        (lambda: _native.index_checkpoints([], element_types={"T": "k"}), "element_types"),
    ],
)
def test_argument_type_errors_name_the_argument(call, param):
    with pytest.raises(TypeError) as e:
        call()
    assert e.value.__notes__ == [f"while processing '{param}'"]


def test_str_is_not_taken_as_a_sequence():
    with pytest.raises(TypeError, match="'str' cannot be taken as a sequence"):
        _native.index_checkpoints("abc")
    with pytest.raises(TypeError, match="'str' cannot be taken as a sequence"):
        _native.index_checkpoint(b"{}", targets="abc")


@pytest.mark.parametrize("parallel", [-1, -(2**70), 2**64])
def test_parallel_out_of_range_is_an_overflow_before_any_document_is_read(parallel):
    with pytest.raises(OverflowError) as e:
        _native.index_checkpoints([b"not json"], parallel=parallel)
    assert e.value.__notes__ == ["while processing 'parallel'"]
    with pytest.raises(OverflowError):
        _native.index_checkpoints([], parallel=parallel)


def test_first_failing_argument_wins():
    with pytest.raises(TypeError) as e:
        _native.index_checkpoints("x", targets=5, parallel=-1)
    assert e.value.__notes__ == ["while processing 'docs'"]
    with pytest.raises(OverflowError):
        _native.index_checkpoints([], targets=["a"], parallel=-1, element_types=5)


def test_argument_matching():
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'data'"):
        _native.index_checkpoint()
    with pytest.raises(TypeError, match="unexpected keyword argument 'target'"):
        _native.index_checkpoint(b"{}", target=[])
    with pytest.raises(TypeError, match="takes from 1 to 4 positional arguments but 5 were given"):
        _native.index_checkpoints([], None, 0, None, 1)
    assert _native.index_checkpoint.__text_signature__ == "(data, targets=None, element_types=None)"
    assert _native.index_checkpoints.__text_signature__ == "(docs, targets=None, parallel=0, element_types=None)"


# ---- large documents: read on a thread of their own while the result is built ----------


def large_checkpoint(count=12_000, **extra):
    # Over a mebibyte, with escaped ids and non-ASCII urns among plain ones.
    resources = [
        res(f"r{k}-é" if k % 5 == 0 else f"r{k}", f"projects/p/x/{k}" if k % 4 else f"q\"{k}", outputs={"pad": "x" * 40})
        for k in range(count)
    ]
    doc = checkpoint(resources, **extra)
    assert len(doc) > 1 << 20
    return doc


def test_large_document_gives_what_a_small_one_would():
    doc = large_checkpoint()
    got = _native.index_checkpoint(doc)
    # Asking for elements takes the one-thread path; the pairs must agree.
    one_thread = _native.index_checkpoint(doc, element_types={})
    assert got["shape"] == "resources"
    assert got["entries"] == [e[:2] for e in one_thread["entries"]]
    assert len(got["entries"]) == 12_000
    assert got["entries"][4][0] == 'q"4'
    assert got["entries"][5] == ("projects/p/x/5", "urn:zemlor:dev::p::gcp:storage/bucket:Bucket::r5-é")
    assert _native.index_checkpoint(doc, targets=["x/11999"])["entries"] == [got["entries"][-1]]


@pytest.mark.parametrize(
    "mutate, message",
    [
        (lambda d: d[:-2], "invalid JSON: EOF while parsing an object at line"),
        (lambda d: d.replace(b'"version": 3', b'"version": 4'), "unsupported checkpoint version 4; expected 3"),
        (lambda d: d[:-1] + b', "deployment": null, "version": 3}', "invalid JSON: duplicate field `version`"),
    ],
    ids=["truncated", "version", "fault-after-resources"],
)
def test_large_document_refusals_match_the_one_thread_path(mutate, message):
    doc = mutate(large_checkpoint())
    with pytest.raises(ValueError) as streamed:
        _native.index_checkpoint(doc)
    with pytest.raises(ValueError) as one_thread:
        _native.index_checkpoint(doc, element_types={})
    assert str(streamed.value) == str(one_thread.value)
    assert str(streamed.value).startswith(PREFIX + message)


def test_large_document_from_many_threads_at_once():
    doc = large_checkpoint(6000)
    expected = _native.index_checkpoint(doc)
    results = []
    barrier = threading.Barrier(8)

    def worker():
        barrier.wait()
        results.append([_native.index_checkpoint(doc) for _ in range(3)])

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [[expected] * 3] * 8


@pytest.mark.parametrize("parallel", [2, 3, 8])
def test_pooled_batch_of_large_documents_matches_each_document_alone(parallel):
    # Large enough that each hands its entries over in many batches while
    # the others are still read; refused documents are read past entries
    # already handed over (the truncated one) or judged after the read.
    good = large_checkpoint(6000)
    docs = [
        good,
        good[:-2],
        large_checkpoint(3000, extra="x"),
        good.replace(b'"version": 3', b'"version": 4'),
        deployment([res(f"s{k}", f"s{k}") for k in range(7)]),
        good,
    ]
    out = _native.index_checkpoints(docs, parallel=parallel)
    assert len(out) == len(docs)
    for doc, got in zip(docs, out):
        try:
            want = _native.index_checkpoint(doc, element_types={})  # the one-thread path
        except ValueError as e:
            assert got == {"error": str(e)}
        else:
            assert got == {"shape": want["shape"], "entries": [e[:2] for e in want["entries"]]}
    assert [len(o.get("entries", ())) for o in out] == [6000, 0, 3000, 0, 7, 6000]


def test_pooled_batch_fails_with_the_first_unbuildable_document_in_input_order():
    # Two documents whose elements cannot be built, the later one small and
    # so read first: the call fails with the earlier one's error, every time.
    def doc(number, count):
        bad = {"urn": "u", "id": "i", "type": "T", "inputs": {"n": 0}}
        rs = [res(f"r{k}", f"i{k}", outputs={"pad": "x" * 40}) for k in range(count)] + [bad]
        return deployment(rs).replace(b'"n": 0', b'"n": ' + number)

    first, second = doc(b"1e400", 20000), doc(b"-1e4000", 1)
    with pytest.raises(ValueError) as alone:
        _native.index_checkpoint(first, element_types={"T": ["n"]})
    with pytest.raises(ValueError) as later:
        _native.index_checkpoint(second, element_types={"T": ["n"]})
    assert str(alone.value) != str(later.value)
    for _ in range(5):
        with pytest.raises(ValueError) as e:
            _native.index_checkpoints([checkpoint(RESOURCES), first, second], element_types={"T": ["n"]}, parallel=3)
        assert str(e.value) == str(alone.value)


@needs_proc
def test_no_reader_thread_outlives_the_call():
    docs = [large_checkpoint(3000)] * 6
    before = thread_count()
    for parallel in (2, 6):
        _native.index_checkpoints(docs, parallel=parallel)
        assert thread_count() == before
    _native.index_checkpoint(docs[0])
    assert thread_count() == before


# ---- threads and hostile input -------------------------------------------------------


def test_many_python_threads_at_once_get_identical_results():
    doc = checkpoint([res(f"r{k}", f"projects/p/x/{k}", ACCESS, {"role": k, "userByEmail": "e"}) for k in range(3000)])
    expected = _native.index_checkpoint(doc, ["1", "2999"], {ACCESS: ["role"]})
    batch_expected = _native.index_checkpoints([doc] * 3, parallel=3)
    results = []
    barrier = threading.Barrier(8)

    def worker():
        barrier.wait()
        mine = []
        for _ in range(5):
            mine.append(_native.index_checkpoint(doc, ["1", "2999"], {ACCESS: ["role"]}))
            mine.append(_native.index_checkpoints([doc] * 3, parallel=3))
        results.append(mine)

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 8
    for mine in results:
        assert mine[0::2] == [expected] * 5
        assert mine[1::2] == [batch_expected] * 5
    assert [e[0] for e in expected["entries"]] == ["projects/p/x/1", "projects/p/x/2999"]


HOSTILE = r"""
import sys
sys.path.insert(0, sys.argv[1]) if sys.argv[1] else None
import _native
nest = b"[" * 1_000_000 + b"]" * 1_000_000
doc = b'{"version": 3, "deployment": {"resources": [{"urn": "u", "id": "i", "outputs": ' + nest + b'}]}}'
for call in (lambda: _native.index_checkpoint(doc),
             lambda: _native.index_checkpoints([doc, doc], parallel=2),
             lambda: _native.index_checkpoint(doc.replace(b'"outputs"', b'"type": "T", "inputs"'), element_types={"T": ["k"]})):
    try:
        out = call()
    except ValueError as e:
        print("ValueError:", e)
    else:
        print(out)
"""


def test_deep_nesting_in_a_skipped_value_is_an_error_not_a_crash():
    proc = subprocess.run(
        [sys.executable, "-c", HOSTILE, os.environ.get("NATIVE_MODULE_DIR", "")],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    message = PREFIX + "invalid JSON: recursion limit exceeded at line 1 column 203"
    assert lines[0] == "ValueError: " + message
    assert lines[1] == str([{"error": message}, {"error": message}])
    assert lines[2].startswith("ValueError: " + PREFIX + "invalid JSON: recursion limit exceeded")


def test_a_signal_ends_the_indexing_of_one_document_or_a_batch():
    # The batch would index its document 100,000 times, hours of work (no
    # target matches, so it would take no memory): the signal ends it, on
    # the calling thread and on a pool. The one document ends the same way,
    # while it is read or while its result is built.
    outcomes = run_child(
        """
        import signal
        signal.signal(signal.SIGALRM, signal.default_int_handler)
        resources = b",".join(b'{"urn":"urn:zemlor:dev::p::T::r%d","id":"id-%d"}' % (i, i)
                              for i in range(2_000_000))
        doc = b'{"version":3,"deployment":{"resources":[' + resources + b']}}'
        del resources
        calls = [lambda: _native.index_checkpoints([doc] * 100_000, targets=["none"], parallel=1),
                 lambda: _native.index_checkpoints([doc] * 100_000, targets=["none"], parallel=4),
                 lambda: _native.index_checkpoint(doc)]
        for call in calls:
            result = None
            try:
                signal.setitimer(signal.ITIMER_REAL, 0.05)
                result = call()
                while True:  # the call ended first: each pass asks for the signal
                    pass
            except KeyboardInterrupt:
                print(json.dumps({"interrupted": True, "returned": result is not None}))
        """)
    assert outcomes == [{"interrupted": True, "returned": False}] * 3, outcomes
