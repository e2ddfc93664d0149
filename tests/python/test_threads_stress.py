"""Eight Python threads calling the module at once, each a fixed number of
times: the functions that release the interpreter lock (the two renderers,
the two checkpoint indexers) mixed with those that hold it. Every result,
and every error, must equal what the same call gave on one thread.
"""
import json
import random
import threading

import pytest

import _native

THREADS = 8
CALLS_PER_THREAD = 500

RENDERED = """\
name: shop
resources:
{% for i in range(40) %}
  bucket{{ i }}:
    type: gcp:storage:Bucket
    properties:
      location: {{ config.region | upper }}
      labels: {{ {'stack': zemlor_stack, 'n': i} | to_json }}
      note: {{ readFile('note.txt') | trim }}
{% endfor %}
  job:
    type: gcp:bigquery:Job
    properties:
      query: |
        SELECT {{ '{{' }} not rendered {{ '}}' }} FROM `p.d.t`
"""

PROVIDER_TEMPLATED = """\
runtime:
  options:
    providerTemplatedPackages: [kubernetes]
resources:
  cm:
    type: kubernetes:core/v1:ConfigMap
    properties:
      data:
        body: |
          {{ .Values.kept }} {% if %}
  other:
    type: gcp:storage:Bucket
    properties:
      name: {{ zemlor_stack }}-{{ 6 * 7 }}
"""

PLAN_PROJECT = """\
name: planned
config:
  region: {default: europe-west1}
variables:
  loc: ${region}
resources:
  ds:
    type: gcp:bigquery:Dataset
    properties: {location: "${loc}"}
  tb:
    type: gcp:bigquery:Table
    properties: {datasetId: "${ds.datasetId}"}
outputs:
  table: ${tb.id}
"""


def checkpoint(count):
    resources = [{"urn": f"urn:zemlor:dev::shop::gcp:bigquery/dataset:Dataset::d{i}",
                  "id": f"projects/demo/datasets/d{i}", "type": "gcp:bigquery/dataset:Dataset",
                  "inputs": {"datasetId": f"d{i}", "location": "EU"}}
                 for i in range(count)]
    return json.dumps({"version": 3, "checkpoint": {"latest": {"resources": resources}}}).encode()


@pytest.fixture
def calls(tmp_path):
    """Named calls, each a function of no arguments."""
    (tmp_path / "note.txt").write_text("  read from the project  \n", encoding="utf-8")
    planned = tmp_path / "planned"
    planned.mkdir()
    (planned / "Zemlor.yaml").write_text(PLAN_PROJECT, encoding="utf-8")
    context = {"project_dir": str(tmp_path), "stack_name": "dev", "config.region": "eu"}
    docs = [checkpoint(n) for n in (0, 3, 200, 1000)]
    element_types = {"gcp:bigquery/dataset:Dataset": ["datasetId"]}
    return {
        # These release the interpreter lock.
        "render": lambda: _native.preprocess_jinja(RENDERED, "Zemlor.yaml", context),
        "render provider-templated": lambda: _native.preprocess_jinja(PROVIDER_TEMPLATED, "Zemlor.yaml", context),
        "render diag": lambda: _native.preprocess_jinja_diag(RENDERED, "Zemlor.yaml", context),
        "render failure": lambda: _native.preprocess_jinja_diag("a: {{ missing.key }}\n", "Zemlor.yaml", {}),
        "index": lambda: _native.index_checkpoint(docs[3], element_types=element_types),
        "index filtered": lambda: _native.index_checkpoint(docs[2], targets=["d7", "d150"]),
        "index refused": lambda: _native.index_checkpoint(b'{"version": 3, "checkpoint": {"latest": [}}'),
        "index batch": lambda: _native.index_checkpoints(docs, parallel=3, element_types=element_types),
        # These hold it.
        "parse": lambda: _native.parse_template(PLAN_PROJECT),
        "validate": lambda: _native.validate_jinja("{% for x in %}", "Zemlor.yaml"),
        "strip": lambda: _native.strip_jinja_blocks(RENDERED),
        "builtin": lambda: _native.evaluate_builtin("join", [",", ["a", "b", "c"]]),
        "str invoke": lambda: _native.evaluate_str_invoke("str:regexp:split", {"string": "a1b22c", "on": "[0-9]+"}),
        "plan": lambda: _native.create_execution_plan(str(planned), {"stack_name": "dev"}),
        "graph": lambda: _native.export_dependency_graph(str(planned), "dev", "acme"),
    }


def outcome(call):
    """The result of a call, or the type and text of what it raised."""
    try:
        return ("result", call())
    except Exception as e:
        return ("raised", type(e).__name__, str(e))


def test_results_under_threads_equal_the_single_thread_results(calls):
    expected = {name: outcome(call) for name, call in calls.items()}
    assert expected["render failure"][0] == "result" and "diagnostic" in expected["render failure"][1]
    assert expected["index refused"][0] == expected["validate"][0] == "raised"

    names = sorted(calls)
    mismatches = []
    failures = []
    start = threading.Barrier(THREADS)

    def worker(seed):
        order = random.Random(seed).choices(names, k=CALLS_PER_THREAD)
        try:
            start.wait()
            for name in order:
                got = outcome(calls[name])
                if got != expected[name]:
                    mismatches.append((seed, name, got))
        except BaseException as e:  # a thread that dies must fail the test
            failures.append((seed, repr(e)))

    threads = [threading.Thread(target=worker, args=(seed,)) for seed in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    assert mismatches == []
