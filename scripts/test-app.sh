#!/usr/bin/env bash
# Whole-application tests: the real tavo-node-app under Xvfb, with a session bus of its own
# (dbus-run-session), a temporary HOME, a stand-in StatusNotifierWatcher and the page probe.
# usage: scripts/test-app.sh [build dir]. The last line is "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build = /* ]] || build=$root/$build

. "$root/scripts/app-harness.sh"
in_own_session TAVO_APP_TEST_INNER "$0" "$build"

bin=$build/bin
app=$bin/tavo-node-app
for f in "$app" "$bin/sni_watcher" "$bin/x_close"; do
  [ -x "$f" ] || { bad "built: $f"; finish; }
done

start_work
export HOME=$work/home
mkdir -p "$HOME"

# A display of our own.
for n in $(seq 90 140); do [ -e /tmp/.X11-unix/X$n ] || { disp=$n; break; }; done
Xvfb ":$disp" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -e /tmp/.X11-unix/X$disp ] && break; sleep 0.1; done
export DISPLAY=:$disp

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
web_env() { tr '\0' '\n' <"/proc/$(pgrep -P "$1" WebKitWebProces | head -1)/environ" 2>/dev/null; }
# GL runs on the CPU here (LIBGL_ALWAYS_SOFTWARE=1): the page is painted on the CPU too, unless the
# user chose otherwise (the node run below).
check "GL on the CPU: the web process paints on the CPU" "web_env $app_pid | grep -qx 'WEBKIT_SKIA_ENABLE_CPU_RENDERING=1'" "$(web_env $app_pid | grep WEBKIT_)"
check "get_config answers through the bridge" "wait_for $out 'PROBE ok get_config \{\"onboarded\":false' 10" "$(grep 'get_config' $out)"
check "get_state answers the start state with an empty history" "wait_for $out 'PROBE ok get_state \{\"phase\":\"stopped\".*\"jobs\":\[\]' 10" "$(grep 'get_state' $out)"
check "get_environment answers through the bridge" "wait_for $out 'PROBE (ok|err) get_environment' 10" "$(grep 'get_environment' $out)"
check "an unknown command gets the not-found error" "wait_for $out 'PROBE err unknown string .*get_stat.* not found' 10" "$(grep 'unknown' $out)"
check "a window setter is refused by the grant" "wait_for $out 'PROBE err setter string command window[|]set_size is not allowed for window main' 10"
check "a plugin command is refused by the grant" "wait_for $out 'PROBE err plugin string command opener[|]open_url is not allowed' 10"
check "a wrong argument type gets the argument error" "wait_for $out 'PROBE err arg string .*url.*open_external' 10" "$(grep 'PROBE err arg' $out)"
check "event payloads arrive intact" "wait_for $out 'PROBE event intact' 10" "$(grep 'PROBE event' $out)"
check "a message without the page's secret is refused" "wait_for $out 'PROBE raw refused' 10"
check "a same-origin frame has no IPC global" "wait_for $out 'PROBE frame global undefined' 10"
check "a frame's own messages are refused" "wait_for $out 'PROBE frame refused' 10"
check "a frame on another origin has no IPC global and cannot reach the page's" \
  "wait_for $out 'PROBE foreign parent global' 10 && grep -qx 'PROBE foreign origin null global undefined' $out && grep -qx 'PROBE foreign parent global blocked' $out" "$(grep 'PROBE foreign' $out)"
check "the other origin's commands get no answer and write no login item" \
  "wait_for $out 'PROBE foreign answers' 10 && grep -qx 'PROBE foreign answers rejected' $out && [ -z \"\$(ls -A \"$HOME/.config/autostart\" 2>/dev/null)\" ]" \
  "$(grep 'PROBE foreign answers' $out; ls "$HOME/.config/autostart" 2>&1)"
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
# Each entry of the menu's layout as a host reads it: its label ("---" for a separator), then
# whether it is enabled and visible (a property left out counts as true).
menu_entries() {
  item /MenuBar --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []' | grep -oE '<\([0-9]+, \{[^}]*\}' |
    while IFS= read -r e; do
      if grep -q "'type': <'separator'>" <<<"$e"; then printf -- '---'; else sed -nE "s/.*'label': <'([^']*)'>.*/\1/p" <<<"$e" | tr -d '\n'; fi
      grep -q "'enabled': <false>" <<<"$e" && printf ' disabled' || printf ' enabled'
      grep -q "'visible': <false>" <<<"$e" && printf ' hidden\n' || printf ' visible\n'
    done | paste -sd'|'
}
menu_six='Open TAVO Node enabled visible|--- enabled visible|Start node enabled visible|Stop node enabled visible|--- enabled visible|Quit TAVO Node enabled visible'
entries=$(menu_entries)
check "the menu holds the six entries in order, all enabled and visible" "[ \"\$entries\" = \"\$menu_six\" ]" "$entries"
props=$(item /StatusNotifierItem --method org.freedesktop.DBus.Properties.GetAll org.kde.StatusNotifierItem)
check "the item is tavo-tray with the tooltip TAVO Node" "grep -q \"'Id': <'tavo-tray'>\" <<<\"\$props\" && grep -q \"'TAVO Node'\" <<<\"\$props\""
check "the tray mark is 44 x 44" "grep -q 'IconPixmap.: <\[(44, 44' <<<\"\$props\""
icon=$(sed -nE "s/.*'IconName': <'([^']*)'>.*/\1/p" <<<"$props")
theme=$(sed -nE "s/.*'IconThemePath': <'([^']*)'>.*/\1/p" <<<"$props")
check "the tray names a symbolic icon for hosts to recolour" "[[ \$icon = *-symbolic ]]" "$icon"
check "the icon theme path holds it as a recolourable SVG" "grep -q 'fill=\"currentColor\"' \"\$theme/hicolor/scalable/apps/\$icon.svg\"" "$theme"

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

# The lower bound is the quit delay, taken from before the click; the upper one leaves a busy
# machine room yet stays below the 4 s force-kill delay, the other road to an exit, and is taken
# from the click's return to the last look that saw the application, which a slow look cannot lengthen.
t0=$(date +%s%N)
menu_click 6
t_clicked=$(date +%s%N)
app_seen=$t_clicked
for _ in $(seq 1500); do
  t=$(date +%s%N)
  kill -0 $app_pid 2>/dev/null && ! grep -q '^[^)]*) Z' /proc/$app_pid/stat 2>/dev/null || break
  app_seen=$t
  sleep 0.02
done
ms=$((($(date +%s%N) - t0) / 1000000))
seen=$(((app_seen - t_clicked) / 1000000))
wait $app_pid
status=$?
check "Quit TAVO Node exits with status 0" "[ $status -eq 0 ]" "status $status"
check "quit takes about 400 ms" "[ $ms -ge 380 ] && [ $seen -le 3500 ]" "$ms ms from the click, seen $seen ms after it"

