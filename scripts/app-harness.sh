# Shared by the scripts that start the real application (sourced): the run inside a session bus of
# its own, the count of checks, a scratch folder, and the waits and tray calls on a running
# application.

# Runs the calling script again inside dbus-run-session, at most 900 s, showing its output as it
# comes, and ends with its verdict; inside that run (VARIABLE set) it returns at once.
# usage: in_own_session VARIABLE script args...
in_own_session() {
  local var=$1 log summary
  shift
  [ -n "${!var:-}" ] && return 0
  log=$(mktemp)
  env "$var=1" timeout -k 5 900 dbus-run-session -- bash "$@" 2> >(grep -v '^dbus-daemon\|^SpiRegistry' >&2) | tee "$log"
  summary=$(tail -1 "$log")
  rm -f "$log"
  if ! grep -qE '^[0-9]+ passed, [0-9]+ failed$' <<<"$summary"; then echo "0 passed, 1 failed"; exit 1; fi
  grep -qE ' 0 failed$' <<<"$summary"
  exit
}

passed=0
failed=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
bad() { echo "FAIL $1${2:+: $2}"; failed=$((failed + 1)); }
check() { if eval "$2"; then ok "$1"; else bad "$1" "${3:-}"; fi; }
finish() { echo "$passed passed, $failed failed"; exit $([ "$failed" -eq 0 ] && echo 0 || echo 1); }

# A scratch folder `work` and the list `pids` of what to kill at exit; GTK on X with software GL.
start_work() {
  work=$(mktemp -d)
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT
  unset WAYLAND_DISPLAY
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1
}

# A wait ends as soon as its condition holds; a crowded machine may take many seconds, so none
# gives up before 30.
wait_for() { # file pattern seconds
  local end=$((SECONDS + ($3 > 30 ? $3 : 30)))
  while [ $SECONDS -lt $end ]; do grep -qE "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
visible_window() { xdotool search --onlyvisible --name '^TAVO Node$' 2>/dev/null | head -1; }
wait_visible() { # want(1|0) seconds
  local end=$((SECONDS + ($2 > 30 ? $2 : 30)))
  while [ $SECONDS -lt $end ]; do
    if [ -n "$(visible_window)" ]; then [ "$1" = 1 ] && return 0; else [ "$1" = 0 ] && return 0; fi
    sleep 0.1
  done
  return 1
}
# The application runs each node program under a keeper of its process group.
node_under() { local k; for k in $(pgrep -x -P "$1" tavo-keeper); do pgrep -x -P "$k" tavo-node; done | head -1; }
# The tray item of the application on the bus name in `svc`.
item() { gdbus call --session --dest "$svc" --object-path "$@" 2>&1; }
menu_click() { item /MenuBar --method com.canonical.dbusmenu.Event "$1" clicked '<0>' 0 >/dev/null; }
