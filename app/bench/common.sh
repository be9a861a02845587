# Shared by the application benchmarks (sourced): a display of their own and an onboarded operator
# whose settings point at nothing, so the application opens on the dashboard.

# Starts Xvfb on a free display, records its process id in `pids` and exports DISPLAY.
bench_display() {
  local n disp=
  for n in $(seq 150 199); do [ -e /tmp/.X11-unix/X$n ] || { disp=$n; break; }; done
  Xvfb ":$disp" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$disp ] && break; sleep 0.1; done
  export DISPLAY=:$disp
}

# wait_for file pattern seconds
wait_for() { local end=$((SECONDS + $3)); while [ $SECONDS -lt $end ]; do grep -qE "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done; return 1; }

# A keypair made by the stand-in node program and settings that name it. usage: bench_operator build
bench_operator() {
  mkdir -p "$HOME/.tavo-node"
  "$1/bin/tavo-node" wallet --keypair "$HOME/id.json" >/dev/null
  cat >"$HOME/.tavo-node/app.json" <<JSON
{"onboarded": true, "walletBackedUp": true, "model": null,
 "backend": {"kind": "byo", "url": "http://127.0.0.1:9", "localId": null},
 "gateway": "ws://127.0.0.1:9", "keypairPath": "$HOME/id.json", "parallel": 1, "knownNodeId": null}
JSON
}