# ---- started by the login item ----
auto_before=$(grep -c '^registered' "$work/watcher.log")
"$app" --autostart >"$work/auto.out" 2>&1 &
auto_pid=$!
pids+=($auto_pid)
# Its own registration, not an earlier instance's, then time in which a window would have shown.
for _ in $(seq 300); do [ "$(grep -c '^registered' "$work/watcher.log")" -gt "$auto_before" ] && break; sleep 0.1; done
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
wait_for "$work/gateway.log" '^port [0-9]+' 60 || bad "the stand-in gateway listens"
gport=$(awk '/^port/ {print $2; exit}' "$work/gateway.log")
wallet=$("$bin/tavo-node" wallet --keypair "$HOME/id.json" 2>&1 | tail -1)
mkdir -p "$HOME/.tavo-node"
cat >"$HOME/.tavo-node/app.json" <<JSON
{"onboarded": true, "walletBackedUp": true, "model": null,
 "backend": {"kind": "byo", "url": "http://127.0.0.1:9", "localId": null},
 "gateway": "ws://127.0.0.1:$gport", "keypairPath": "$HOME/id.json", "parallel": 1, "knownNodeId": null}
JSON
WEBKIT_SKIA_ENABLE_CPU_RENDERING=0 TAVO_TEST_PAGE_SCRIPT=$root/app/tests/shell/app/node_probe.js stdbuf -oL "$app" >"$work/node.out" 2>"$work/node.err" &
app_pid=$!
pids+=($app_pid)
out=$work/node.out
wait_for "$out" 'PROBE (ok|err) start_node' 25
check "the user's own choice of painting stays" "web_env $app_pid | grep -qx 'WEBKIT_SKIA_ENABLE_CPU_RENDERING=0'" "$(web_env $app_pid | grep WEBKIT_)"
check "fetch_leaderboard answers the envelope's data" "grep -qF 'PROBE ok fetch_leaderboard {\"nodes\":[{\"healthScore\":100,\"nodeId\":\"n_1\",\"rank\":1,\"requests\":412,\"tokens\":88120}],\"totals\":{\"earningsMicro\":1264500,\"nodes\":1,\"online\":1,\"requests\":412}}' $out" "$(grep fetch_leaderboard $out)"
check "fetch_pricing keeps the community entries only" "grep -qF 'PROBE ok fetch_pricing [{\"id\":\"m-community\",\"price\":3,\"provider\":\"community\"}]' $out" "$(grep fetch_pricing $out)"
check "fetch_earnings posts a proof signed by the settings' keypair" "grep -qF 'PROBE ok fetch_earnings {\"fields\":[\"sig\",\"ts\",\"wallet\"],\"wallet\":\"$wallet\"}' $out" "$(grep fetch_earnings $out) wallet $wallet"
check "start_node from the page answers" "grep -qF 'PROBE ok start_node null' $out" "$(grep start_node $out)"
node_pid=
for _ in $(seq 300); do node_pid=$(node_under $app_pid); [ -n "$node_pid" ] && break; sleep 0.1; done
check "the tavo-node process runs" "[ -n '$node_pid' ] && kill -0 $node_pid"
svc=$(awk '/^registered/ {s=$2} END {print s}' "$work/watcher.log")
# The node ends on SIGTERM at once; the time it is gone (reaped or a zombie) stands for its SIGTERM.
node_gone() { [ ! -e /proc/$node_pid ] || grep -q '^[^)]*) Z' /proc/$node_pid/stat 2>/dev/null; }
# Each moment lies between the last look that saw the process and the first that did not. The
# delay runs from the node's SIGTERM, which comes after the click and before the node is gone: the
# lower bound is checked from the click, the upper one from the first look that found the node
# gone to the last that saw the application, so a slow look on a crowded machine moves neither.
t_quit=$(date +%s%N)
menu_click 6
t_node=; app_seen=; t_app=
for _ in $(seq 6000); do
  [ -z "$t_node" ] && node_gone && t_node=$(date +%s%N)
  t=$(date +%s%N)
  if ! kill -0 $app_pid 2>/dev/null || grep -q '^[^)]*) Z' /proc/$app_pid/stat 2>/dev/null; then t_app=$(date +%s%N); break; fi
  app_seen=$t
  sleep 0.005
done
wait $app_pid
status=$?
check "quit with the node running exits with status 0" "[ $status -eq 0 ]" "status $status"
check "the node's shutdown line reaches the page before the exit" "grep -q 'PROBE node said shutting down' $out" "$(tail -3 $work/node.err)"
longest=$(( (${t_app:-0} - t_quit) / 1000000 ))
shortest=$(( (${app_seen:-$t_node} - ${t_node:-0}) / 1000000 ))
echo "     node gone to application exit: at least $shortest ms; click to exit: $longest ms"
check "the application exits about 400 ms after the node's SIGTERM" \
  "[ -n '$t_node' ] && [ -n '$t_app' ] && [ $longest -ge 380 ] && [ $shortest -le 3500 ]" "$shortest to $longest ms"
# Other node programs may run on this machine; ours are the ones with this test's HOME.
ours() { for p in $(pgrep -x tavo-node); do grep -qzx "HOME=$HOME" /proc/$p/environ 2>/dev/null && echo $p; done; }
sleep 0.2
check "no tavo-node process is left" "! kill -0 $node_pid 2>/dev/null && [ -z \"\$(ours)\" ]" "$(ours)"

# ---- the dashboard pages against the stand-in gateway, with job lines from the scriptable node ----
# The application runs the node program beside its own executable: here a copy of the application
# beside a tavo-node that answers `start` with the scriptable node and all else with the stand-in.
pages=$work/pages
if [ -x "$bin/fake_node" ]; then
  mkdir -p "$pages/bin" "$pages/home/.tavo-node"
  cp "$app" "$bin/tavo-keeper" "$pages/bin/"
  cp "$bin/fake_node" "$pages/bin/fake_node"
  cp "$bin/tavo-node" "$pages/bin/stand-in"
  cat >"$pages/bin/tavo-node" <<'SH'
#!/bin/sh
here=$(dirname "$0")
case "$1" in start) exec "$here/fake_node" ;; *) exec "$here/stand-in" "$@" ;; esac
SH
  chmod +x "$pages/bin/tavo-node"
  python3 -u "$root/app/tests/shell/app/fake_gateway.py" ledger >"$pages/gateway.log" 2>&1 &
  pids+=($!)
  wait_for "$pages/gateway.log" '^port [0-9]+' 60 || bad "the ledger gateway listens"
  lport=$(awk '/^port/ {print $2; exit}' "$pages/gateway.log")
  pwallet=$("$bin/tavo-node" wallet --keypair "$pages/home/id.json" 2>&1 | tail -1)
  cat >"$pages/home/.tavo-node/app.json" <<JSON
{"onboarded": true, "walletBackedUp": true, "model": null,
 "backend": {"kind": "byo", "url": "http://127.0.0.1:9", "localId": null},
 "gateway": "ws://127.0.0.1:$lport", "keypairPath": "$pages/home/id.json", "parallel": 1, "knownNodeId": null}
