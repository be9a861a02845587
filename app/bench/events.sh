#!/usr/bin/env bash
# Figures of a burst of node output: a node program prints 10,000 lines at once while
# tavo-node-app runs under Xvfb with its window shown.
#   final state: from the node's last line to the page's first frame after the state that holds it
#   memory: the web process's resident memory before the burst, at its peak, and after it settled
#   stalls: the longest gap between the page's frames, the longest bridge round trip, and the
#           longest answer of the application's main loop to a D-Bus call on its tray item
# Goal: final state within 250 ms, no stall of the page, the bridge or the main loop over 50 ms,
# web process memory back within 30 MB. Reference, in the same run: the same stalls while idle,
# in the pause before the burst. The last line is "PASS" or "FALLS SHORT".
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
# The pause leaves time to take the memory before the burst; the stamp file's time is the last line's.
printf '%s\n' "sleep 3000" "pid $work/first.stamp" "flood $((lines - 1))" "out burst-end" "pid $work/last.stamp" "hang" >"$work/node.steps"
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
      // The node pauses three seconds before the burst: the stalls of an idle page.
      setTimeout(() => { post(`idle frame=${maxFrame.toFixed(1)} trip=${maxTrip.toFixed(1)}`); maxFrame = 0; maxTrip = 0; }, 2000);
    }, (e) => post('start failed ' + e));
})();
JS

cat >"$work/heartbeat.py" <<'PY'
# Calls Get on the tray item every 5 ms until stdin closes and prints the longest answer in ms.
import sys, threading, time
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
stop = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
longest = 0.0
while not stop.is_set():
    t = time.monotonic()
    bus.call_sync(sys.argv[1], "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                  GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Id")), None, 0, 5000, None)
    longest = max(longest, (time.monotonic() - t) * 1000)
    time.sleep(0.005)
print(f"{longest:.1f}", flush=True)
PY

"$build/bin/sni_watcher" >"$work/watcher.log" 2>&1 & pids+=($!)
wait_for "$work/watcher.log" '^watching' 5 || { echo "FALLS SHORT: the stand-in watcher did not start"; exit 1; }
TAVO_TEST_PAGE_SCRIPT=$work/probe.js stdbuf -oL "$work/bin/tavo-node-app" >"$work/app.out" 2>"$work/app.err" & app=$!; pids+=($app)
wait_for "$work/app.out" '^(started|start failed)' 25 || { echo "FALLS SHORT: the page did not start the node"; exit 1; }
grep -q '^start failed' "$work/app.out" && { echo "FALLS SHORT: $(grep '^start failed' "$work/app.out")"; exit 1; }
wait_for "$work/watcher.log" '^registered' 5
svc=$(awk '/^registered/ {print $2; exit}' "$work/watcher.log")

web=$(pgrep -P $app WebKitWebProces | head -1)
rss_kb() { awk '/^VmRSS/ {print $2}' /proc/$1/status 2>/dev/null || echo 0; }
sleep 1
before=$(rss_kb $web); app_before=$(rss_kb $app)
mkfifo "$work/beat.in"
/usr/bin/python3 "$work/heartbeat.py" "$svc" <"$work/beat.in" >"$work/beat.out" 2>&1 & pids+=($!)
exec 3>"$work/beat.in"
peak=$before
while ! grep -q '^stalls' "$work/app.out"; do
  r=$(rss_kb $web); [ "$r" -gt "$peak" ] && peak=$r
  sleep 0.05
  [ $SECONDS -gt 120 ] && { echo "FALLS SHORT: no final state within two minutes"; exit 1; }
done
exec 3>&-
wait_for "$work/beat.out" '^[0-9]' 10
sleep 3
after=$(rss_kb $web); app_after=$(rss_kb $app)

last_ms=$(stat -c %.3Y "$work/last.stamp" | awk '{printf "%.1f", $1 * 1000}')
read -r ev fr count < <(sed -nE 's/^final event=([0-9.]+) frame=([0-9.]+) events=([0-9]+)/\1 \2 \3/p' "$work/app.out")
read -r sframe strip < <(sed -nE 's/^stalls frame=([0-9.]+) trip=([0-9.]+)/\1 \2/p' "$work/app.out")
mb() { awk "BEGIN {printf \"%.1f\", $1 / 1024}"; }
first_ms=$(stat -c %.3Y "$work/first.stamp" | awk '{printf "%.1f", $1 * 1000}')
read -r iframe itrip < <(sed -nE 's/^idle frame=([0-9.]+) trip=([0-9.]+)/\1 \2/p' "$work/app.out")
echo "goal: final state within 250 ms of the last line, no stall over 50 ms, web process memory back within 30 MB"
echo "burst of $lines lines written in $(awk "BEGIN {printf \"%.1f\", $last_ms - $first_ms}") ms; the page received $count node_state events"
final=$(awk "BEGIN {printf \"%.1f\", $fr - $last_ms}"); grew=$(mb $((after - before))); dbus=$(cat "$work/beat.out")
echo "final state: event $(awk "BEGIN {printf \"%.1f\", $ev - $last_ms}") ms, next frame $final ms after the last line (goal 250 ms)"
echo "web process memory: before $(mb $before) MB, peak $(mb $peak) MB, after $(mb $after) MB, after - before $grew MB (goal 30 MB)"
echo "application memory: before $(mb $app_before) MB, after $(mb $app_after) MB"
echo "reference, idle before the burst: page frames $iframe ms, bridge round trip $itrip ms"
echo "longest stall: page frames $sframe ms, bridge round trip $strip ms, main loop over D-Bus $dbus ms (goal 50 ms)"
verdict=$(awk "BEGIN {print ($final <= 250 && $sframe <= 50 && $strip <= 50 && $dbus <= 50 && $grew <= 30) ? \"PASS\" : \"FALLS SHORT\"}")
echo "$verdict: final state $final ms (goal <= 250); stalls: frames $sframe ms ($(awk "BEGIN {printf \"%.1f\", $sframe / $iframe}") x idle), bridge $strip ms ($(awk "BEGIN {printf \"%.1f\", $strip / ($itrip > 0 ? $itrip : 1)}") x idle), main loop $dbus ms (goal <= 50); web process +$grew MB (goal <= 30)"
kill $app; wait $app 2>/dev/null
