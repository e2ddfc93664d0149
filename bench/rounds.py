"""Runs a benchmark's measuring child in fresh processes, one per size and
round, the sizes alternating round by round, so that a busy moment of the
machine weighs on every size rather than on one."""

import argparse
import json
import os
import subprocess
import sys


def alternate(script, sizes, rounds, runs, extra_env=None):
    """The JSON each child printed, per size, in round order; `extra_env`
    is added to the children's environment."""
    env = dict(os.environ, **(extra_env or {}))
    results = {size: [] for size in sizes}
    for _ in range(rounds):
        for size in sizes:
            proc = subprocess.run(
                [sys.executable, script, "--count", str(size), "--runs", str(runs)],
                check=True, capture_output=True, text=True, env=env)
            results[size].append(json.loads(proc.stdout))
    return results


def arguments(default_runs):
    """The options every such benchmark takes; `count` is set in a child."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=default_runs, help="calls per process")
    parser.add_argument("--rounds", type=int, default=5, help="processes per size, alternating")
    parser.add_argument("--count", type=int, help="measure this size (the child's option)")
    return parser.parse_args()