JSON
  printf '%s\n' "term-exit 0" "out [node] wallet $pwallet" "out [ws] connecting to ws://127.0.0.1:$lport" \
    "out [ws] registered as n_pages00000001 for community/m-priced — serving jobs" \
    "out [job] j_a (stream)" "out [job] j_a completed in 1.2s (in 1000 out 2000 tok)" \
    "out [job] j_b (json)" "out [job] j_b failed: local server HTTP 500: model not loaded" \
    "out [job] j_c (stream)" "hang" >"$pages/node.steps"
  HOME=$pages/home FAKE_NODE_SCRIPT=$pages/node.steps TAVO_TEST_PAGE_SCRIPT=$root/app/tests/shell/app/pages_probe.js \
    stdbuf -oL "$pages/bin/tavo-node-app" >"$pages/app.out" 2>"$pages/app.err" &
  app_pid=$!
  pids+=($app_pid)
  out=$pages/app.out
  # The probe holds each page still after its "shot" line while the screen is taken.
  for name in pricing earnings earnings-claim-dialog earnings-paid jobs; do
    wait_for "$out" "PROBE (shot $name|pages failed)" 120 || break
    grep -q 'PROBE pages failed' "$out" && break
    sleep 0.3
    import -window root "$root/artifacts/app/page-$name.png" 2>/dev/null
  done
  wait_for "$out" 'PROBE pages (done|failed)' 120
  check "the pages probe runs to its end" "grep -q 'PROBE pages done' $out" "$(grep -E 'PROBE pages|APP ERROR' $out; tail -3 $pages/app.err)"
  # The context's digit grouping is the web view's default locale's, which may have none.
  check "Pricing shows the community rate card with the operator share" \
    "grep -qE 'PROBE pricing \[\[\"m-priced\",\"32,?768\",\"\\\$0.1200\",\"\\\$0.2400\",\"\\\$0.0960\",\"\\\$0.1920\"\],\[\"m-unpriced\",\"8,?192\",\"—\",\"—\",\"—\",\"—\"\]\]$' $out" \
    "$(grep 'PROBE pricing' $out)"
  pshort=${pwallet:0:6}…${pwallet: -4}
  check "Earnings shows the ledger that fetch_earnings brings" \
    "grep -qF 'PROBE earnings owed \$2.50 | owed to $pshort' $out && grep -qF 'PROBE earnings rows [\"Lifetime accrued\$7.50\",\"Reserved (in-flight payout)\$0.00\",\"Self-claim minimum\$1.00\",\"PayoutsARMED — weekly sweep + self-claim\"]' $out && grep -qF 'PROBE earnings payouts [[\"2026-07-14\",\"\$5.00\",\"PAID\",\"4sGjMW…iyjNtZ\"]]' $out" \
    "$(grep 'PROBE earnings' $out)"
  check "the ledger requests carry proofs signed by the settings' keypair" \
    "grep -q '^earnings verified $pwallet' $pages/gateway.log && ! grep -q 'refused' $pages/gateway.log" "$(cat $pages/gateway.log)"
  check "the claim dialog names the amount and the wallet" \
    "grep -qF 'PROBE earnings dialog Send \$2.50 USDC to your node wallet $pshort?' $out" "$(grep 'earnings dialog' $out)"
  check "CONFIRM CLAIM posts a signed claim" "[ \"\$(grep -c '^claim verified $pwallet' $pages/gateway.log)\" = 1 ]" "$(cat $pages/gateway.log)"
  check "the claim flashes PAID and the ledger reloads" \
    "grep -qF 'PROBE earnings flash PAID — \$2.50 USDC sent to your wallet' $out && grep -qF 'PROBE earnings after \$0.00 claim disabled [[\"2026-07-21\",\"\$2.50\",\"PAID\",\"—\"],[\"2026-07-14\",\"\$5.00\",\"PAID\",\"4sGjMW…iyjNtZ\"]]' $out" \
    "$(grep -E 'earnings (flash|after)' $out)"
  check "Jobs shows the jobs of the node's job lines, newest first" \
    "grep -qF 'PROBE jobs rows [[\"m-priced\",\"Running\",\"—\",\"—\"],[\"m-priced\",\"Failed\",\"—\",\"—\"],[\"m-priced\",\"Completed\",\"\$0.000480\",\"1000 in / 2000 out\"]]' $out && grep -qF 'PROBE jobs failed title local server HTTP 500: model not loaded' $out" \
    "$(grep 'PROBE jobs' $out)"
  check "Jobs counts today's estimate and the latest job" \
    "grep -qE 'PROBE jobs stats \[\"SHOWING3 jobs\",\"EARNED TODAY \(80% SHARE\)\\\$0.000480\",\"LATEST[0-9]+s ago\"\]' $out" "$(grep 'jobs stats' $out)"
  check "the finished jobs reach the job log" \
    "[ \"\$(grep -c '\"id\":\"j_[ab]\"' $pages/home/.tavo-node/jobs.jsonl 2>/dev/null)\" = 2 ]" "$(cat $pages/home/.tavo-node/jobs.jsonl 2>&1)"
  svc=$(awk '/^registered/ {s=$2} END {print s}' "$work/watcher.log")
  menu_click 6
  wait $app_pid
  check "the application quits with the pages' node running" "[ $? -eq 0 ]"
  # The signature checks above mean something only if the stand-in refuses what the wallet did not sign.
  forged=$(python3 - "$lport" "$pwallet" <<'PY'
import base64, json, sys, time, urllib.error, urllib.request
body = json.dumps({"wallet": sys.argv[2], "ts": int(time.time() * 1000), "sig": base64.b64encode(bytes(64)).decode()})
req = urllib.request.Request(f"http://127.0.0.1:{sys.argv[1]}/api/node/v1/earnings/claim", body.encode(),
                             {"Content-Type": "application/json"})
try:
    print(urllib.request.urlopen(req, timeout=5).status)
except urllib.error.HTTPError as e:
    print(e.code)
PY
)
  check "the ledger gateway refuses a claim that the wallet did not sign" "[ '$forged' = 401 ] && grep -q '^claim refused' $pages/gateway.log" "$forged"
else
  bad "built: $bin/fake_node"
fi

