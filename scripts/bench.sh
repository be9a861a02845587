#!/usr/bin/env bash
# Runs every benchmark, each printing its goal and a last line "PASS" or "FALLS SHORT" with its
# figure against the reference it measures in the same run, then the verdicts together.
# Not part of scripts/test.sh: figures on a busy machine say little, ratios more.
# usage: scripts/bench.sh [build dir]   (configured with -DTAVO_TEST_HOOKS=ON; built here)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
[[ $build = /* ]] || build=$root/$build
cmake -S "$root" -B "$build" -G Ninja -DTAVO_TEST_HOOKS=ON >/dev/null && cmake --build "$build" -j"$(nproc)" >/dev/null || {
  echo "build failed"
  exit 1
}
# Every temporary folder of the run lies in one of its own, so that what the run leaves behind can
# be found by it at the end.
. "$root/scripts/leftovers.sh"
bench_tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavo-bench.XXXXXX")
export TMPDIR=$bench_tmp
verdicts=()
run() { # name, command...
  local name=$1 log
  shift
  printf '\n==== %s ====\n' "$name"
  log=$(mktemp)
  "$@" 2>&1 | tee "$log"
  verdicts+=("$name: $(tail -1 "$log")")
  rm -f "$log"
}
# Figures only, no goal: the cost every emit starts from, which the line benchmark measures again
# as its reference.
printf '\n==== node state snapshot + write (figures) ====\n'
"$build/bench/bench_node_state" --benchmark_filter='BM_(SnapshotReusedAndWrite|WriteNodeState|ApplyLineAndEmit)$' 2>&1
run "output lines to emits" "$build/bench/bench_supervisor_lines"
run "a job-log line of many unknown keys" "$build/bench/bench_job_line"
run "burst of 10,000 lines" bash "$root/app/bench/events.sh" "$build"
run "get_state round trip" bash "$root/app/bench/get_state.sh" "$build"
run "page applying node states" node "$root/ui/scripts/bench.mjs"
run "start-up" bash "$root/app/bench/startup.sh" "$build"
run "keeper memory while the application rewrites its heap" "$build/bench/bench_keeper"
printf '\n==== verdicts ====\n'
printf '%s\n' "${verdicts[@]}"
printf '\n==== processes left behind ====\n'
await_no_leftovers "$root" "$bench_tmp" 30 && echo "none"
rm -rf "$bench_tmp"
