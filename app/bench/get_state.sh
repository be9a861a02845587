#!/usr/bin/env bash
# get_state through the real bridge: tavo-node-app runs under Xvfb with its window shown, the node
# program has filled the state (300 log lines of 120 bytes, 200 jobs), and the page calls
# get_state one call after another.
# Reference, in the same page and interleaved with it (rounds taking turns): the engine's bare
# reply of the same bytes, a test-build message handler that answers with the held text of the
# get_state answer. Every answer of this size crosses that boundary; the rest is the bridge's and
# the command's own. Also shown: the bare reply parsed into the value the page uses, as the IPC
# global parses every answer, which is the least a JSON answer of these bytes costs the page.
# Goal: the mean get_state round trip within 1.3 x the bare reply. Also shown: a built-in command
# that does nothing (event|unlisten of no listener). The last line is "PASS" or "FALLS SHORT".
# usage: app/bench/get_state.sh [build dir] [calls]
# The build must have the test hooks (-DTAVO_TEST_HOOKS=ON, as scripts/test.sh configures it).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}; calls=${2:-400}
[[ $build = /* ]] || build=$root/$build
if [ -z "${TAVO_BENCH_INNER:-}" ]; then exec env TAVO_BENCH_INNER=1 dbus-run-session -- bash "$0" "$build" "$calls" 2>/dev/null | grep -v "^SpiRegistry"; exit; fi
. "$root/app/bench/common.sh"
bench_session

bench_scripted_app "$build"
bench_operator "$build"
# 200 finished jobs, then 300 lines of about 120 bytes (one with an em dash, as the node writes
# them), the last one the marker.
{
  for i in $(seq 0 199); do
    printf 'out [job] job-%08x-4d2e-9a1b-%012d (stream)\n' $((0x3f2a9c00 + i)) $i
    printf 'out [job] job-%08x-4d2e-9a1b-%012d completed in 1.2s (in 512 out 128 tok)\n' $((0x3f2a9c00 + i)) $i
  done
  echo "plain 298 120"
  echo 'out [ws] registered as node-7f3c2a for llama-3.1-8b-instruct-q4_k_m \xe2\x80\x94 bond 100 TAVO'

  echo "out filled-marker"
  echo "hang"
} >"$work/node.steps"
export FAKE_NODE_SCRIPT=$work/node.steps

echo "const calls = $calls;" >"$work/probe.js"
cat >>"$work/probe.js" <<'JS'
(() => {
  const post = (s) => window.webkit.messageHandlers.testlog.postMessage(s);
  const bare = window.webkit.messageHandlers.testreply;
  const ipc = window.__TAVO_IPC__;
  const rounds = 8, perRound = Math.max(1, Math.round(calls / rounds));
  // The page's clock is coarse (a millisecond here): the total of a run of calls.
  const time = async (call) => {
    const t0 = performance.now();
    for (let i = 0; i < perRound; i++) await call();
    return performance.now() - t0;
  };
  const filled = async () => {
    for (;;) {
      const s = await ipc.invoke('get_state');
      if (s.jobs.length >= 200 && s.logTail.length >= 300 && s.logTail[s.logTail.length - 1].includes('filled-marker')) return s;
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  ipc.invoke('start_node').then(filled).then(async (s) => {
    // The answer's text as the bridge writes it: {"ok": state}, non-ASCII as \u escapes.
    const ascii = JSON.stringify(s).replace(/[\u0080-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
    const envelope = '{"ok":' + ascii + '}';
    if ((await bare.postMessage(envelope)) !== 'held') throw new Error('the bare reply did not hold the text');
    const state = () => ipc.invoke('get_state');
    const reply = () => bare.postMessage('');
    const parsed = () => bare.postMessage('').then((text) => JSON.parse(text).ok);
    const nothing = () => ipc.invoke('event|unlisten', { event: 'none', eventId: 0 });
    if ((await reply()).length !== envelope.length) throw new Error('the bare reply is not the held text');
    let tState = 0, tBare = 0, tNothing = 0, tParsed = 0;
    for (let r = 0; r < rounds; r++) {
      // Each round in the other order, so neither always goes first.
      if (r % 2) { tBare += await time(reply); tState += await time(state); }
      else { tState += await time(state); tBare += await time(reply); }
      tNothing += await time(nothing);
      tParsed += await time(parsed);
    }
    const n = rounds * perRound;
    post('result ' + [tState / n, tBare / n, tNothing / n, envelope.length, s.logTail.length, s.jobs.length, n, tParsed / n].join(' '));
  }).catch((e) => post('result failed ' + e));
})();
JS

"$build/bin/sni_watcher" >"$work/watcher.log" 2>&1 & pids+=($!)
wait_for "$work/watcher.log" '^watching' 5 || { echo "FALLS SHORT: the stand-in watcher did not start"; exit 1; }
TAVO_TEST_PAGE_SCRIPT=$work/probe.js stdbuf -oL "$work/bin/tavo-node-app" >"$work/app.out" 2>"$work/app.err" & app=$!; pids+=($app)
echo "goal: get_state with a full state (300 log lines of 120 bytes, 200 jobs) within 1.3 x the engine's bare reply of the same bytes, interleaved, mean of $calls calls each"
wait_for "$work/app.out" '^result' 120 || { echo "FALLS SHORT: no result within two minutes"; exit 1; }
read -r st bare triv bytes lines jobs n parsed < <(sed -nE 's/^result (.*)/\1/p' "$work/app.out")
[ "$st" = failed ] && { echo "FALLS SHORT: $(grep '^result' "$work/app.out")"; exit 1; }
ratio=$(awk "BEGIN {printf \"%.2f\", $st / $bare}")
verdict=$(awk "BEGIN {print ($st <= 1.3 * $bare) ? \"PASS\" : \"FALLS SHORT\"}")
echo "state: $bytes bytes in the answer, $lines log lines, $jobs jobs; $n calls of each"
echo "reference: the engine's bare reply of those bytes $(printf %.2f "$bare") ms; a built-in command that does nothing $(printf %.2f "$triv") ms"
echo "the bare reply parsed into the page's value: $(printf %.2f "$parsed") ms; get_state is $(awk "BEGIN {printf \"%.2f\", $st / $parsed}") x that"
echo "$verdict: get_state $(printf %.2f "$st") ms = $ratio x the bare reply (goal <= 1.30)"
kill $app; wait $app 2>/dev/null
