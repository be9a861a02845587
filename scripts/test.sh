#!/usr/bin/env bash
# Builds and runs every test: native (plain, ASan+UBSan with fuzzing, TSan), web interface,
# and the whole application under Xvfb. Exits non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
failed_stages=()
failed_tests=()
total_passed=0
total_failed=0

stage() { printf '\n==== %s ====\n' "$*"; }

# Every temporary folder of the run lies in one of its own, so that what the run leaves behind can
# be found by it at the end.
. scripts/leftovers.sh
suite_tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavo-suite.XXXXXX")
export TMPDIR=$suite_tmp
check_leftovers() {
  stage "processes left behind"
  if await_no_leftovers "$root" "$suite_tmp" 30; then
    echo "none"; total_passed=$((total_passed + 1))
  else
    failed_stages+=("leftovers"); total_failed=$((total_failed + 1))
    while IFS= read -r l; do failed_tests+=("left running: $l"); done < <(leftover_processes "$root" "$suite_tmp")
  fi
  rm -rf "$suite_tmp"
}

# ctest in one build directory; adds its counts to the totals.
run_ctest() {
  local dir=$1 label=$2 log
  log=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line passed failed total
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -n "$line" ]; then
    failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((total - failed))
  else
    passed=0; failed=1
  fi
  while IFS= read -r t; do failed_tests+=("$label: $t"); done < <(
    sed -n '/^The following tests FAILED:/,/^[^[:space:]]/p' "$log" | sed -nE 's/^[[:space:]]+[0-9]+ - (.*)$/\1/p')
  if grep -qE '(ERROR: (Address|Leak|Undefined|Thread)Sanitizer|WARNING: ThreadSanitizer|runtime error:)' "$log"; then
    echo "$label: sanitizer report found"; rc=1
    # The test that made the report has failed already; count the report only when none did.
    if [ "$failed" -eq 0 ]; then failed=1; failed_tests+=("$label: a sanitizer report in a passing test"); fi
  fi
  rm -f "$log"
  total_passed=$((total_passed + passed)); total_failed=$((total_failed + failed))
  echo "$label: $passed passed, $failed failed"
  [ "$rc" -eq 0 ] || failed_stages+=("$label")
}

# A test script's "ok"/"FAIL" lines and its last line "N passed, N failed"; removes the log.
count_script() { # label, exit status, log
  local label=$1 rc=$2 log=$3 line p f
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -1)
  p=$(cut -d' ' -f1 <<<"${line:-0 passed, 1 failed}"); f=$(cut -d' ' -f3 <<<"${line:-0 passed, 1 failed}")
  total_passed=$((total_passed + p)); total_failed=$((total_failed + f))
  [ "$rc" -eq 0 ] || failed_stages+=("$label")
  while IFS= read -r t; do failed_tests+=("$label: $t"); done < <(sed -nE 's/^FAIL (.*)$/\1/p' "$log")
  rm -f "$log"
}

build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" -j"$jobs"
}

bash scripts/setup.sh || { echo "set-up failed"; exit 1; }

