#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ in the sanitized tree (clang,
# AddressSanitizer and UndefinedBehaviorSanitizer: scripts/sanitized_build.sh)
# and runs them for a fixed time each, at most FUZZ_PARALLEL at once (default:
# one per processor, so that no target is starved into libFuzzer's per-input
# timeout). FUZZ_BUILD_JOBS caps the jobs of the build before the runs.
#
#   bash scripts/fuzz.sh [seconds] [target...]     (default: 20 s, every target)
#
# A target starts from its seed corpus (fuzz/corpus/<target>, never written)
# and the inputs earlier runs kept (build/fuzz/corpus/<target>). A crash, a
# leak, an input that runs over 60 s or a run past 2 GiB fails the run; the
# input is left in build/fuzz/findings/<target>/ and the log in
# build/fuzz/logs/<target>.log (FUZZ_OUT names another place for the
# corpus, findings and logs). Each target's executions are printed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
all=()
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  all+=("${name%_fuzz}")
done
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")
parallel=${FUZZ_PARALLEL:-$(nproc 2>/dev/null || echo 2)}

build=build/sanitize
out=${FUZZ_OUT:-build/fuzz}
bash scripts/setup.sh --test
BUILD_JOBS=${FUZZ_BUILD_JOBS:-} bash scripts/sanitized_build.sh "${targets[@]/%/_fuzz}"

# The per-input limit catches a hang, not a slow input: libFuzzer measures
# it on the wall clock, and a seed of template_engine takes some 6 s of processor
# under the sanitizers, four times that where each processor is shared by
# four busy processes.
input_timeout=60

# Runs one target; its status is libFuzzer's (0 when nothing was found).
run_target() {
  local t=$1
  local work=$out/corpus/$t findings=$out/findings/$t log=$out/logs/$t.log
  mkdir -p "$work" "$findings" "$out/logs"
  local dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=("-dict=fuzz/dict/$t.dict")
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/${t}_fuzz" -max_total_time="$seconds" -timeout="$input_timeout" -rss_limit_mb=2048 \
    -print_final_stats=1 "${dict[@]}" -artifact_prefix="$findings/" \
    "$work" "fuzz/corpus/$t" >"$log" 2>&1
}

declare -A pids=()
failed=()
# Waits for one run to end and reports it.
wait_one() {
  local done_pid status name runs
  wait -n -p done_pid && status=0 || status=$?
  for name in "${!pids[@]}"; do
    [ "${pids[$name]}" = "$done_pid" ] || continue
    unset "pids[$name]"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$name.log")
    if [ "$status" = 0 ]; then
      echo "fuzz: $name: ${runs:-?} executions, nothing found"
    else
      echo "fuzz: $name: FAILED (status $status) after ${runs:-?} executions; log $out/logs/$name.log" >&2
      grep -E "^(==[0-9]+==ERROR|SUMMARY|fuzz:|artifact_prefix)" "$out/logs/$name.log" | head -20 >&2 || true
      failed+=("$name")
    fi
  done
}

for t in "${targets[@]}"; do
  while ((${#pids[@]} >= parallel)); do wait_one; done
  run_target "$t" &
  pids[$t]=$!
done
while ((${#pids[@]})); do wait_one; done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
