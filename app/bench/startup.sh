#!/usr/bin/env bash
# Start-up and memory of tavo-node-app under Xvfb, beside the floor: the smallest program that does
# what the application must, a GtkWindow with a WebKitWebView loading a blank page from a custom
# scheme of its own (registered secure and CORS-enabled like the application's), shown
# (app/bench/floor.c). The floor is built here and both run with the same environment, the same
# session bus and the same page probe, interleaved (floor, application, floor, application...).
# Where GL runs on the CPU the application has its page painted on the CPU too (it sets
# WEBKIT_SKIA_ENABLE_CPU_RENDERING for its web process); the floor then gets the same setting, and
# the floor as it starts by default runs in each round as a figure of its own.
# Each is timed from its exec to the second frame after its content is in the document: for the
# floor its blank page, for the application the dashboard (shown, no --autostart). The probe
# stamps that moment with the wall clock inside the web process, so no polling delay enters the
# figure. It also stamps the page's navigation start and its phases, and the version line, which
# only the environment report fills, is timed as a figure of its own.
# Goal: the median of the per-pair ratios (each pair run back to back) at most 1.20. The last line
# is "PASS" or "FALLS SHORT".
# usage: app/bench/startup.sh [build dir] [runs]
# The build must have the test hooks (-DTAVO_TEST_HOOKS=ON, as scripts/test.sh configures it).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}; runs=${2:-10}
[[ $build = /* ]] || build=$root/$build
if [ -z "${TAVO_BENCH_INNER:-}" ]; then exec env TAVO_BENCH_INNER=1 dbus-run-session -- bash "$0" "$build" "$runs" 2>/dev/null | grep -v "^SpiRegistry"; exit; fi
. "$root/app/bench/common.sh"
bench_session
bench_operator "$build"
"$build/bin/sni_watcher" >"$work/watcher.log" 2>&1 & pids+=($!)
wait_for "$work/watcher.log" '^watching' 5 || { echo "FALLS SHORT: the stand-in watcher did not start"; exit 1; }

bench_floor || exit 1

# The probe, the same for both but for what counts as content. Times are wall-clock ms (the
# process clock of the web process, which is the system's): navigation start, the probe's own run
# at the document's end (the main script evaluated), content in the document, the second frame
# after it; for the application also the version line, the second frame after that and the splash.
probe() { # selector of the content, selector of the version line or empty
  cat <<JS
(() => {
  const now = () => performance.timeOrigin + performance.now();
  const at = { nav: performance.timeOrigin, script: now() };
  const post = (line) => window.webkit.messageHandlers.testlog.postMessage(line);
  const frames = (k, then) => requestAnimationFrame(() => requestAnimationFrame(() => { at[k] = now(); then(); }));
  const ms = (k) => (k in at ? at[k].toFixed(1) : '-');
  let content = false, version = '$2' === '';
  const report = () => {
    if (!('frame' in at) || !version || !('vframe' in at || '$2' === '')) return;
    post('times ' + ['nav', 'script', 'content', 'frame', 'version', 'vframe', 'splash'].map(ms).join(' '));
  };
  const check = () => {
    if (!('splash' in at) && document.querySelector('.splash')) at.splash = now();
    if (!content && document.querySelector('$1')) {
      content = true; at.content = now(); frames('frame', report);
    }
    if ('$2' !== '' && !('version' in at)) {
      const v = document.querySelector('$2');
      if (v && /^v\d/.test(v.textContent)) { at.version = now(); version = true; frames('vframe', report); }
    }
    return content && version;
  };
  if (check()) return;
  const mo = new MutationObserver(() => { if (check()) mo.disconnect(); });
  mo.observe(document.documentElement, { childList: true, subtree: true, characterData: true });
})();
JS
}
probe '#root' '' >"$work/floor.js"
probe '.shell' '.side-foot .version' >"$work/app.js"

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
# Resident, proportional and private dirty memory in MB of one process; shared library text
# counts whole in the first.
mem_of() { awk '/^Rss:/ {r=$2} /^Pss:/ {p=$2} /^Private_Dirty:/ {d=$2} END {printf "%.1f %.1f %.1f", r/1024, p/1024, d/1024}' "/proc/$1/smaps_rollup" 2>/dev/null || echo "0 0 0"; }
mem_text() { set -- $1; echo "$1 MB resident, $2 MB proportional, $3 MB private dirty"; }

# One run: exec, wait for the probe's times line (30 s at most), leave the line in $times and the
# process id in $pid; the times are turned into ms since exec.
run_one() { # name, probe, command...
  local name=$1 probe=$2 out=$work/out.$1.$RANDOM t0 line
  shift 2
  t0=$(date +%s%N)
  TAVO_TEST_PAGE_SCRIPT=$probe "$@" >"$out" 2>/dev/null &
  pid=$!
  wait_for "$out" '^times ' 30 || { echo "FALLS SHORT: $name showed no content within 30 s" >&2; times=""; return 1; }
  line=$(grep -m1 '^times ' "$out")
  times=$(echo "$line" | awk -v t0="$t0" '{ s = ""; for (i = 2; i <= NF; i++) s = s " " ($i == "-" ? "-" : sprintf("%.0f", $i - t0 / 1e6)); print substr(s, 2) }')
}
stop_one() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }

# The application's painting, read from its web process's environment in a first run that counts
# for nothing else.
run_one app "$work/app.js" stdbuf -oL "$build/bin/tavo-node-app" || exit 1
app_paint=$(web_paint $pid)
stop_one
floor_env=(); default_floor=0
if [ -n "$app_paint" ] && [ -z "${!paint_var+set}" ]; then floor_env=("$app_paint"); default_floor=1; fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
: >"$work/floor.times"; : >"$work/default.times"; : >"$work/app.times"; : >"$work/ratios"
for i in $(seq "$runs"); do
  last=$([ "$i" -eq "$runs" ] && echo 1 || echo 0)
  if [ "$default_floor" = 1 ]; then
    run_one default "$work/floor.js" stdbuf -oL "$work/floor" "$work/floor.js" || exit 1
    echo "$times" >>"$work/default.times"; dt=$(echo "$times" | cut -d' ' -f4)
    stop_one
  fi
  run_one floor "$work/floor.js" env "${floor_env[@]}" stdbuf -oL "$work/floor" "$work/floor.js" || exit 1
  echo "$times" >>"$work/floor.times"; ft=$(echo "$times" | cut -d' ' -f4)
  if [ "$last" = 1 ]; then
    sleep 3; fweb=$(web_child $pid); floor_main=$(mem_of $pid); floor_web=$(mem_of "${fweb:-0}")
  fi
  stop_one
  run_one app "$work/app.js" stdbuf -oL "$build/bin/tavo-node-app" || exit 1
  echo "$times" >>"$work/app.times"; at=$(echo "$times" | cut -d' ' -f4)
  if [ "$last" = 1 ]; then
    sleep 3; aweb=$(web_child $pid); app_main=$(mem_of $pid); app_web=$(mem_of "${aweb:-0}")
  fi
  stop_one
  awk -v a="$at" -v f="$ft" 'BEGIN {printf "%.3f\n", a / f}' >>"$work/ratios"
  echo "run $i: floor $ft ms, application $at ms$([ "$default_floor" = 1 ] && echo "; floor as by default $dt ms")"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

col() { awk -v c="$2" '$c != "-" {print $c}' "$work/$1.times" | median; }
echo "machine load (1, 5, 15 min): before $load_before, after $load_after, on $(nproc) processors"
echo "environment of both: GDK_BACKEND=$GDK_BACKEND LIBGL_ALWAYS_SOFTWARE=$LIBGL_ALWAYS_SOFTWARE NO_AT_BRIDGE=$NO_AT_BRIDGE WEBKIT_DISABLE_DMABUF_RENDERER=${WEBKIT_DISABLE_DMABUF_RENDERER-unset}"
engine_default="the engine's default"
echo "painting: the application's web process with ${app_paint:-$engine_default}, the floor's with ${floor_env[*]:-$engine_default}"
echo "phases, ms since exec, medians of $runs runs: navigation start / main script evaluated / content in the document / its second frame"
echo "  floor:       $(col floor 1) / $(col floor 2) / $(col floor 3) / $(col floor 4)"
echo "  application: $(col app 1) / $(col app 2) / $(col app 3) / $(col app 4); version line $(col app 5), its second frame $(col app 6)"
echo "  application's splash in the document: $(col app 7)"
if [ "$default_floor" = 1 ]; then
  echo "  floor as by default ($paint_var unset): $(col default 1) / $(col default 2) / $(col default 3) / $(col default 4)"
fi
f=$(col floor 4); a=$(col app 4); v=$(col app 6)
echo "memory 3 s after the last run's first frame:"
echo "  main process: application $(mem_text "$app_main"); floor $(mem_text "$floor_main")"
echo "  web process:  application $(mem_text "$app_web"); floor $(mem_text "$floor_web")"
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
# Private dirty memory is each process's own; the proportional share moves with whatever else runs.
set -- $app_main; am=$3; set -- $floor_main; fm=$3; set -- $app_web; aw=$3; set -- $floor_web; fw=$3
echo "  private dirty memory, application / floor: main process $(ratio_of $am $fm) x, web process $(ratio_of $aw $fw) x"
echo "version line on screen: $v ms, $(ratio_of $v $f) x the floor's median"
[ "$default_floor" = 1 ] && echo "dashboard on screen against the floor as by default: $(ratio_of $a $(col default 4)) x (ratio of the medians)"
r=$(median <"$work/ratios"); r=$(awk -v r="$r" 'BEGIN {printf "%.2f", r}')
echo "goal: the dashboard on screen within 1.20 x the floor, the median of $runs interleaved pairs' ratios"
echo "$(awk -v r="$r" 'BEGIN {print (r <= 1.20) ? "PASS" : "FALLS SHORT"}'): dashboard on screen $a ms, floor (a blank page in a shown web view) $f ms (medians), ratio $r (median of the pairs; ratio of the medians $(ratio_of $a $f); goal <= 1.20)"
