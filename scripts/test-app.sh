#!/usr/bin/env bash
# Whole-application tests: the real tavo-node-app under Xvfb, with a session bus of its own
# (dbus-run-session), a temporary HOME, a stand-in StatusNotifierWatcher and the page probe.
# usage: scripts/test-app.sh [build dir]. The last line is "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build = /* ]] || build=$root/$build

if [ -z "${TAVO_APP_TEST_INNER:-}" ]; then
  log=$(mktemp)
  TAVO_APP_TEST_INNER=1 timeout -k 5 240 dbus-run-session -- bash "$0" "$build" 2> >(grep -v '^dbus-daemon\|^SpiRegistry' >&2) | tee "$log"
  summary=$(tail -1 "$log")
  rm -f "$log"
  if ! grep -qE '^[0-9]+ passed, [0-9]+ failed$' <<<"$summary"; then echo "0 passed, 1 failed"; exit 1; fi
  grep -qE ' 0 failed$' <<<"$summary"
  exit
fi

bin=$build/bin
app=$bin/tavo-node-app
passed=0
failed=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
bad() { echo "FAIL $1${2:+: $2}"; failed=$((failed + 1)); }
check() { if eval "$2"; then ok "$1"; else bad "$1" "${3:-}"; fi; }
finish() { echo "$passed passed, $failed failed"; exit $([ "$failed" -eq 0 ] && echo 0 || echo 1); }
for f in "$app" "$bin/sni_watcher" "$bin/x_close"; do
  [ -x "$f" ] || { bad "built: $f"; finish; }
done

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
export HOME=$work/home
mkdir -p "$HOME"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1

# A display of our own.
for n in $(seq 90 140); do [ -e /tmp/.X11-unix/X$n ] || { disp=$n; break; }; done
Xvfb ":$disp" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$disp ] && break; sleep 0.1; done
export DISPLAY=:$disp

