#!/usr/bin/env bash
# Runs every fuzz target for a bounded time and fails on any finding.
#   tests/fuzz/run_fuzzers.sh BUILD_DIR SECONDS_PER_TARGET [OUT_DIR] [JOBS]
# BUILD_DIR is the fuzz preset's build (cmake --workflow --preset fuzz).
# New inputs go to OUT_DIR/corpus/<target> (the repository's seed corpus is
# only read); a crashing input is kept as OUT_DIR/<target>-crash-* and the
# log as OUT_DIR/<target>.log. JOBS > 1 runs that many fuzzing processes per
# target at once, for long runs.
set -euo pipefail
build=$(realpath "$1")
seconds=$2
here=$(dirname "$(realpath "$0")")
out=$(realpath -m "${3:-$here/../../fuzz-out}")
jobs=${4:-1}
cd "$here"
targets=(scan root_path clean_name json_name)

mkdir -p "$out"
status=0
for target in "${targets[@]}"; do
  binary="$build/tests/fuzz/fuzz_$target"
  mkdir -p "$out/corpus/$target"
  log="$out/$target.log"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
           -max_len=4096 -print_final_stats=1
           -artifact_prefix="$out/$target-")
  if [ "$jobs" -gt 1 ]; then
    options+=(-fork="$jobs")
  fi
  if "$binary" "${options[@]}" "$out/corpus/$target" "corpus/$target" \
      >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
  fi
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" |
         grep -Eo '[0-9]+$' | tail -1 || true)
  if [ -z "$runs" ]; then
    runs=$(grep -Eo '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
  fi
  echo "fuzz_$target: $result, ${runs:-?} executions in ${seconds} s"
  if [ "$result" = FAILED ]; then
    tail -n 40 "$log" >&2
  fi
done
exit "$status"
