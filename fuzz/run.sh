#!/usr/bin/env bash
# Runs every fuzz target side by side for SECONDS seconds (default 60), each on a fresh
# copy of its seed corpus in fuzz/corpus/<target>/, and fails if any of them crashes,
# leaks, times out or trips a sanitizer. The inputs that did are kept under
# BUILD_DIR/artifacts/<target>/ for replaying: BUILD_DIR/fuzz/fuzz_<target> <file>.
#   fuzz/run.sh [SECONDS] [BUILD_DIR]     (BUILD_DIR defaults to build/fuzz)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:-60}
build=${2:-build/fuzz}
targets=(duration command_line quote path redaction url config_reader)

work=$(mktemp -d "${TMPDIR:-/tmp}/fernhollow-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT

pids=()
for target in "${targets[@]}"; do
  binary="$PWD/$build/fuzz/fuzz_$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz: $binary is missing; build the fuzz preset first" >&2
    exit 1
  fi
  dir="$work/$target"
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/tmp"
  cp fuzz/corpus/"$target"/* "$dir/corpus/"
  # Each target in its own folder, so that nothing it writes lands in the checkout.
  (
    cd "$dir"
    export TMPDIR="$dir/tmp"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus"
  ) >"$dir/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  dir="$work/$target"
  status=0
  wait "${pids[$i]}" || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  if [ "$status" -ne 0 ] ||
    grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:' "$dir/log"; then
    failed=1
    kept="$build/artifacts/$target"
    mkdir -p "$kept"
    cp "$dir"/artifacts/* "$kept"/ 2>/dev/null || true
    echo "fuzz: $target FAILED (status $status) after ${executions:-?} executions; inputs in $kept" >&2
    tail -n 60 "$dir/log" >&2
  else
    echo "fuzz: $target ok, ${executions:-?} executions in ${seconds} s"
  fi
done
exit "$failed"
