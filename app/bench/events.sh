#!/usr/bin/env bash
# Figures of a burst of node output: a node program prints 10,000 lines at once while
# tavo-node-app runs under Xvfb with its window shown.
#   final state: from the node's last line to the page's first frame after the state that holds it
#   memory: the web process's resident memory before the burst, at its peak, and after it settled
#   stalls: the longest gap between the page's frames, the longest bridge round trip, and the
#           longest answer of the application's main loop to a D-Bus call on its tray item
# Reference, in the same run: the same three stalls while idle, in the pause before the burst.
# Goal: final state within 250 ms; each stall of the burst within twice its idle stall, or within
# 50 ms where that is more (a quiet machine's idle frames are 17 ms apart); web process memory
# back within 30 MB. The last line is "PASS" or "FALLS SHORT".
# usage: app/bench/events.sh [build dir] [lines]
# The build must have the test hooks (-DTAVO_TEST_HOOKS=ON, as scripts/test.sh configures it).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}; lines=${2:-10000}
[[ $build = /* ]] || build=$root/$build
if [ -z "${TAVO_BENCH_INNER:-}" ]; then exec env TAVO_BENCH_INNER=1 dbus-run-session -- bash "$0" "$build" "$lines" 2>/dev/null | grep -v "^SpiRegistry"; exit; fi
. "$root/app/bench/common.sh"
bench_session

bench_scripted_app "$build"
bench_operator "$build"
# The pause leaves time for the idle stalls and the memory before the burst; the stamp file's time
# is the last line's.
printf '%s\n' "sleep 4000" "pid $work/first.stamp" "flood $((lines - 1))" "out burst-end" "pid $work/last.stamp" "hang" >"$work/node.steps"
export FAKE_NODE_SCRIPT=$work/node.steps

cat >"$work/probe.js" <<'JS'
(() => {
  const post = (s) => window.webkit.messageHandlers.testlog.postMessage(s);
  const ipc = window.__TAVO_IPC__;
  const now = () => performance.timeOrigin + performance.now();
  let events = 0, done = false, maxFrame = 0, maxTrip = 0, last = 0, on = true;
  const frame = (t) => { if (last) maxFrame = Math.max(maxFrame, t - last); last = t; if (on) requestAnimationFrame(frame); };
  const beat = () => {
    const t = now();
    ipc.invoke('event|emit', { event: 'beat', payload: null }).then(() => {
      maxTrip = Math.max(maxTrip, now() - t);
      if (on) setTimeout(beat, 5);
    });
  };
  const id = ipc.registerCallback((p) => {
    events++;
    const tail = (p && p.logTail) || [];
    if (done || !tail.length || !String(tail[tail.length - 1]).includes('burst-end')) return;
    done = true;
    const at = now();
    requestAnimationFrame(() => requestAnimationFrame(() => post(`final event=${at} frame=${now()} events=${events}`)));
    setTimeout(() => { on = false; post(`stalls frame=${maxFrame.toFixed(1)} trip=${maxTrip.toFixed(1)}`); }, 1500);
  });
  ipc.invoke('event|listen', { event: 'node_state', handler: id })
    .then(() => ipc.invoke('start_node'))
    .then(() => {
      post('started');
      requestAnimationFrame(frame);
      beat();
      // The node pauses four seconds before the burst: the stalls of an idle page, from the first
      // second to the third.
      setTimeout(() => { maxFrame = 0; maxTrip = 0; }, 1000);
      setTimeout(() => { post(`idle frame=${maxFrame.toFixed(1)} trip=${maxTrip.toFixed(1)}`); maxFrame = 0; maxTrip = 0; }, 3000);
    }, (e) => post('start failed ' + e));
})();
JS

cat >"$work/heartbeat.py" <<'PY'
# Calls Get on the tray item every 5 ms, the item's bus name read from the first line on stdin.
# Each further line prints the longest answer in ms since the last one ("idle N"); the end of
# stdin prints it once more ("burst N") and stops. Started early: its imports take long on a busy
# machine.
import sys, threading, time
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
svc = sys.stdin.readline().strip()
lock = threading.Lock()
stop = threading.Event()
longest = 0.0
def marks():
    global longest
    for _ in sys.stdin:
        with lock:
            print(f"idle {longest:.1f}", flush=True)
            longest = 0.0
    stop.set()
threading.Thread(target=marks, daemon=True).start()
while not stop.is_set():
    t = time.monotonic()
    bus.call_sync(svc, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                  GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Id")), None, 0, 5000, None)
    with lock:
        longest = max(longest, (time.monotonic() - t) * 1000)
    time.sleep(0.005)
with lock:
    print(f"burst {longest:.1f}", flush=True)
PY

"$build/bin/sni_watcher" >"$work/watcher.log" 2>&1 & pids+=($!)
wait_for "$work/watcher.log" '^watching' 5 || { echo "FALLS SHORT: the stand-in watcher did not start"; exit 1; }
mkfifo "$work/beat.in"
/usr/bin/python3 "$work/heartbeat.py" <"$work/beat.in" >"$work/beat.out" 2>&1 & pids+=($!)
exec 3>"$work/beat.in"
# The application must not hold the heartbeat's pipe open.
TAVO_TEST_PAGE_SCRIPT=$work/probe.js stdbuf -oL "$work/bin/tavo-node-app" >"$work/app.out" 2>"$work/app.err" 3>&- & app=$!; pids+=($app)
wait_for "$work/app.out" '^(started|start failed)' 25 || { echo "FALLS SHORT: the page did not start the node"; exit 1; }
grep -q '^start failed' "$work/app.out" && { echo "FALLS SHORT: $(grep '^start failed' "$work/app.out")"; exit 1; }
wait_for "$work/watcher.log" '^registered' 5
svc=$(awk '/^registered/ {print $2; exit}' "$work/watcher.log")

web=$(pgrep -P $app WebKitWebProces | head -1)
rss_kb() { awk '/^VmRSS/ {print $2}' /proc/$1/status 2>/dev/null || echo 0; }
echo "$svc" >&3
sleep 1
before=$(rss_kb $web); app_before=$(rss_kb $app)
# The page's idle figures end two seconds before the burst: the main loop's end with them.
wait_for "$work/app.out" '^idle' 10 || { echo "FALLS SHORT: the page reported no idle figures"; exit 1; }
echo >&3
peak=$before
while ! grep -q '^stalls' "$work/app.out"; do
  r=$(rss_kb $web); [ "$r" -gt "$peak" ] && peak=$r
  sleep 0.05
  [ $SECONDS -gt 120 ] && { echo "FALLS SHORT: no final state within two minutes"; exit 1; }
done
exec 3>&-
wait_for "$work/beat.out" '^burst' 30 || { echo "FALLS SHORT: the D-Bus heartbeat gave no burst figure: $(tr '\n' ' ' <"$work/beat.out")"; exit 1; }
sleep 3
after=$(rss_kb $web); app_after=$(rss_kb $app)

last_ms=$(stat -c %.3Y "$work/last.stamp" | awk '{printf "%.1f", $1 * 1000}')
read -r ev fr count < <(sed -nE 's/^final event=([0-9.]+) frame=([0-9.]+) events=([0-9]+)/\1 \2 \3/p' "$work/app.out")
read -r sframe strip < <(sed -nE 's/^stalls frame=([0-9.]+) trip=([0-9.]+)/\1 \2/p' "$work/app.out")
read -r iframe itrip < <(sed -nE 's/^idle frame=([0-9.]+) trip=([0-9.]+)/\1 \2/p' "$work/app.out")
idbus=$(sed -nE 's/^idle ([0-9.]+)/\1/p' "$work/beat.out"); dbus=$(sed -nE 's/^burst ([0-9.]+)/\1/p' "$work/beat.out")
mb() { awk "BEGIN {printf \"%.1f\", $1 / 1024}"; }
first_ms=$(stat -c %.3Y "$work/first.stamp" | awk '{printf "%.1f", $1 * 1000}')
echo "goal: final state within 250 ms of the last line; each stall of the burst within max(50 ms, 2 x the same stall idle); web process memory back within 30 MB"
echo "burst of $lines lines written in $(awk "BEGIN {printf \"%.1f\", $last_ms - $first_ms}") ms; the page received $count node_state events"
final=$(awk "BEGIN {printf \"%.1f\", $fr - $last_ms}"); grew=$(mb $((after - before)))
echo "final state: event $(awk "BEGIN {printf \"%.1f\", $ev - $last_ms}") ms, next frame $final ms after the last line (goal 250 ms)"
echo "web process memory: before $(mb $before) MB, peak $(mb $peak) MB, after $(mb $after) MB, after - before $grew MB (goal 30 MB)"
echo "application memory: before $(mb $app_before) MB, after $(mb $app_after) MB"
echo "reference, idle before the burst: page frames $iframe ms, bridge round trip $itrip ms, main loop over D-Bus $idbus ms"
echo "longest stall in the burst: page frames $sframe ms, bridge round trip $strip ms, main loop over D-Bus $dbus ms"
# stall, its idle figure -> "ratio goal_ms ok"
judge() { awk "BEGIN {g = 2 * $2; if (g < 50) g = 50; printf \"%.1f %.0f %d\", $1 / ($2 > 0 ? $2 : 1), g, ($1 <= g)}"; }
read -r rf gf okf < <(judge "$sframe" "$iframe")
read -r rt gt okt < <(judge "$strip" "$itrip")
read -r rd gd okd < <(judge "$dbus" "$idbus")
verdict=$(awk "BEGIN {print ($final <= 250 && $okf && $okt && $okd && $grew <= 30) ? \"PASS\" : \"FALLS SHORT\"}")
echo "$verdict: final state $final ms (goal <= 250); stalls: frames $sframe ms = $rf x idle (goal <= $gf), bridge $strip ms = $rt x idle (goal <= $gt), main loop $dbus ms = $rd x idle (goal <= $gd); web process +$grew MB (goal <= 30)"
kill $app; wait $app 2>/dev/null
