#!/usr/bin/env bash
# Start-up and memory figures of tavo-node-app under Xvfb, beside the floor: an empty WebKitGTK
# window loading an empty page from a custom scheme (built here). Both windows are shown; each is
# ready at the second frame after its page has what it must show: for the floor its empty page,
# for the application the dashboard with the environment report's version line.
# Goal: the application's median at most 1.20 x the floor's of the same run. The last line is
# "PASS" or "FALLS SHORT".
# usage: app/bench/startup.sh [build dir] [runs]
# The build must have the test hooks (-DTAVO_TEST_HOOKS=ON, as scripts/test.sh configures it).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}; runs=${2:-10}
if [ -z "${TAVO_BENCH_INNER:-}" ]; then exec env TAVO_BENCH_INNER=1 dbus-run-session -- bash "$0" "$build" "$runs" 2>/dev/null | grep -v "^SpiRegistry"; exit; fi
[[ $build = /* ]] || build=$root/$build
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill $p 2>/dev/null; done; rm -rf "$work"' EXIT
export HOME=$work GDK_BACKEND=x11 NO_AT_BRIDGE=1
. "$root/app/bench/common.sh"
bench_display
bench_operator "$build"
"$build/bin/sni_watcher" >"$work/watcher.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do grep -q '^watching' "$work/watcher.log" 2>/dev/null && break; sleep 0.05; done

cat >"$work/floor.c" <<'C'
#include <webkit2/webkit2.h>
#include <stdio.h>
static void serve(WebKitURISchemeRequest *r, gpointer d) {
  (void)d;
  static const char page[] = "<!doctype html><title>floor</title><script>requestAnimationFrame(() => "
                             "requestAnimationFrame(() => webkit.messageHandlers.ready.postMessage(1)))</script>";
  GInputStream *s = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
  webkit_uri_scheme_request_finish(r, s, sizeof page - 1, "text/html"); g_object_unref(s);
}
static void ready(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer d) {
  (void)m; (void)r; (void)d; printf("ready\n"); fflush(stdout);
}
int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext *ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "floor", serve, NULL, NULL);
  GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "ready");
  g_signal_connect(ucm, "script-message-received::ready", G_CALLBACK(ready), NULL);
  GtkWidget *v = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, NULL));
  gtk_container_add(GTK_CONTAINER(w), v); gtk_window_set_default_size(GTK_WINDOW(w), 1120, 780);
  gtk_widget_show_all(w);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(v), "floor://localhost/");
  gtk_main();
}
C
cc -O2 -o "$work/floor" "$work/floor.c" $(pkg-config --cflags --libs webkit2gtk-4.1) || exit 1
# Ready: the dashboard is on screen with the version line, which only a report gives.
cat >"$work/probe.js" <<'JS'
(() => {
  // Also reports where the page's part of the time goes, in ms since the page's navigation
  // began: the main script evaluated (this probe runs at the document's end), the dashboard
  // rendered, the version line rendered, and the second frame after it.
  const at = { script: performance.now() };
  const mark = (k) => { if (!(k in at)) at[k] = performance.now(); };
  const shown = () => {
    if (document.querySelector('.shell')) mark('dashboard');
    const v = document.querySelector('.side-foot .version');
    return v && /^v\d/.test(v.textContent);
  };
  const post = (line) => window.webkit.messageHandlers.testlog.postMessage(line);
  const ready = () => {
    mark('version');
    requestAnimationFrame(() => requestAnimationFrame(() => {
      mark('frames');
      post('phases ' + ['script', 'dashboard', 'version', 'frames'].map((k) => Math.round(at[k])).join(' '));
      post('ready');
    }));
  };
  if (shown()) return ready();
  const mo = new MutationObserver(() => { if (shown()) { mo.disconnect(); ready(); } });
  mo.observe(document.documentElement, { childList: true, subtree: true, characterData: true });
})();
JS
# ms from exec to the first "ready" line of a program's output; leaves its pid in $work/pid.
time_to_ready() {
  local out=$work/out.$RANDOM t0 t1
  t0=$(date +%s%N)
  "$@" >"$out" 2>/dev/null & echo $! >"$work/pid"
  while ! grep -q '^ready' "$out" 2>/dev/null; do
    sleep 0.005
    [ $((($(date +%s%N) - t0) / 1000000)) -gt 30000 ] && { echo "FALLS SHORT: $1 was not ready within 30 s" >&2; break; }
  done
  t1=$(date +%s%N)
  grep '^phases' "$out" >>"$work/phases"
  echo $(((t1 - t0) / 1000000))
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
rss_kb() { awk '/^VmRSS/ {print $2}' /proc/$1/status; }
# Resident, proportional and private dirty memory in MB: shared library text counts whole in the first.
mem_line() { awk '/^Rss:/ {r=$2} /^Pss:/ {p=$2} /^Private_Dirty:/ {d=$2} END {printf "%d MB resident, %d MB proportional, %d MB private dirty", r/1024, p/1024, d/1024}' /proc/$1/smaps_rollup; }
children_rss_kb() { local s=0; for c in $(pgrep -P "$1"); do s=$((s + $(rss_kb "$c"))); done; echo $s; }

app_ms=(); floor_ms=()
for i in $(seq "$runs"); do
  floor_ms+=($(time_to_ready "$work/floor")); last_pid=$(cat "$work/pid")
  if [ "$i" -eq "$runs" ]; then sleep 3; floor_mem=$(mem_line $last_pid); fi
  kill $last_pid; wait $last_pid 2>/dev/null
  app_ms+=($(time_to_ready env TAVO_TEST_PAGE_SCRIPT="$work/probe.js" stdbuf -oL "$build/bin/tavo-node-app"))
  last_pid=$(cat "$work/pid")
  if [ "$i" -eq "$runs" ]; then
    sleep 3
    echo "memory after boot, idle: application $(( $(rss_kb $last_pid) / 1024 )) MB resident; web and helper processes $(( $(children_rss_kb $last_pid) / 1024 )) MB"
    echo "  application $(mem_line $last_pid); floor $floor_mem"
  fi
  kill $last_pid; wait $last_pid 2>/dev/null
done
f=$(printf '%s\n' "${floor_ms[@]}" | median); a=$(printf '%s\n' "${app_ms[@]}" | median)
r=$(awk "BEGIN {printf \"%.2f\", $a / $f}")
# The page's phases, medians of the runs, each in ms since the page's navigation began.
col_median() { awk -v c="$1" '{print $(c + 1)}' "$work/phases" | median; }
if [ -s "$work/phases" ]; then
  echo "page phases (ms since navigation, medians): main script evaluated $(col_median 1), dashboard rendered $(col_median 2), version line rendered $(col_median 3), second frame after it $(col_median 4)"
fi
echo "goal: the application on screen within 1.20 x the floor's time, medians of $runs runs each"
echo "$(awk "BEGIN {print ($r <= 1.20) ? \"PASS\" : \"FALLS SHORT\"}"): start-up to the dashboard on screen with its version line $a ms, floor (an empty shown WebKitGTK window) $f ms, ratio $r (goal <= 1.20)"
