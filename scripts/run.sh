#!/usr/bin/env bash
# Builds the application and the stand-in node program (nothing else) in a folder of their own,
# then starts the application and says when it is up.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
echo "Building the application in build-app/ (the first build takes several minutes)"
cmake -S . -B build-app -G Ninja -DTAVO_TEST_HOOKS=OFF -DTAVO_BUILD_BENCH=OFF >/dev/null
cmake --build build-app -j"$(nproc)" --target tavo-node-app tavo-node

build-app/bin/tavo-node-app "$@" &
app=$!
trap 'kill -TERM $app 2>/dev/null' INT TERM HUP
# The application is up once it holds its name on the session bus.
id=$(sed -nE 's/.*"identifier": *"([^"]+)".*/\1/p' app/manifest.json)
for _ in $(seq 300); do
  kill -0 $app 2>/dev/null || break
  if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
       --method org.freedesktop.DBus.NameHasOwner "$id" 2>/dev/null | grep -q true; then
    # Only a StatusNotifierItem host puts the tray icon in the panel; without one the application
    # has said so itself.
    hosted=
    if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
         --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true; then
      # A watcher that cannot tell counts as hosting, as the application takes it.
      answer=$(gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered \
        2>/dev/null) || answer=
      [[ $answer = *false* ]] || hosted=1
    fi
    shown_by="start the application again" tray=
    if [ -n "$hosted" ]; then
      shown_by="click the tray icon"
      tray="; its tray icon sits in the panel's status area (left click shows or hides the window, right click opens the menu)"
    fi
    case " $* " in
      *" --autostart "*) where="its window stays hidden until you $shown_by" ;;
      *) where="its window \"TAVO Node\" is open on display ${DISPLAY:-${WAYLAND_DISPLAY:-?}}" ;;
    esac
    echo "TAVO Node is up: $where$tray"
    break
  fi
  sleep 0.2
done
set +e
wait $app
status=$?
# A signal that reached the script went on to the application: wait for its exit.
while kill -0 $app 2>/dev/null; do wait $app; status=$?; done
exit $status