wait_for() { # file pattern seconds
  local end=$((SECONDS + $3))
  while [ $SECONDS -lt $end ]; do grep -qE "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
visible_window() { xdotool search --onlyvisible --name '^TAVO Node$' 2>/dev/null | head -1; }
wait_visible() { # want(1|0) seconds
  local end=$((SECONDS + $2))
  while [ $SECONDS -lt $end ]; do
    if [ -n "$(visible_window)" ]; then [ "$1" = 1 ] && return 0; else [ "$1" = 0 ] && return 0; fi
    sleep 0.1
  done
  return 1
}
item() { gdbus call --session --dest "$svc" --object-path "$@" 2>&1; }
menu_click() { item /MenuBar --method com.canonical.dbusmenu.Event "$1" clicked '<0>' 0 >/dev/null; }

"$bin/sni_watcher" >"$work/watcher.log" 2>&1 &
pids+=($!)
wait_for "$work/watcher.log" '^watching' 5 || bad "stand-in watcher owns its name"

# ---- first start, without arguments ----
# Line-buffered so the page's console lines can be waited for while the application runs.
TAVO_TEST_PAGE_SCRIPT=$root/app/tests/shell/app/probe.js stdbuf -oL "$app" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
pids+=($app_pid)
wait_for "$work/app.out" 'PROBE after-nav' 25
out=$work/app.out
check "the page is served and the IPC global is frozen" "grep -q 'PROBE ipc object frozen=true fixed=true' $out"
check "get_config answers through the bridge" "grep -qE 'PROBE ok get_config \{\"onboarded\":false' $out" "$(grep 'get_config' $out)"
check "get_state answers the start state with an empty history" "grep -qE 'PROBE ok get_state \{\"phase\":\"stopped\".*\"jobs\":\[\]' $out" "$(grep 'get_state' $out)"
check "get_environment answers through the bridge" "wait_for $out 'PROBE (ok|err) get_environment' 10" "$(grep 'get_environment' $out)"
check "an unknown command gets the not-found error" "grep -qE 'PROBE err unknown string .*get_stat.* not found' $out" "$(grep 'unknown' $out)"
check "a window setter is refused by the grant" "grep -q 'PROBE err setter string command window|set_size is not allowed for window main' $out"
check "a plugin command is refused by the grant" "grep -q 'PROBE err plugin string command opener|open_url is not allowed' $out"
check "a wrong argument type gets the argument error" "grep -qE 'PROBE err arg string .*url.*open_external' $out" "$(grep 'PROBE err arg' $out)"
check "event payloads arrive intact" "grep -q 'PROBE event intact' $out" "$(grep 'PROBE event' $out)"
check "a message without the page's secret is refused" "grep -q 'PROBE raw refused' $out"
check "a same-origin frame has no IPC global" "grep -q 'PROBE frame global undefined' $out"
check "a frame's own messages are refused" "grep -q 'PROBE frame refused' $out"
check "a file:// frame does not load" "grep -qE 'PROBE file-frame (about:blank|cross-origin)' $out && ! grep -q 'file-frame file:' $out" "$(grep file-frame $out)"
check "navigation and new windows stay in the app origin" "grep -q 'PROBE after-nav tavo://localhost/index.html' $out" "$(grep after-nav $out)"
check "the window is shown at start-up" "wait_visible 1 5"
wid=$(visible_window)
geo=$(xdotool getwindowgeometry "$wid" 2>/dev/null)
check "the window is 1120 x 780" "grep -q 'Geometry: 1120x780' <<<\"\$geo\"" "$geo"
check "the window stands centred" "grep -q 'Position: 140,110' <<<\"\$geo\"" "$geo"
mkdir -p "$root/artifacts/app"
sleep 1
import -window root "$root/artifacts/app/main.png" 2>/dev/null
check "a screenshot is taken" "[ -s $root/artifacts/app/main.png ]"

# ---- tray ----
svc=$(awk '/^registered/ {print $2; exit}' "$work/watcher.log")
check "the tray item registers with the watcher" "[ -n '$svc' ]"
layout=$(item /MenuBar --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []')
entries=$(grep -oE "'label': <'[^']*'>|'type': <'separator'>" <<<"$layout" | sed -E "s/'label': <'([^']*)'>/\1/; s/'type': <'separator'>/---/" | paste -sd'|')
check "the menu holds the six entries in order" "[ \"\$entries\" = 'Open TAVO Node|---|Start node|Stop node|---|Quit TAVO Node' ]" "$entries"
props=$(item /StatusNotifierItem --method org.freedesktop.DBus.Properties.GetAll org.kde.StatusNotifierItem)
check "the item is tavo-tray with the tooltip TAVO Node" "grep -q \"'Id': <'tavo-tray'>\" <<<\"\$props\" && grep -q \"'TAVO Node'\" <<<\"\$props\""
check "the tray mark is 44 x 44" "grep -q 'IconPixmap.: <\[(44, 44' <<<\"\$props\""

"$bin/x_close" "$wid"
check "closing the window hides it" "wait_visible 0 5"
check "the application keeps running after a close" "kill -0 $app_pid"
item /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
check "Activate shows the hidden window" "wait_visible 1 5"
item /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
check "Activate hides the shown window" "wait_visible 0 5"
item /StatusNotifierItem --method org.kde.StatusNotifierItem.ContextMenu 0 0 >/dev/null
sleep 0.5
check "the context menu request does not toggle the window" "[ -z \"\$(visible_window)\" ]"
menu_click 99
sleep 0.3
check "an unknown menu id changes nothing" "[ -z \"\$(visible_window)\" ] && kill -0 $app_pid"
menu_click 1
check "Open TAVO Node shows the window" "wait_visible 1 5"
"$bin/x_close" "$(visible_window)"
wait_visible 0 5
timeout 10 "$app" >/dev/null 2>&1
second=$?
check "a second launch exits at once" "[ $second -eq 0 ]" "status $second"
check "a second launch shows the running window" "wait_visible 1 5"
menu_click 4
sleep 0.3
check "Stop node with no node running keeps the application" "kill -0 $app_pid"

t0=$(date +%s%N)
menu_click 6
for _ in $(seq 100); do kill -0 $app_pid 2>/dev/null || break; sleep 0.02; done
wait $app_pid
status=$?
ms=$((($(date +%s%N) - t0) / 1000000))
check "Quit TAVO Node exits with status 0" "[ $status -eq 0 ]" "status $status"
check "quit takes about 400 ms" "[ $ms -ge 380 ] && [ $ms -le 1500 ]" "$ms ms"

# ---- started by the login item ----
"$app" --autostart >"$work/auto.out" 2>&1 &
auto_pid=$!
pids+=($auto_pid)
wait_for "$work/watcher.log" "registered .*" 5
sleep 3
check "--autostart leaves the window hidden" "[ -z \"\$(visible_window)\" ] && kill -0 $auto_pid"
svc=$(awk '/^registered/ {s=$2} END {print s}' "$work/watcher.log")
item /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
check "after --autostart a left click shows the window" "wait_visible 1 5"
menu_click 6
wait $auto_pid
check "the autostarted application quits with status 0" "[ $? -eq 0 ]"

# ---- the node runs when the tray's quit is used; the gateway commands on a loopback stand-in ----
python3 -u "$root/app/tests/shell/app/fake_gateway.py" >"$work/gateway.log" 2>&1 &
pids+=($!)
wait_for "$work/gateway.log" '^port [0-9]+' 10 || bad "the stand-in gateway listens"
gport=$(awk '/^port/ {print $2; exit}' "$work/gateway.log")
wallet=$("$bin/tavo-node" wallet --keypair "$HOME/id.json" 2>&1 | tail -1)
mkdir -p "$HOME/.tavo-node"
cat >"$HOME/.tavo-node/app.json" <<JSON
{"onboarded": true, "walletBackedUp": true, "model": null,
 "backend": {"kind": "byo", "url": "http://127.0.0.1:9", "localId": null},
 "gateway": "ws://127.0.0.1:$gport", "keypairPath": "$HOME/id.json", "parallel": 1, "knownNodeId": null}
JSON
TAVO_TEST_PAGE_SCRIPT=$root/app/tests/shell/app/node_probe.js stdbuf -oL "$app" >"$work/node.out" 2>"$work/node.err" &
app_pid=$!
pids+=($app_pid)
out=$work/node.out
wait_for "$out" 'PROBE (ok|err) start_node' 25
check "fetch_leaderboard answers the envelope's data" "grep -qF 'PROBE ok fetch_leaderboard {\"nodes\":[{\"healthScore\":100,\"nodeId\":\"n_1\",\"rank\":1,\"requests\":412,\"tokens\":88120}],\"totals\":{\"earningsMicro\":1264500,\"nodes\":1,\"online\":1,\"requests\":412}}' $out" "$(grep fetch_leaderboard $out)"
check "fetch_pricing keeps the community entries only" "grep -qF 'PROBE ok fetch_pricing [{\"id\":\"m-community\",\"price\":3,\"provider\":\"community\"}]' $out" "$(grep fetch_pricing $out)"
check "fetch_earnings posts a proof signed by the settings' keypair" "grep -qF 'PROBE ok fetch_earnings {\"fields\":[\"sig\",\"ts\",\"wallet\"],\"wallet\":\"$wallet\"}' $out" "$(grep fetch_earnings $out) wallet $wallet"
check "start_node from the page answers" "grep -qF 'PROBE ok start_node null' $out" "$(grep start_node $out)"
node_pid=
for _ in $(seq 50); do node_pid=$(pgrep -x -P $app_pid tavo-node | head -1); [ -n "$node_pid" ] && break; sleep 0.1; done
check "the tavo-node process runs" "[ -n '$node_pid' ] && kill -0 $node_pid"
svc=$(awk '/^registered/ {s=$2} END {print s}' "$work/watcher.log")
# The node ends on SIGTERM at once; the time it is gone (reaped or a zombie) stands for its SIGTERM.
node_gone() { [ ! -e /proc/$node_pid ] || grep -q '^[^)]*) Z' /proc/$node_pid/stat 2>/dev/null; }
menu_click 6
t_node=; t_app=
for _ in $(seq 1000); do
  [ -z "$t_node" ] && node_gone && t_node=$(date +%s%N)
  if ! kill -0 $app_pid 2>/dev/null || grep -q '^[^)]*) Z' /proc/$app_pid/stat 2>/dev/null; then t_app=$(date +%s%N); break; fi
  sleep 0.005
done
wait $app_pid
status=$?
check "quit with the node running exits with status 0" "[ $status -eq 0 ]" "status $status"
check "the node's shutdown line reaches the page before the exit" "grep -q 'PROBE node said shutting down' $out" "$(tail -3 $work/node.err)"
gap=$(( (${t_app:-0} - ${t_node:-0}) / 1000000 ))
echo "     node gone to application exit: $gap ms"
check "the application exits about 400 ms after the node's SIGTERM" "[ -n '$t_node' ] && [ -n '$t_app' ] && [ $gap -ge 350 ] && [ $gap -le 1500 ]" "$gap ms"
# Other node programs may run on this machine; ours are the ones with this test's HOME.
ours() { for p in $(pgrep -x tavo-node); do grep -qzx "HOME=$HOME" /proc/$p/environ 2>/dev/null && echo $p; done; }
sleep 0.2
check "no tavo-node process is left" "! kill -0 $node_pid 2>/dev/null && [ -z \"\$(ours)\" ]" "$(ours)"

# ---- every tray entry, with the node really started from the tray ----
registrations() { grep -c '^registered' "$work/watcher.log"; }
launch_for_tray() { # log name; the application is ready once its tray item has registered
  local before
  before=$(registrations)
  stdbuf -oL "$app" --autostart >"$work/$1.out" 2>"$work/$1.err" &
  app_pid=$!
  pids+=($app_pid)
  for _ in $(seq 100); do [ "$(registrations)" -gt "$before" ] && break; sleep 0.1; done
  svc=$(awk '/^registered/ {s=$2} END {print s}' "$work/watcher.log")
}
app_node() { pgrep -x -P $app_pid tavo-node | head -1; }
wait_node() { for _ in $(seq 100); do [ -n "$(app_node)" ] && return 0; sleep 0.1; done; return 1; }
wait_no_node() { for _ in $(seq 100); do [ -z "$(app_node)" ] && [ -z "$(ours)" ] && return 0; sleep 0.1; done; return 1; }
lives() { kill -0 $app_pid 2>/dev/null && ! grep -q '^[^)]*) Z' /proc/$app_pid/stat 2>/dev/null; }

launch_for_tray tray
terr=$work/tray.err
menu_click 3
check "tray Start node starts the node" "wait_node" "$(tail -3 $terr)"
first_node=$(app_node)
check "the application lives after Start node" "sleep 0.5; lives" "$(tail -3 $terr)"
check "Start node prints no failure" "! grep -q 'start failed' $terr" "$(grep 'start failed' $terr)"
menu_click 3
check "a second Start node reports the running node" "wait_for $terr '^\[tray\] start failed: node is already running$' 10" "$(tail -3 $terr)"
check "a failed Start node shows the window" "wait_visible 1 5"
check "the application lives after the second Start node" "lives && [ \"\$(app_node)\" = '$first_node' ]"
"$bin/x_close" "$(visible_window)"
wait_visible 0 5
menu_click 4
check "tray Stop node stops the node" "wait_no_node" "$(app_node) $(ours)"
check "the application lives after Stop node" "sleep 0.3; lives"
menu_click 1
check "tray Open TAVO Node shows the window" "wait_visible 1 5"
check "the application lives after Open" "lives"
menu_click 3
check "Start node after a stop starts a new node" "wait_node && [ \"\$(app_node)\" != '$first_node' ]"
menu_click 6
wait $app_pid
status=$?
check "tray Quit with the node started from the tray exits with status 0" "[ $status -eq 0 ]" "status $status"
check "no node process is left after Quit" "wait_no_node" "$(ours)"
check "the tray tasks reported one failure only" "[ \$(grep -c 'start failed' $terr) -eq 1 ]" "$(grep 'start failed' $terr)"

# The node dies with the application, whatever ends it.
launch_for_tray tray2
menu_click 3
check "the node starts again from the tray" "wait_node"
node_pid=$(app_node)
kill -KILL $app_pid
wait $app_pid 2>/dev/null
check "the node dies with the application" "for _ in \$(seq 50); do node_gone && break; sleep 0.1; done; node_gone" "$(ours)"

# ---- without a display the build fails with the start-up message ----
err=$(env -u DISPLAY "$app" 2>&1 >/dev/null)
code=$?
check "without a display: exit status 101" "[ $code -eq 101 ]" "status $code"
check "without a display: the build error is named" "grep -q '^error while building TAVO Node: ' <<<\"\$err\"" "$err"

finish
