#!/usr/bin/env bash
# Runs every test: the C++ unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, every fuzz target for a short time under both
# sanitizers, then the Python tests against the installed module and once
# more against the sanitized module. Two builds, each thing built once: the
# module as pip makes it for users (gcc), and the sanitized tree (clang),
# whose objects the unit tests, the sanitized module and the fuzz targets
# share.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test

jobs=$(nproc 2>/dev/null || echo 2)
py=.venv/bin/python

# The module as users get it, built as the main job builds it, with
# warnings as errors (as in the sanitized build).
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" $py -m pip install -q --no-build-isolation \
  -C build-dir=build/wheel \
  -C cmake.define.NATIVE_BUILD_TESTS=OFF \
  -C cmake.define.NATIVE_WERROR=ON .

# Memory faults and undefined behaviour in the core fail the run from the
# first day; leaks too.
bash scripts/sanitized_build.sh
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")

# Every fuzz target for 20 seconds, one per processor at a time; a finding
# fails the run.
bash scripts/fuzz.sh 20

# The Python tests share the processors: one pytest worker per processor.
$py -m pytest -q -n "$jobs" tests/python "$@"

# The Python tests once more against the sanitized module (not installed:
# the tests import it from its build directory). The interpreter is not
# built with the sanitizer, so its runtime is preloaded, with the C++
# library whose exceptions it intercepts; the interpreter's own allocations
# at exit are not leaks worth reporting. NATIVE_SANITIZED tells the tests
# which pass this is. A finding ends the worker process with a report on its
# standard error, which pytest then leaves alone (it captures only what Python
# writes) so that the report is seen.
NATIVE_MODULE_DIR="$PWD/build/sanitize" NATIVE_SANITIZED=1 \
  LD_PRELOAD="$(clang -print-file-name=libclang_rt.asan-x86_64.so) $(clang++ -print-file-name=libstdc++.so)" \
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  $py -m pytest -q -n "$jobs" --capture=sys tests/python "$@"