# ---- first run: the setup walked in the page on a home of its own, then Settings ----
setup_home=$work/setup-home
mkdir -p "$setup_home"
setup_probe=$root/app/tests/shell/app/setup_probe.js
setup_cfg=$setup_home/.tavo-node/app.json
# Quits the instance that registered after `before` tray items had.
quit_newest() { # pid before
  local end=$((SECONDS + 30))
  while [ $SECONDS -lt $end ] && [ "$(grep -c '^registered' "$work/watcher.log")" -le "$2" ]; do sleep 0.1; done
  svc=$(awk '/^registered/ {s=$2} END {print s}' "$work/watcher.log")
  menu_click 6
  for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && { kill "$1"; wait "$1"; return 1; }
  wait "$1"
}
before=$(grep -c '^registered' "$work/watcher.log")
HOME=$setup_home TAVO_TEST_PAGE_SCRIPT=$setup_probe stdbuf -oL "$app" >"$work/setup.out" 2>"$work/setup.err" &
app_pid=$!
pids+=($app_pid)
out=$work/setup.out
wait_for "$out" 'PROBE probe (done|failed)' 120
check "a home without settings shows the setup" "grep -q 'PROBE setup shown' $out" "$(grep 'probe failed' $out)"
key=$(awk '$2 == "wallet" && $3 == "key" {print $4; exit}' "$out")
made=$(HOME=$setup_home "$bin/tavo-node" wallet --keypair "$setup_home/.config/solana/id.json" 2>&1)
check "ensure_wallet runs the node program and the page shows its key" "[ -n '$key' ] && [ '$key' = '$made' ]" "page '$key', keypair '$made'"
check "the walk by clicks ends on the dashboard" "grep -q 'PROBE setup done' $out && grep -q 'PROBE probe done' $out" "$(grep 'probe failed' $out)"
model=$(awk '$2 == "chose" {print $4; exit}' "$out")
setup_saved() {
  python3 - "$setup_cfg" "$1" <<'PY'
import json, sys
cfg = json.load(open(sys.argv[1]))
want = json.loads(sys.argv[2])
sys.exit(0 if all(cfg.get(k) == v for k, v in want.items()) else 1)
PY
}
check "app.json holds both flags, the chosen back-end and model" \
  "setup_saved '{\"onboarded\": true, \"walletBackedUp\": true, \"backend\": {\"kind\": \"managed\"}, \"model\": \"$model\"}'" \
  "$(cat "$setup_cfg" 2>&1)"
import -window root "$root/artifacts/app/setup-done.png" 2>/dev/null
quit_newest $app_pid "$before"
check "the application that ran the setup quits with status 0" "[ $? -eq 0 ]"

before=$(grep -c '^registered' "$work/watcher.log")
HOME=$setup_home TAVO_TEST_PAGE_SCRIPT=$setup_probe stdbuf -oL "$app" >"$work/settings.out" 2>"$work/settings.err" &
app_pid=$!
pids+=($app_pid)
out=$work/settings.out
wait_for "$out" 'PROBE probe (done|failed)' 120
check "a restart opens the dashboard directly" "grep -q 'PROBE opened dashboard' $out && ! grep -q 'PROBE setup shown' $out"
short=${key:0:6}…${key: -4}
check "the sidebar shows the wallet in its own case" "grep -qF 'PROBE sidebar wallet $short of $key' $out" "$(grep 'sidebar wallet' $out)"
check "a refused gateway shows the native message" "grep -qxF 'PROBE settings error gateway must be a ws:// or wss:// origin' $out" "$(grep -E 'settings|probe failed' $out)"
check "SAVE through the real bridge writes the file" \
  "grep -qxF 'PROBE settings saved' $out && setup_saved '{\"gateway\": \"ws://127.0.0.1:9\", \"parallel\": 4, \"onboarded\": true, \"model\": \"$model\"}'" \
  "$(grep -E 'settings|probe failed' $out); $(cat "$setup_cfg" 2>&1)"
check "the launch-at-login toggle writes the login item" \
  "grep -q 'PROBE autostart on' $out && grep -qs -- '--autostart' \"$setup_home\"/.config/autostart/*.desktop" "$(ls "$setup_home/.config/autostart" 2>&1)"
import -window root "$root/artifacts/app/settings.png" 2>/dev/null
quit_newest $app_pid "$before"
check "the application that ran Settings quits with status 0" "[ $? -eq 0 ]"

# ---- every tray entry, with the node really started from the tray ----
registrations() { grep -c '^registered' "$work/watcher.log"; }
launch_for_tray() { # log name; the application is ready once its tray item has registered
  local before
  before=$(registrations)
  stdbuf -oL "$app" --autostart >"$work/$1.out" 2>"$work/$1.err" &
  app_pid=$!
  pids+=($app_pid)
  for _ in $(seq 300); do [ "$(registrations)" -gt "$before" ] && break; sleep 0.1; done
  svc=$(awk '/^registered/ {s=$2} END {print s}' "$work/watcher.log")
}
app_node() { node_under $app_pid; }
wait_node() { for _ in $(seq 300); do [ -n "$(app_node)" ] && return 0; sleep 0.1; done; return 1; }
wait_no_node() { for _ in $(seq 300); do [ -z "$(app_node)" ] && [ -z "$(ours)" ] && return 0; sleep 0.1; done; return 1; }
lives() { kill -0 $app_pid 2>/dev/null && ! grep -q '^[^)]*) Z' /proc/$app_pid/stat 2>/dev/null; }

launch_for_tray tray
terr=$work/tray.err
menu_click 3
check "tray Start node starts the node" "wait_node" "$(tail -3 $terr)"
first_node=$(app_node)
check "the menu stays the same with the node running" "[ \"\$(menu_entries)\" = \"\$menu_six\" ]" "$(menu_entries)"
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
check "the menu stays the same with the node stopped again" "[ \"\$(menu_entries)\" = \"\$menu_six\" ]" "$(menu_entries)"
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
check "the node dies with the application" "for _ in \$(seq 300); do node_gone && break; sleep 0.1; done; node_gone" "$(ours)"

# ---- what the application started ends with it, whether a signal ends it politely or not ----
# A copy of the application beside a tavo-node whose `start` ignores SIGTERM and starts a child
# that does too, and whose `models` (the page asks for it at boot) never ends.
test_signal_ends() {
  local dir=$work/ends sig status gone pids_now p
  mkdir -p "$dir/bin"
  cp "$app" "$bin/tavo-keeper" "$dir/bin/"
  cp "$bin/fake_node" "$dir/bin/fake_node"
  cp "$bin/tavo-node" "$dir/bin/stand-in"
  cat >"$dir/bin/tavo-node" <<'SH'
#!/bin/sh
here=$(dirname "$0")
case "$1" in
  start) FAKE_NODE_STEPS=$(printf 'pid %s\nignore-term\ngrandchild %s\nout up\nhang' "$here/../node.pid" "$here/../gc.pid") exec "$here/fake_node" ;;
  models) FAKE_NODE_STEPS=$(printf 'pid %s\nhang' "$here/../models.pid") exec "$here/fake_node" ;;
  *) exec "$here/stand-in" "$@" ;;
