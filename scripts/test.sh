#!/usr/bin/env bash
# Runs every test: the C++ unit tests (plain and under AddressSanitizer and
# UndefinedBehaviorSanitizer), every fuzz target for a short time under both
# sanitizers, then the Python tests against the installed module and once
# more against the module built with both sanitizers.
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

# Memory faults in the core fail the run from the first day. The sanitized
# build also makes a module of its own, which the last step tests.
cmake -S . -B build/sanitize -DNATIVE_SANITIZE=ON -DNATIVE_BUILD_TESTS=ON -DNATIVE_WERROR=ON \
  -DNATIVE_BUILD_MODULE=ON -DPython_EXECUTABLE="$PWD/$py" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 >/dev/null
cmake --build build/sanitize -j "$jobs"
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")

# Every fuzz target for 20 seconds, all at once; a finding fails the run.
FUZZ_BUILD_JOBS="$jobs" bash scripts/fuzz.sh 20

$py -m pytest -q tests/python "$@"

# The Python tests once more against the sanitized module (not installed:
# the tests import it from its build directory). The interpreter is not
# built with the sanitizer, so its runtime is preloaded, with the C++
# library whose exceptions it intercepts; the interpreter's own allocations
# at exit are not leaks worth reporting.
NATIVE_SANITIZED=1 NATIVE_MODULE_DIR="$PWD/build/sanitize" \
  LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)" \
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  $py -m pytest -q tests/python "$@"
