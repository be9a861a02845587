# Shared by the application benchmarks (sourced): a display of their own and an onboarded operator
# whose settings point at nothing, so the application opens on the dashboard.

# A scratch HOME and a display of its own for one application run, both removed at exit: sets
# `work` and `pids`, which the exit kills.
bench_session() {
  work=$(mktemp -d)
  pids=()
  trap 'for p in "${pids[@]}"; do kill $p 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT
  export HOME=$work/home GDK_BACKEND=x11 NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1
  unset WAYLAND_DISPLAY
  bench_display
}

# The application runs the node program beside its own executable: here a copy of the application
# beside the scriptable fake node. usage: bench_scripted_app build
bench_scripted_app() {
  mkdir "$work/bin"
  cp "$1/bin/tavo-node-app" "$1/bin/tavo-keeper" "$work/bin/"
  cp "$1/bin/fake_node" "$work/bin/tavo-node"
}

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

# The floor (app/bench/floor.c), built into $work/floor.
bench_floor() {
  cc -O2 -o "$work/floor" "$root/app/bench/floor.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
}

# The web process of a running application or floor, and the painting it was started with.
paint_var=WEBKIT_SKIA_ENABLE_CPU_RENDERING
web_child() { pgrep -P "$1" WebKitWebProces | head -1; }
web_paint() { tr '\0' '\n' <"/proc/$(web_child "$1")/environ" 2>/dev/null | grep "^$paint_var="; }