esac
SH
  chmod +x "$dir/bin/tavo-node"
  for sig in TERM KILL; do
    rm -rf "$dir/home" "$dir"/*.pid
    mkdir -p "$dir/home/.tavo-node"
    printf '%s\n' '{"onboarded": true, "walletBackedUp": true, "model": null,' \
      ' "backend": {"kind": "byo", "url": "http://127.0.0.1:9", "localId": null},' \
      ' "gateway": "ws://127.0.0.1:9", "keypairPath": "'"$dir"'/home/id.json", "parallel": 1, "knownNodeId": null}' \
      >"$dir/home/.tavo-node/app.json"
    local before
    before=$(registrations)
    HOME=$dir/home stdbuf -oL "$dir/bin/tavo-node-app" >"$dir/$sig.out" 2>"$dir/$sig.err" &
    app_pid=$!
    pids+=($app_pid)
    for _ in $(seq 300); do [ "$(registrations)" -gt "$before" ] && break; sleep 0.1; done
    svc=$(awk '/^registered/ {s=$2} END {print s}' "$work/watcher.log")
    menu_click 3
    pids_now=
    for _ in $(seq 300); do
      [ -s "$dir/node.pid" ] && [ -s "$dir/gc.pid" ] && [ -s "$dir/models.pid" ] && break
      sleep 0.1
    done
    pids_now="$(cat "$dir/node.pid" "$dir/gc.pid" "$dir/models.pid" 2>/dev/null | tr '\n' ' ')"
    check "SIG$sig: the node, its child and the models run are running" "[ \$(wc -w <<<'$pids_now') -eq 3 ]" \
      "pids '$pids_now'; $(tail -3 "$dir/$sig.err")"
    kill -$sig $app_pid
    wait $app_pid
    status=$?
    [ $sig = TERM ] && check "SIGTERM ends the application with status 0" "[ $status -eq 0 ]" "status $status"
    gone() { for p in $pids_now; do [ ! -e /proc/$p ] || grep -q '^[^)]*) Z' /proc/$p/stat 2>/dev/null || return 1; done; }
    check "SIG$sig: neither the node, its child nor the models run outlives the application" \
      "for _ in \$(seq 150); do gone && break; sleep 0.1; done; gone" "still running: $(ps -o pid=,args= -p "${pids_now// /,}0" 2>/dev/null)"
    for p in $pids_now; do kill -KILL $p 2>/dev/null; done
  done
}
if [ -x "$bin/fake_node" ]; then test_signal_ends; else bad "built: $bin/fake_node"; fi

# ---- a quit signal at any moment of start-up, SIGINT and SIGHUP as SIGTERM ----
# Each signal goes at moments the process shows: start-up held by a test hook just after main's
# early handlers (before the set-up's own), its handlers in place (the first moment it can take
# one; before it the program is still being loaded), a thread of the start-up's own (its work
# under way), the web engine's processes, its tray item registered (the event loop running), a
# node started from the tray. The application ends with status 0, and nothing runs any longer
# with the run's own HOME: not the web engine's processes, the node's keeper, the node or a
# one-shot run. A background job of this shell starts with SIGINT ignored, and an ignored SIGHUP
# or SIGINT stays so: these runs start with SIGINT at its default, the last three each with one of
# the three signals ignored.
test_quit_signal_moments() {
  local dir=$work/moments sig moment h hold num status reached end nap_fd left
  # A copy of the application beside a tavo-node whose `start` notes a SIGTERM before it ends.
  mkdir -p "$dir/bin"
  cp "$app" "$bin/tavo-keeper" "$dir/bin/"
  cp "$bin/tavo-node" "$dir/bin/stand-in"
  cat >"$dir/bin/tavo-node" <<'SH'
#!/bin/sh
case "$1" in
  start) trap 'echo stopped >"$HOME/node.stopped"; exit 0' TERM; while :; do sleep 1 & wait $!; done ;;
  *) exec "$(dirname "$0")/stand-in" "$@" ;;
esac
SH
  chmod +x "$dir/bin/tavo-node"
  local app=$dir/bin/tavo-node-app
  mkfifo "$dir/nap"
  exec {nap_fd}<>"$dir/nap"
  # A pause of 2 ms that starts no process, so that the early moments are caught as they come.
  nap() { read -r -t 0.002 -u $nap_fd _ || :; }
  in_mask() { # pid SigCgt|SigIgn signal-number: the signal has a handler, or is ignored
    local line mask=
    while IFS= read -r line; do [[ $line = $2:* ]] && mask=${line#$2:}; done </proc/$1/status 2>/dev/null
    [ -n "$mask" ] && (( (16#${mask//[[:space:]]/} >> ($3 - 1)) & 1 ))
  }
  caught() { in_mask "$1" SigCgt "$2"; }
  reached_moment() { # moment pid signal-number
    [ /proc/$2/exe -ef "$app" ] || return 1
    case $1 in
      held) grep -qx 'start held' "$h.err" ;;
      handlers) caught "$2" "$3" ;;
      # A library's start-up code starts one thread before main runs; a third is the start-up's own.
      threads) local t=(/proc/$2/task/*); [ ${#t[@]} -ge 3 ] ;;
      web) pgrep -P "$2" WebKit >/dev/null ;;
      tray|node) [ "$(registrations)" -gt "$before" ] ;;
    esac
  }
  left_of() { grep -lszx "HOME=$1" /proc/[0-9]*/environ | cut -d/ -f3 | paste -sd' '; }
  none_left_of() { # home row-name
    check "$2: nothing of it is left" \
      "for _ in \$(seq 150); do [ -z \"\$(left_of $1)\" ] && break; sleep 0.1; done; [ -z \"\$(left_of $1)\" ]" \
      "still running: $(left=$(left_of "$1"); [ -n "$left" ] && ps -o pid=,args= -p "${left// /,}")"
    for p in $(left_of "$1"); do kill -KILL $p 2>/dev/null; done
  }
  settings_in() { # home
    mkdir -p "$1/.tavo-node"
    printf '%s\n' '{"onboarded": true, "walletBackedUp": true, "model": null,' \
      ' "backend": {"kind": "byo", "url": "http://127.0.0.1:9", "localId": null},' \
      ' "gateway": "ws://127.0.0.1:9", "keypairPath": "'"$1"'/id.json", "parallel": 1, "knownNodeId": null}' \
      >"$1/.tavo-node/app.json"
  }
  for sig in TERM INT HUP; do
    for moment in held handlers threads web tray node; do
      h=$dir/$sig-$moment
      settings_in "$h"
      before=$(registrations)
      hold=
      [ $moment = held ] && { hold=$h.hold; mkfifo "$hold"; }
      HOME=$h TAVO_TEST_HOLD_START=$hold env --default-signal=INT "$app" --autostart >"$h.out" 2>"$h.err" &
      app_pid=$!
      pids+=($app_pid)
      reached=
      end=$((SECONDS + 60))
      while [ $SECONDS -lt $end ] && kill -0 $app_pid 2>/dev/null; do
        reached_moment $moment $app_pid "$(kill -l $sig)" && { reached=1; break; }
        nap
      done
      if [ -n "$reached" ] && [ $moment = node ]; then
        svc=$(awk '/^registered/ {s=$2} END {print s}' "$work/watcher.log")
        menu_click 3
        wait_node || reached=
      fi
      kill -$sig $app_pid 2>/dev/null
      # A signal that is not taken leaves the application running: it is killed after a while.
      for _ in $(seq 600); do lives || break; sleep 0.1; done
      lives && kill -KILL $app_pid
      wait $app_pid
      status=$?
      check "SIG$sig once $moment: status 0" "[ -n '$reached' ] && [ $status -eq 0 ]" \
        "moment reached: ${reached:-no}; status $status; $(tail -2 "$h.err")"
      # The quit road stops the node first, with SIGTERM; a bare exit leaves it to be killed.
      [ $moment = node ] && check "SIG$sig once node: the node is stopped, not killed" "[ -s $h/node.stopped ]"
      none_left_of "$h" "SIG$sig once $moment"
    done
  done
  exec {nap_fd}>&-

  # Inherited as ignored (nohup's SIGHUP, a background job's SIGINT), SIGHUP and SIGINT stay so
  # while start-up is held and once the event loop runs, and the signal sent at each leaves the
  # application running; an ignored SIGTERM is taken all the same. SIGTERM then ends it.
  for sig in HUP INT TERM; do
    h=$dir/ignored-$sig
    num=$(kill -l $sig)
    settings_in "$h"
    mkfifo "$h.hold"
    before=$(registrations)
    HOME=$h TAVO_TEST_HOLD_START=$h.hold env --ignore-signal=$sig "$app" --autostart >"$h.out" 2>"$h.err" &
    app_pid=$!
    pids+=($app_pid)
    wait_for "$h.err" '^start held$' 30
    if [ $sig = TERM ]; then
      check "SIGTERM ignored at start: taken while start-up is held" "lives && caught $app_pid $num"
    else
      check "SIG$sig ignored at start: still ignored while start-up is held" "lives && in_mask $app_pid SigIgn $num"
      kill -$sig $app_pid
    fi
    # Let start-up go on: the open for writing waits for the hook's open.
    timeout 30 bash -c ': >"$0"' "$h.hold"
    for _ in $(seq 300); do [ "$(registrations)" -gt "$before" ] && break; sleep 0.1; done
    svc=$(awk '/^registered/ {s=$2} END {print s}' "$work/watcher.log")
    check "SIG$sig ignored at start: start-up goes on to the event loop" "[ \$(registrations) -gt $before ] && lives" \
      "$(tail -2 "$h.err")"
    if [ $sig = TERM ]; then
      check "SIGTERM ignored at start: taken once the event loop runs" "caught $app_pid $num"
    else
      check "SIG$sig ignored at start: still ignored once the event loop runs" "in_mask $app_pid SigIgn $num"
      kill -$sig $app_pid
      check "SIG$sig ignored at start: the event loop runs on after it" "[ \"\$(menu_entries)\" = \"\$menu_six\" ] && lives"
    fi
    kill -TERM $app_pid
    for _ in $(seq 600); do lives || break; sleep 0.1; done
    lives && kill -KILL $app_pid
    wait $app_pid
    status=$?
    check "SIG$sig ignored at start: SIGTERM ends it with status 0" "[ $status -eq 0 ]" "status $status; $(tail -2 "$h.err")"
    none_left_of "$h" "SIG$sig ignored at start"
  done
}
test_quit_signal_moments

