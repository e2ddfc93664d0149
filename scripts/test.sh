#!/usr/bin/env bash
# Runs every test: the C++ unit tests (plain and under AddressSanitizer and
# UndefinedBehaviorSanitizer), then the Python tests against the installed
# module.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
py=.venv/bin/python

# The module as users get it: pip builds it (with the unit tests beside it,
# in a build directory kept between runs). Both builds treat warnings as
# errors.
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" $py -m pip install -q --no-build-isolation \
  -C build-dir=build/wheel \
  -C cmake.define.NATIVE_BUILD_TESTS=ON \
  -C cmake.define.NATIVE_WERROR=ON .
(cd build/wheel && ctest --output-on-failure -j "$jobs")

# Memory faults in the core fail the run from the first day.
cmake -S . -B build/sanitize -DNATIVE_SANITIZE=ON -DNATIVE_BUILD_TESTS=ON -DNATIVE_WERROR=ON \
  -DNATIVE_BUILD_MODULE=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 >/dev/null
cmake --build build/sanitize -j "$jobs"
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")

$py -m pytest -q tests/python "$@"