# GCC 12 miscompiles co_await inside a conditional expression: one on the same line as the `?` or
# `:`, or one that starts the line after a line ending in them (a case label or a comment aside).
stage "source checks"
co=$(grep -rnE '[?:][[:space:]]*co_await' app/src app/tests tools --include='*.cpp' --include='*.h'
  find app/src app/tests tools \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 awk '
    FNR == 1 { prev = "" }
    /^[[:space:]]*co_await/ && prev ~ /[?:][[:space:]]*$/ && prev !~ /^[[:space:]]*\/\// &&
      prev !~ /^[[:space:]]*(case[[:space:]].*|default|public|private|protected)[[:space:]]*:[[:space:]]*$/ {
      print FILENAME ":" FNR ": " $0 }
    { prev = $0 }')
if [ -n "$co" ]; then
  echo "$co"
  echo "co_await inside a conditional expression: write it as plain statements"
  failed_stages+=("source checks"); failed_tests+=("source checks: co_await in a conditional"); total_failed=$((total_failed + 1))
else
  echo "no co_await inside a conditional expression"; total_passed=$((total_passed + 1))
fi

stage "native tests (plain build)"
if build build -DTAVO_TEST_HOOKS=ON; then run_ctest build native; else failed_stages+=("native build"); total_failed=$((total_failed + 1)); fi

# The installed tree and the package need only the plain build: they run beside the stages below.
install_log=$(mktemp); install_pid=
[ -x build/bin/tavo-node-app ] && { scripts/test-install.sh build >"$install_log" 2>&1 & install_pid=$!; }

stage "native tests (AddressSanitizer + UndefinedBehaviorSanitizer, fuzzing)"
if CC=clang CXX=clang++ build build-asan -DTAVO_SANITIZE=address,undefined -DTAVO_BUILD_SHELL=OFF \
     -DTAVO_BUILD_BENCH=OFF -DTAVO_BUILD_FUZZ=ON; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest build-asan asan
  if [ -d build-asan/fuzz ]; then
    # The targets run side by side, each on a copy of its corpus.
    fuzz_pids=(); fuzz_names=(); fuzz_work=()
    for f in build-asan/fuzz/fuzz_*; do
      [ -x "$f" ] || continue
      name=$(basename "$f")
      corpus="app/tests/fuzz/corpus/${name#fuzz_}"
      work=$(mktemp -d); [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$f" -max_total_time=20 -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "$work" >"$work.log" 2>&1 &
      fuzz_pids+=($!); fuzz_names+=("$name"); fuzz_work+=("$work")
    done
    for i in "${!fuzz_pids[@]}"; do
      name=${fuzz_names[$i]}; work=${fuzz_work[$i]}
      if wait "${fuzz_pids[$i]}"; then
        echo "$name: clean"; total_passed=$((total_passed + 1))
      else
        tail -40 "$work.log"; echo "$name: FAILED"; failed_stages+=("$name"); failed_tests+=("fuzz: $name")
        total_failed=$((total_failed + 1))
      fi
      rm -rf "$work" "$work.log"
    done
  fi
else
  failed_stages+=("asan build"); total_failed=$((total_failed + 1))
fi

stage "native tests (ThreadSanitizer)"
if build build-tsan -DTAVO_SANITIZE=thread -DTAVO_BUILD_SHELL=OFF -DTAVO_BUILD_BENCH=OFF; then
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/app/tests/tsan.supp run_ctest build-tsan tsan
else
  failed_stages+=("tsan build"); total_failed=$((total_failed + 1))
fi

stage "web interface tests"
log=$(mktemp)
(cd ui && npm test --silent) 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -1)
p=$(cut -d' ' -f1 <<<"${line:-0 passed, 1 failed}"); f=$(cut -d' ' -f3 <<<"${line:-0 passed, 1 failed}")
total_passed=$((total_passed + p)); total_failed=$((total_failed + f))
[ "$rc" -eq 0 ] || failed_stages+=("ui")
# vitest colours its lines: without the escapes, each failed test is one " FAIL  project  file > test" line.
while IFS= read -r t; do failed_tests+=("ui: $t"); done < <(
  sed -E 's/\x1b\[[0-9;]*[A-Za-z]//g' "$log" | sed -nE 's/^ *FAIL +(.*[^ ]) *$/\1/p' | sed -E 's/ {2,}/ /g' | sort -u)
grep -q '^type check failed$' "$log" && failed_tests+=("ui: type check")
rm -f "$log"

stage "whole application under Xvfb"
log=$(mktemp)
scripts/test-app.sh build 2>&1 | tee "$log"
count_script app ${PIPESTATUS[0]} "$log"

stage "installed tree and Debian package"
rc=1; [ -n "$install_pid" ] && { wait "$install_pid"; rc=$?; }
cat "$install_log"
count_script install $rc "$install_log"

check_leftovers

echo
if [ ${#failed_stages[@]} -gt 0 ]; then echo "failed stages: ${failed_stages[*]}"; fi
if [ ${#failed_tests[@]} -gt 0 ]; then
  echo "failed tests:"
  printf '  %s\n' "${failed_tests[@]}"
fi
echo "$total_passed passed, $total_failed failed"
[ ${#failed_stages[@]} -eq 0 ] && [ "$total_failed" -eq 0 ]