# ---- a left click on the tray icon under a window manager ----
# A display of its own with a window manager, for these rows only: the position checked above is
# the window's own, with no manager to place it. From each state one click: hidden, the window is
# shown and focused; shown and focused, or shown behind another window, it is hidden; minimised,
# it is brought back, raised and focused.
test_tray_click_states() {
  local outer=$DISPLAY x_pid wm_pid cover_pid cover wid reached status
  Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/wm.display" >/dev/null 2>&1 &
  x_pid=$!
  pids+=($x_pid)
  wait_for "$work/wm.display" '^[0-9]+$' 30
  export DISPLAY=:$(cat "$work/wm.display")
  openbox --sm-disable >"$work/wm.log" 2>&1 &
  wm_pid=$!
  pids+=($wm_pid)
  for _ in $(seq 300); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
  check "the window manager runs" "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" "$(cat "$work/wm.log")"

  click() { item /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null; }
  # The window as the server and the window manager tell it.
  mapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
  minimised() { xprop -id "$1" _NET_WM_STATE 2>/dev/null | grep -q '_NET_WM_STATE_HIDDEN'; }
  active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
  on_top() { [ "$(xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null | grep -oE '0x[0-9a-f]+$')" = "$(printf '0x%x' "$1")" ]; }
  shown_focused() { mapped $wid && ! minimised $wid && active $wid && on_top $wid; }
  withdrawn() { ! mapped $wid && ! minimised $wid; }
  covered() { mapped $wid && ! minimised $wid && active $cover && on_top $cover; }
  iconic() { ! mapped $wid && minimised $wid; }
  until_() { local end=$((SECONDS + 30)); while [ $SECONDS -lt $end ]; do "$@" && return 0; sleep 0.1; done; return 1; }
  wm_state() {
    echo "$(xwininfo -id $wid 2>&1 | grep 'Map State'); $(xprop -id $wid _NET_WM_STATE 2>&1);" \
      "active $(xdotool getactivewindow 2>&1); $(xprop -root _NET_CLIENT_LIST_STACKING 2>&1)"
  }

  launch_for_tray wm
  check "under a window manager --autostart leaves the window hidden" "[ -z \"\$(visible_window)\" ] && lives"
  click
  wid=
  for _ in $(seq 300); do wid=$(visible_window); [ -n "$wid" ] && break; sleep 0.1; done
  check "hidden: one click shows and focuses the window" "[ -n '$wid' ] && until_ shown_focused" "$(wm_state)"
  click
  check "shown and focused: one click hides it" "until_ withdrawn" "$(wm_state)"

  click
  reached=
  until_ shown_focused && {
    xmessage -title cover -geometry 1400x1000+0+0 cover 2>/dev/null &
    cover_pid=$!
    pids+=($cover_pid)
    for _ in $(seq 300); do cover=$(xdotool search --name '^cover$' 2>/dev/null | head -1); [ -n "$cover" ] && break; sleep 0.1; done
    [ -n "$cover" ] && until_ covered && reached=1
  }
  click
  check "behind another window: one click hides it" "[ -n '$reached' ] && until_ withdrawn" "behind reached: ${reached:-no}; $(wm_state)"

  click
  reached=
  until_ shown_focused && xdotool windowminimize $wid && until_ iconic && reached=1
  click
  check "minimised: one click brings it back shown, raised and focused" "[ -n '$reached' ] && until_ shown_focused" \
    "minimised reached: ${reached:-no}; $(wm_state)"
  import -window root "$root/artifacts/app/tray-click-wm.png" 2>/dev/null

  menu_click 6
  wait $app_pid
  status=$?
  check "under a window manager the application quits with status 0" "[ $status -eq 0 ]" "status $status"
  kill $cover_pid $wm_pid 2>/dev/null
  wait $cover_pid $wm_pid 2>/dev/null
  kill $x_pid
  wait $x_pid 2>/dev/null
  export DISPLAY=$outer
}
test_tray_click_states

