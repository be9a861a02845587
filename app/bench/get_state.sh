#!/usr/bin/env bash
# get_state through the real bridge: tavo-node-app runs under Xvfb with its window shown, the node
# program has filled the state (300 log lines of 120 bytes, 200 jobs), and the page calls
# get_state one call after another.
# Reference, in the same run: the floor (app/bench/floor.c), a bare WebKitGTK page in a shown
# window on a display of its own, whose script message handler answers with a held text: the
# bytes of the get_state answer. Every answer of this size crosses that boundary; the rest is the
# application's page, the bridge and the command. The two take turns, driven from here through
# their standard input: a block of the floor's bare replies, a block of get_state calls, a block of
# the floor's bare replies again, then the figures below (a block each); each get_state block is
# judged against the mean of the floor's blocks on either side of it. A turn starts after an idle
# wait, so each begins with an untimed block of its first kind and only warm blocks are timed; the
# driver sleeps on the pages' output pipes while they run.
# Figures, to tell where the time goes: the same bare reply inside the application's own page, the
# bare reply parsed into the value (as the IPC global parses every answer) in both pages, and a
# built-in command that does nothing (event|unlisten of no listener), and the processor time a call
# of each side's UI and web processes.
# Goal: the median of the pairs' ratios of get_state to the floor's bare reply at most 1.30. The
# last line is "PASS" or "FALLS SHORT".
# usage: app/bench/get_state.sh [build dir] [pairs]
# The build must have the test hooks (-DTAVO_TEST_HOOKS=ON, as scripts/test.sh configures it).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}; pairs=${2:-41}
[[ $build = /* ]] || build=$root/$build
if [ -z "${TAVO_BENCH_INNER:-}" ]; then exec env TAVO_BENCH_INNER=1 dbus-run-session -- bash "$0" "$build" "$pairs" 2>/dev/null | grep -v "^SpiRegistry"; exit; fi
. "$root/app/bench/common.sh"
bench_session
bench_floor || { echo "FALLS SHORT: the floor did not build"; exit 1; }
block=10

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

# What both pages share: timing a run of calls (the page's clock is coarse, a millisecond here,
# so a block is timed whole) and waiting for their turn.
common_js() {
  cat <<JS
const perBlock = $block;
const post = (s) => window.webkit.messageHandlers.testlog.postMessage(s);
const bare = window.webkit.messageHandlers.testreply;
const turn = () => window.webkit.messageHandlers.testwait.postMessage('');
const time = async (call) => {
  const t0 = performance.now();
  for (let i = 0; i < perBlock; i++) await call();
  return (performance.now() - t0) / perBlock;
};
const reply = () => bare.postMessage('');
const parsed = () => bare.postMessage('').then((text) => JSON.parse(text).ok);
// A turn names the blocks to time, one after another: "go kind kind ...".
const blocks = async (kinds, calls) => {
  const out = [];
  for (const k of kinds) out.push(k + '=' + (await time(calls[k])));
  return out.join(' ');
};
// A turn begins after an idle wait, when the first calls run cold: an untimed block of its first
// kind goes before the timed ones.
const turns = async (calls) => {
  for (;;) {
    const words = (await turn()).split(' ');
    if (words[0] !== 'go') return;
    const kinds = words.slice(2);
    await time(calls[kinds[0]]);
    post('turn ' + words[1] + ' ' + (await blocks(kinds, calls)));
  }
};
JS
}

{ echo "(() => {"; common_js; cat <<'JS'
const ipc = window.__TAVO_IPC__;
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
  if ((await reply()).length !== envelope.length) throw new Error('the bare reply is not the held text');
  const state = () => ipc.invoke('get_state');
  const nothing = () => ipc.invoke('event|unlisten', { event: 'none', eventId: 0 });
  post('state ' + [envelope.length, s.logTail.length, s.jobs.length].join(' '));
  post('envelope ' + JSON.stringify(envelope));
  await turns({ state, bare: reply, parsed, nothing });
}).catch((e) => post('failed ' + e));
})();
JS
} >"$work/app.js"

"$build/bin/sni_watcher" >"$work/watcher.log" 2>&1 & pids+=($!)
wait_for "$work/watcher.log" '^watching' 5 || { echo "FALLS SHORT: the stand-in watcher did not start"; exit 1; }
# Each page reads its turns from a pipe and writes its report lines to another, which the driver
# reads blocking: while a block runs, the driver takes no processor time. Every line read is kept
# in the page's log for the figures.
mkfifo "$work/app.in" "$work/floor.in" "$work/app.pipe" "$work/floor.pipe"
exec 7<>"$work/app.in" 8<>"$work/floor.in" 5<>"$work/app.pipe" 6<>"$work/floor.pipe"
# await_line fd log pattern seconds: the lines of one page until one matches, left in `line`.
await_line() {
  local fd=$1 log=$2 pat=$3 end=$((SECONDS + $4))
  while [ $SECONDS -lt $end ] && IFS= read -r -t $((end - SECONDS)) -u "$fd" line; do
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ $pat ]] && return 0
  done
  return 1
}
TAVO_TEST_PAGE_SCRIPT=$work/app.js stdbuf -oL "$work/bin/tavo-node-app" <"$work/app.in" >"$work/app.pipe" 2>"$work/app.err" & app=$!; pids+=($app)
echo "goal: get_state with a full state (300 log lines of 120 bytes, 200 jobs) within 1.30 x a bare WebKitGTK page's reply of the same bytes, the median of $pairs pairs' ratios, blocks of $block calls"
await_line 5 "$work/app.out" '^(envelope|failed)' 120 || { echo "FALLS SHORT: the state was not filled within two minutes"; exit 1; }
[[ $line = failed* ]] && { echo "FALLS SHORT: $line"; exit 1; }
read -r bytes lines jobs < <(sed -nE 's/^state (.*)/\1/p' "$work/app.out")

{ echo "(() => {"; common_js; printf 'const envelope = %s;\n' "$(sed -nE 's/^envelope (.*)/\1/p' "$work/app.out")"; cat <<'JS'
(async () => {
  if ((await bare.postMessage(envelope)) !== 'held') throw new Error('the bare reply did not hold the text');
  if ((await reply()).length !== envelope.length) throw new Error('the bare reply is not the held text');
  post('ready');
  await turns({ bare: reply, parsed });
})().catch((e) => post('failed ' + e));
})();
JS
} >"$work/floor.js"
# The floor paints as the application's web process does, on a display of its own, so that
# neither window covers the other.
floor_env=(); app_paint=$(web_paint $app)
[ -n "$app_paint" ] && floor_env=("$app_paint")
app_display=$DISPLAY; bench_display; floor_display=$DISPLAY; export DISPLAY=$app_display
DISPLAY=$floor_display env "${floor_env[@]}" stdbuf -oL "$work/floor" "$work/floor.js" <"$work/floor.in" >"$work/floor.pipe" 2>/dev/null & floor=$!; pids+=($floor)
await_line 6 "$work/floor.out" '^(ready|failed)' 60 || { echo "FALLS SHORT: the floor did not load within a minute"; exit 1; }
[[ $line = failed* ]] && { echo "FALLS SHORT: the floor: $line"; exit 1; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# turn page n blocks...: a turn of the page (app or floor), its report awaited on its pipe.
turn() {
  local page=$1 n=$2 in out
  shift 2
  if [ "$page" = app ]; then in=7 out=5; else in=8 out=6; fi
  echo "go $n $*" >&"$in"
  await_line "$out" "$work/$page.out" "^(turn $n |failed)" 60 || { echo "FALLS SHORT: no turn $n from the $page"; exit 1; }
  [[ $line != failed* ]] || { echo "FALLS SHORT: the $page: $line"; exit 1; }
}
# Processor time of a process, all its threads, in ns; less swayed by the load than the clock.
cpu_ns() { local t ns rest sum=0; for t in /proc/$1/task/*/schedstat; do read -r ns rest <"$t" 2>/dev/null && sum=$((sum + ns)); done; echo $sum; }
app_web=$(web_child $app); floor_web=$(web_child $floor)
# cpu_turn page ui web n kind: a turn of one kind (its untimed block and its timed one) with the
# processor time a call of the page's UI process and of its web process, in ms, kept by turn.
cpu_turn() {
  local page=$1 ui=$2 web=$3 n=$4 kind=$5 u0 w0
  u0=$(cpu_ns $ui); w0=$(cpu_ns $web)
  turn $page "$n" $kind
  echo "$kind $(( $(cpu_ns $ui) - u0 )) $(( $(cpu_ns $web) - w0 ))" | awk -v c=$((2 * block)) '{printf "%s %.3f %.3f\n", $1, $2 / c / 1e6, $3 / c / 1e6}' >>"$work/cpu"
}
# Each get_state block between two of the floor's bare replies; the figures after.
for r in $(seq "$pairs"); do
  cpu_turn floor $floor $floor_web "$r" bare
  cpu_turn app $app $app_web "$r" state
  turn floor "$r.f" bare parsed
  turn app "$r.f" bare parsed nothing
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# A block's figure, ms a call, by turn and kind: fig output turn kind
fig() { sed -nE "s/^turn $3 .*\b$4=([0-9.e+-]+).*/\1/p" "$2"; }
for r in $(seq "$pairs"); do
  echo "$r $(fig x "$work/app.out" $r state) $(fig x "$work/floor.out" $r bare) $(fig x "$work/floor.out" $r.f bare) $(fig x "$work/app.out" $r.f bare) $(fig x "$work/app.out" $r.f parsed) $(fig x "$work/app.out" $r.f nothing) $(fig x "$work/floor.out" $r.f parsed)"
done | awk '{b = ($3 + $4) / 2; print $1, $2, b, $5, $6, $7, $8, $2 / b}' >"$work/pairs"
median() { sort -n | awk '{a[NR]=$1} END {if (NR) print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
col() { awk -v c="$1" '{print $c}' "$work/pairs" | median; }
ms() { printf %.3f "$1"; }
x() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "the pairs' ratios, in turn: $(awk '{printf "%s%.2f", (NR > 1 ? " " : ""), $8}' "$work/pairs")"
st=$(col 2); fbare=$(col 3); abare=$(col 4); aparsed=$(col 5); triv=$(col 6); fparsed=$(col 7); ratio=$(printf %.2f "$(col 8)")
engine_default="the engine's default"
echo "machine load (1, 5, 15 min): before $load_before, after $load_after, on $(nproc) processors; the floor's painting: ${floor_env[*]:-$engine_default}"
echo "state: $bytes bytes in the answer, $lines log lines, $jobs jobs; $pairs pairs of blocks of $block calls"
echo "medians of the blocks, ms a call:"
echo "  the floor (a bare page): bare reply $(ms $fbare), parsed into the value $(ms $fparsed)"
echo "  the application's page: bare reply $(ms $abare) ($(x $abare $fbare) x the floor's), parsed $(ms $aparsed) ($(x $aparsed $fparsed) x the floor's)"
echo "  get_state $(ms $st), $(x $st $aparsed) x the bare reply parsed in the application's page; a built-in command that does nothing $(ms $triv)"
d() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%+.3f", a - b}'; }
echo "where get_state's time goes, ms a call (medians): the engine's bare reply $(ms $fbare) (the floor), the parse into the value $(d $fparsed $fbare) (the floor's), the application's page $(d $aparsed $fparsed) (its parsed reply against the floor's), the bridge and the command $(d $st $aparsed) (get_state against the parsed reply in the same page)"
cpu() { awk -v k="$1" -v c="$2" '$1 == k {print $c}' "$work/cpu" | median; }
echo "processor time a call (medians), the UI process + its web process: get_state $(cpu state 2) + $(cpu state 3) ms in the application; the bare reply $(cpu bare 2) + $(cpu bare 3) ms in the floor"
echo "get_state against the floor's bare reply parsed into the value: $(x $st $fparsed) x (ratio of the medians)"
echo "$(awk -v r="$ratio" 'BEGIN {print (r <= 1.30) ? "PASS" : "FALLS SHORT"}'): get_state $(ms $st) ms = $ratio x the bare page's reply of the same bytes $(ms $fbare) ms (median of the pairs' ratios; ratio of the medians $(x $st $fbare); goal <= 1.30)"
echo stop >&7; echo stop >&8
kill $app $floor; wait $app $floor 2>/dev/null
