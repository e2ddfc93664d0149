#!/usr/bin/env bash
# Builds the sanitized tree build/sanitize: one clang build, under
# AddressSanitizer and UndefinedBehaviorSanitizer with the core instrumented
# for coverage, of the C++ unit tests, the module and the libFuzzer targets,
# all from the same objects. With target names, builds only those.
#
#   bash scripts/sanitized_build.sh [target...]
#
# BUILD_JOBS caps the build's jobs (default: one per processor), for a
# machine that others build on too.
#
# The module links clang's shared sanitizer runtime, which the interpreter
# must preload (scripts/test.sh shows how). Warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/sanitize
# A tree configured with another compiler (an older gcc build of the same
# name) cannot change its compiler in place.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
# -O1 and asserts on: -O2 builds longer and, under the sanitizers, runs the
# slowest fuzz seed no faster. Line tables are all that the sanitizers' stack
# traces need.
CC=clang CXX=clang++ cmake -S . -B "$build" -DNATIVE_BUILD_FUZZ=ON -DNATIVE_BUILD_TESTS=ON \
  -DNATIVE_BUILD_MODULE=ON -DNATIVE_WERROR=ON -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j "${BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}" "${targets[@]}"