# ---- the bridge answers only while the view shows the app's own page ----
# A test hook posts a message with the page's token, first from the app page, then from about:blank
# shown in the view in its place.
foreign=$work/foreign
mkdir -p "$foreign"
HOME=$foreign TAVO_TEST_FOREIGN_DOCUMENT=about:blank "$app" --autostart >"$foreign.out" 2>"$foreign.err" &
app_pid=$!
pids+=($app_pid)
wait_for "$foreign.out" '^TOKEN-POST about:blank ' 60
check "a message with the page's token is answered on the app page" \
  "grep -q '^TOKEN-POST tavo://localhost/index.html answered {\"ok\":{\"phase\":\"stopped\"' $foreign.out" "$(cat "$foreign.out")"
check "the same token from about:blank is refused and writes no login item" \
  "grep -qx \"TOKEN-POST about:blank refused .*IPC call refused: not from the application's page\" $foreign.out && [ -z \"\$(ls -A \"$foreign/.config/autostart\" 2>/dev/null)\" ]" \
  "$(cat "$foreign.out"; ls "$foreign/.config/autostart" 2>&1)"
kill -TERM $app_pid
wait $app_pid

# ---- all the node started ends with it, even what left its process group ----
# A copy of the application beside a tavo-node whose `start` starts a process in a session of its
# own and a double-forked one in a group of its own, both deaf to SIGTERM; the node's environment
# carries a mark that they inherit. Roads: Stop node, Quit, SIGTERM and SIGKILL of the application.
test_escapes_end() {
  local dir=$work/escapes road status escaped refused
  mkdir -p "$dir/bin" "$dir/home/.tavo-node"
  cp "$app" "$bin/tavo-keeper" "$dir/bin/"
  cp "$bin/fake_node" "$dir/bin/fake_node"
  cp "$bin/tavo-node" "$dir/bin/stand-in"
  cat >"$dir/bin/tavo-node" <<SH
#!/bin/sh
here=\$(dirname "\$0")
case "\$1" in
  start) TAVO_ESCAPE_MARK=$dir FAKE_NODE_STEPS=\$(printf 'pid %s\nterm-exit 0\nescape %s\ndouble-fork %s\nout up\nhang' "$dir/node.pid" "$dir/esc.pid" "$dir/dbl.pid") exec "\$here/fake_node" ;;
  *) exec "\$here/stand-in" "\$@" ;;
