#!/usr/bin/env bash
# The main job: builds and installs the module (without the unit tests), then
# runs it on the bundled example project.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
CMAKE_BUILD_PARALLEL_LEVEL="$(nproc 2>/dev/null || echo 2)" .venv/bin/python -m pip install -q \
  --no-build-isolation -C build-dir=build/wheel -C cmake.define.NATIVE_BUILD_TESTS=OFF .
.venv/bin/python examples/summarize.py examples/project
.venv/bin/python examples/plan.py examples/project
.venv/bin/python examples/graph.py examples/project
.venv/bin/python examples/lineage.py examples/project
.venv/bin/python examples/check.py examples/project