esac
SH
  chmod +x "$dir/bin/tavo-node"
  printf '%s\n' '{"onboarded": true, "walletBackedUp": true, "model": null,' \
    ' "backend": {"kind": "byo", "url": "http://127.0.0.1:9", "localId": null},' \
    ' "gateway": "ws://127.0.0.1:9", "keypairPath": "'"$dir"'/home/id.json", "parallel": 1, "knownNodeId": null}' \
    >"$dir/home/.tavo-node/app.json"
  # Live processes with the mark (a zombie's environment reads empty).
  marked() { grep -lzxF "TAVO_ESCAPE_MARK=$dir" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | paste -sd' '; }
  none_left() {
    local p
    for p in $escaped; do [ ! -e /proc/$p ] || grep -q '^[^)]*) Z' /proc/$p/stat 2>/dev/null || return 1; done
    [ -z "$(marked)" ]
  }
  launch_escapes() {
    local before
    before=$(registrations)
    HOME=$dir/home stdbuf -oL "$dir/bin/tavo-node-app" --autostart >"$dir/app.out" 2>"$dir/app.err" &
    app_pid=$!
    pids+=($app_pid)
    for _ in $(seq 300); do [ "$(registrations)" -gt "$before" ] && break; sleep 0.1; done
    svc=$(awk '/^registered/ {s=$2} END {print s}' "$work/watcher.log")
  }
  # Starts the node from the tray (again while a stopped one is still being handled) and waits
  # for the three.
  start_escapes() {
    rm -f "$dir"/*.pid
    refused=$(grep -c 'already running' "$dir/app.err")
    menu_click 3
    for _ in $(seq 300); do
      [ -s "$dir/node.pid" ] && [ -s "$dir/esc.pid" ] && [ -s "$dir/dbl.pid" ] && break
      if [ "$(grep -c 'already running' "$dir/app.err")" -gt "$refused" ]; then
        refused=$(grep -c 'already running' "$dir/app.err")
        menu_click 3
      fi
      sleep 0.1
    done
    escaped="$(cat "$dir/node.pid" "$dir/esc.pid" "$dir/dbl.pid" 2>/dev/null | tr '\n' ' ')"
    check "$1: the node runs with a process in a session of its own and a double-forked one" \
      "[ \$(wc -w <<<'$escaped') -eq 3 ] && [ \$(wc -w <<<\"\$(marked)\") -eq 3 ]" "pids '$escaped', marked '$(marked)'; $(tail -3 "$dir/app.err")"
  }
  check_none_left() {
    local p
    for _ in $(seq 300); do none_left && break; sleep 0.1; done
    check "$1: nothing the node started is left" "none_left" \
      "still running: $(for p in $(marked); do ps -o pid=,pgid=,sid=,args= -p $p; done 2>/dev/null)"
    for p in $(marked); do kill -KILL $p 2>/dev/null; done
  }

  launch_escapes
  start_escapes "Stop node"
  menu_click 4
  check_none_left "Stop node"
  check "Stop node: the application lives on" "kill -0 $app_pid && ! grep -q '^[^)]*) Z' /proc/$app_pid/stat"
  start_escapes "Quit"
  menu_click 6
  wait $app_pid
  status=$?
  check "Quit with escaped descendants exits with status 0" "[ $status -eq 0 ]" "status $status"
  check_none_left "Quit"
  for road in TERM KILL; do
    launch_escapes
    start_escapes "SIG$road"
    kill -$road $app_pid
    wait $app_pid
    status=$?
    [ $road = TERM ] && check "SIGTERM with escaped descendants exits with status 0" "[ $status -eq 0 ]" "status $status"
    check_none_left "SIG$road"
  done
}
if [ -x "$bin/fake_node" ]; then test_escapes_end; else bad "built: $bin/fake_node"; fi

# ---- a stop reaches the node wherever it stands ----
# A copy of the application beside a tavo-node whose `start` leaves its process group for a
# session or a group of its own, or stays, and then ends on SIGTERM or ignores it; it notes each
# SIGTERM. Stop node: the SIGTERM, the SIGKILL 4 s later where it is ignored, the phase stopped.
# Quit: the SIGTERM and status 0. Nothing with the run's HOME is left either way.
test_stop_reaches_the_node() {
  local dir=$work/reach where ends road label t0 gone_ms status
  mkdir -p "$dir/bin"
  cp "$app" "$bin/tavo-keeper" "$bin/fake_node" "$dir/bin/"
  cp "$bin/tavo-node" "$dir/bin/stand-in"
  cat >"$dir/bin/tavo-node" <<'SH'
#!/bin/sh
here=$(dirname "$0")
case "$1" in start) FAKE_NODE_SCRIPT=$HOME/steps exec "$here/fake_node" ;; *) exec "$here/stand-in" "$@" ;; esac
SH
  chmod +x "$dir/bin/tavo-node"
  settings() { # home
    mkdir -p "$1/.tavo-node"
    printf '%s\n' '{"onboarded": true, "walletBackedUp": true, "model": null,' \
      ' "backend": {"kind": "byo", "url": "http://127.0.0.1:9", "localId": null},' \
      ' "gateway": "ws://127.0.0.1:9", "keypairPath": "'"$1"'/id.json", "parallel": 1, "knownNodeId": null}' \
      >"$1/.tavo-node/app.json"
  }
  left_in() { grep -lszx "HOME=$1" /proc/[0-9]*/environ | cut -d/ -f3 | paste -sd' '; }
  launch_reach() { # home
    local before
    before=$(registrations)
    HOME=$1 TAVO_TEST_PAGE_SCRIPT=$root/app/tests/shell/app/phase_probe.js stdbuf -oL "$dir/bin/tavo-node-app" --autostart \
      >"$1/app.out" 2>"$1/app.err" &
    app_pid=$!
    pids+=($app_pid)
    for _ in $(seq 300); do [ "$(registrations)" -gt "$before" ] && break; sleep 0.1; done
    svc=$(awk '/^registered/ {s=$2} END {print s}' "$work/watcher.log")
    wait_for "$1/app.out" '^PROBE listening' 30
  }
  await_pid_file() { local p; for _ in $(seq 300); do p=$(cat "$1" 2>/dev/null); [ -n "$p" ] && { echo "$p"; return; }; sleep 0.1; done; }
  # Starts the node of the row from the tray; sets `node`.
  start_reach() { # home where ends
    rm -f "$1/node.pid" "$1/term"
    {
      case $2 in session) echo new-session ;; group) echo new-group ;; esac
      echo "term-note $1/term"
      [ "$3" = ends ] && echo "term-exit 0"
      printf '%s\n' "pid $1/node.pid" "out up" hang
    } >"$1/steps"
    menu_click 3
    node=$(await_pid_file "$1/node.pid")
  }
  node_alive() { [ -e /proc/$node ] && ! grep -q '^[^)]*) Z' /proc/$node/stat 2>/dev/null; }
  await_node_gone() { for _ in $(seq 600); do node_alive || return 0; sleep 0.02; done; return 1; }
  nothing_left() { # home
    for _ in $(seq 300); do [ -z "$(left_in "$1")" ] && return 0; sleep 0.1; done; return 1
  }

  # Stop node: one application for all rows, each a new start.
  local home=$dir/stop
  settings "$home"
  launch_reach "$home"
  for where in group session stays; do
    for ends in ends ignores; do
      label="Stop node, node $where, $ends SIGTERM"
      start_reach "$home" $where $ends
      check "$label: the node runs" "[ -n '$node' ] && node_alive" "$(tail -3 "$home/app.err")"
      local stopped_before
      stopped_before=$(grep -c '^PROBE phase stopped$' "$home/app.out")
      t0=$(date +%s%N)
      menu_click 4
      check "$label: the node gets SIGTERM" "wait_for '$home/term' '^term$' 30" "$(tail -3 "$home/app.err")"
      await_node_gone
      gone_ms=$((($(date +%s%N) - t0) / 1000000))
      if [ $ends = ignores ]; then
        check "$label: SIGKILL follows 4 s after the stop" "! node_alive && [ $gone_ms -ge 4000 ]" "gone after $gone_ms ms"
      else
        check "$label: the node ends at the SIGTERM" "! node_alive && [ $gone_ms -lt 4000 ]" "gone after $gone_ms ms"
      fi
      check "$label: the phase reaches stopped" \
        "for _ in \$(seq 300); do [ \$(grep -c '^PROBE phase stopped\$' '$home/app.out') -gt $stopped_before ] && break; sleep 0.1; done; [ \$(grep -c '^PROBE phase stopped\$' '$home/app.out') -gt $stopped_before ]" \
        "$(grep '^PROBE phase' "$home/app.out" | tail -3 | paste -sd' ')"
      check "$label: neither the node nor its keeper is left" \
        "for _ in \$(seq 300); do [ -z \"\$(pgrep -P $app_pid -x tavo-keeper)\" ] && break; sleep 0.1; done; [ -z \"\$(pgrep -P $app_pid -x tavo-keeper)\" ] && ! node_alive" \
        "$(pgrep -a -P $app_pid)"
    done
  done
  menu_click 6
  wait $app_pid
  status=$?
  check "Stop node rows: the application quits with status 0" "[ $status -eq 0 ]" "status $status"
  check "Stop node rows: nothing with their HOME is left" "nothing_left '$home'" "$(left_in "$home")"

  # Quit: an application of its own for each row.
  for where in group session stays; do
    for ends in ends ignores; do
      label="Quit, node $where, $ends SIGTERM"
      home=$dir/quit-$where-$ends
      settings "$home"
      launch_reach "$home"
      start_reach "$home" $where $ends
      check "$label: the node runs" "[ -n '$node' ] && node_alive" "$(tail -3 "$home/app.err")"
      menu_click 6
      wait $app_pid
      status=$?
      check "$label: status 0" "[ $status -eq 0 ]" "status $status"
      check "$label: the node got SIGTERM" "grep -qx term '$home/term'" "$(tail -3 "$home/app.err")"
      check "$label: nothing with its HOME is left" "nothing_left '$home'" "$(left_in "$home")"
      for p in $(left_in "$home"); do kill -KILL $p 2>/dev/null; done
    done
  done
}
if [ -x "$bin/fake_node" ]; then test_stop_reaches_the_node; else bad "built: $bin/fake_node"; fi

# ---- without a display the build fails with the start-up message ----
err=$(env -u DISPLAY "$app" 2>&1 >/dev/null)
code=$?
check "without a display: exit status 101" "[ $code -eq 101 ]" "status $code"
check "without a display: the build error is named" "grep -q '^error while building TAVO Node: ' <<<\"\$err\"" "$err"

finish
