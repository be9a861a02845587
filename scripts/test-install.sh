#!/usr/bin/env bash
# The installed tree and the Debian package: installs a build into a temporary prefix, builds the
# package (scripts/package.sh), checks its fields, lintian's report and the binaries' hardening,
# unpacks it, builds it again to compare the bytes, builds the programs once more in a build
# folder outside the tree to compare theirs, and checks the debug info; then starts each tree's application as
# scripts/test-app.sh starts the build's: under Xvfb, with a session bus of its own
# (dbus-run-session), a temporary HOME and the stand-in StatusNotifierWatcher.
# usage: scripts/test-install.sh [build dir, configured with TAVO_TEST_HOOKS=ON].
# The last line is "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build = /* ]] || build=$root/$build

. "$root/scripts/app-harness.sh"
in_own_session TAVO_INSTALL_TEST_INNER "$0" "$build"

for f in "$build/bin/tavo-node-app" "$build/bin/sni_watcher"; do
  [ -x "$f" ] || { bad "built: $f"; finish; }
done
manifest=$root/app/manifest.json
ident() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["identity"][sys.argv[2]])' "$manifest" "$1"; }
id=$(ident identifier)
pkg=$(ident packageName)
version=$(ident version)
description=$(ident description)

start_work
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

# ---- the install tree ----
inst=$work/inst
cmake --install "$build" --prefix "$inst/usr" >"$work/install.log" 2>&1
check "cmake --install into a temporary prefix" "[ $? -eq 0 ]" "$(tail -5 "$work/install.log")"
tree() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort); }
want=$(LC_ALL=C sort <<EOF
usr/bin/$pkg
usr/libexec/$pkg/tavo-keeper
usr/libexec/$pkg/tavo-node
usr/share/applications/$id.desktop
usr/share/doc/$pkg/changelog.gz
usr/share/doc/$pkg/copyright
usr/share/icons/hicolor/128x128/apps/$id.png
usr/share/icons/hicolor/128x128@2/apps/$id.png
usr/share/icons/hicolor/32x32/apps/$id.png
usr/share/icons/hicolor/scalable/apps/tavo-tray-symbolic.svg
usr/share/man/man1/$pkg.1.gz
usr/share/metainfo/$id.metainfo.xml
EOF
)
got=$(tree "$inst")
check "the tree holds the application, the node program in its helper folder, icons, entry, metainfo" \
  "[ \"\$got\" = \"\$want\" ]" "$(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | paste -sd' ')"
sizes=$(for s in 32x32 128x128 128x128@2; do identify -format "$s %wx%h\n" "$inst/usr/share/icons/hicolor/$s/apps/$id.png"; done | paste -sd'|')
check "each theme icon has its folder's size" "[ '$sizes' = '32x32 32x32|128x128 128x128|128x128@2 256x256' ]" "$sizes"
check "the theme's symbolic icon is the recolourable tray mark" \
  "grep -q 'fill=\"currentColor\"' '$inst/usr/share/icons/hicolor/scalable/apps/tavo-tray-symbolic.svg'"

entry=$inst/usr/share/applications/$id.desktop
echo "     desktop-file-validate:"
dfv=$(desktop-file-validate "$entry" 2>&1); rc=$?
sed 's/^/       /' <<<"${dfv:-(nothing to report)}"
check "the launcher entry validates" "[ $rc -eq 0 ] && [ -z \"\$dfv\" ]"
key() { sed -n "s/^$1=//p" "$entry"; }
check "the entry carries the product's identity" \
  "[ \"\$(key Name)\" = 'TAVO Node' ] && [ \"\$(key Comment)\" = \"\$description\" ] && [ \"\$(key Icon)\" = '$id' ] && [ -n \"\$(key Categories)\" ]" \
  "$(grep -E '^(Name|Comment|Icon|Categories)=' "$entry" | paste -sd'|')"
check "the entry starts the installed executable" "[ \"\$(key Exec)\" = '\"$inst/usr/bin/$pkg\"' ]" "$(key Exec)"
echo "     appstreamcli validate:"
asv=$(appstreamcli validate --no-net "$inst/usr/share/metainfo/$id.metainfo.xml" 2>&1); rc=$?
sed 's/^/       /' <<<"$asv"
check "the AppStream metainfo validates" "[ $rc -eq 0 ]"

# ---- the package ----
pkglog=$work/package.log
bash "$root/scripts/package.sh" "$build" >"$pkglog" 2>&1
rc=$?
deb=$build/package/${pkg}_${version}_$(dpkg --print-architecture).deb
check "scripts/package.sh makes $(basename "$deb")" "[ $rc -eq 0 ] && [ -s '$deb' ]" "$(tail -5 "$pkglog")"
depends=$(dpkg-deb -f "$deb" Depends 2>/dev/null)
echo "     Depends: $depends"
check "the package depends on the libraries its binaries link" \
  "grep -q 'libc6' <<<\"\$depends\" && grep -q 'libgtk-3-0' <<<\"\$depends\" && grep -q 'libwebkit2gtk-4.1-0' <<<\"\$depends\" && grep -q 'libsodium' <<<\"\$depends\""
recommends=$(dpkg-deb -f "$deb" Recommends 2>/dev/null)
echo "     Recommends: $recommends"
check "the package recommends the programs the application runs (xdg-open, gdbus)" \
  "[ \"\$recommends\" = 'xdg-utils, libglib2.0-bin' ]"
echo "     lintian --pedantic -I:"
lint=$(lintian --pedantic -I --fail-on error "$deb" 2>&1); rc=$?
sed 's/^/       /' <<<"${lint:-(nothing to report)}"
check "lintian reports no error" "[ $rc -eq 0 ] && ! grep -q '^E:' <<<\"\$lint\""
check "lintian finds no hardening missing" "! grep -q ' hardening-' <<<\"\$lint\""
unpacked=$work/deb
dpkg-deb -x "$deb" "$unpacked"
check "the package holds what the install tree holds" "[ \"\$(tree '$unpacked')\" = \"\$got\" ]" \
  "$(diff <(echo "$got") <(tree "$unpacked") | grep '^[<>]' | paste -sd' ')"
# What Debian's hardening leaves in a binary; the names of those missing.
hardening_gaps() { # elf
  local dyn seg syms
  dyn=$(readelf -dW "$1" 2>&1); seg=$(readelf -lW "$1" 2>&1); syms=$(readelf --dyn-syms -W "$1" 2>&1)
  grep -qE '\(BIND_NOW\)|\(FLAGS(_1)?\).* (BIND_)?NOW' <<<"$dyn" || echo bind-now
  grep -q 'GNU_RELRO' <<<"$seg" || echo relro
  grep -q '(FLAGS_1).*PIE' <<<"$dyn" || echo pie
  grep -qE ' __[a-z0-9_]+_chk(@|$)' <<<"$syms" || echo fortify
  grep -q ' __stack_chk_fail' <<<"$syms" || echo stack-protector
}
for f in "usr/bin/$pkg" "usr/libexec/$pkg/tavo-node" "usr/libexec/$pkg/tavo-keeper"; do
  gaps=$(hardening_gaps "$unpacked/$f" | paste -sd' ')
  check "$f is built with bind-now, relro, PIE, fortified calls and the stack protector" "[ -z '$gaps' ]" "lacks $gaps"
done

# Built again from the same commit, later and under another umask, the package has the same bytes.
# Every archive member is root's and none is newer than the commit.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && [ -e "$root/.git" ]; then
  epoch=$(git -C "$root" log -1 --format=%ct)
else
  epoch=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$root/app/linux/changelog" -STimestamp)}
fi
archive_faults() { # deb epoch: members newer than the epoch or not owned by root
  python3 - "$@" <<'PY'
import io, sys, tarfile
deb, epoch = sys.argv[1], int(sys.argv[2])
data = open(deb, 'rb').read()
pos = 8  # after "!<arch>\n"
while pos < len(data):
    head = data[pos:pos + 60]
    name, size = head[:16].decode().strip(), int(head[48:58])
    mtime, owner = int(head[16:28]), (head[28:34].decode().strip(), head[34:40].decode().strip())
    body = data[pos + 60:pos + 60 + size]
    pos += 60 + size + size % 2
    if mtime > epoch or owner != ('0', '0'):
        print(f'{name} {mtime} {owner[0]}/{owner[1]}')
    if '.tar' in name:
        with tarfile.open(fileobj=io.BytesIO(body)) as tar:
            for m in tar.getmembers():
                if m.mtime > epoch or (m.uid, m.gid, m.uname, m.gname) != (0, 0, 'root', 'root'):
                    print(f'{name}:{m.name} {m.mtime} {m.uid}/{m.gid} {m.uname}/{m.gname}')
PY
}
faults=$(archive_faults "$deb" "$epoch" 2>&1 | head -5 | paste -sd' ')
check "every member of the package is root's and no newer than the commit ($epoch)" "[ -z \"\$faults\" ]" "$faults"
first=$work/first.deb
cp "$deb" "$first"
(umask 077 && bash "$root/scripts/package.sh" "$build") >"$pkglog" 2>&1
rc=$?
listing() { # deb: its members and their files with modes, owners and times
  ar tv "$1"
  dpkg-deb --ctrl-tarfile "$1" | tar -tv --numeric-owner --full-time -f -
  dpkg-deb --fsys-tarfile "$1" | tar -tv --numeric-owner --full-time -f -
}
check "a second build of the package from the same commit has the same bytes" \
  "[ $rc -eq 0 ] && cmp -s '$first' '$deb'" \
  "$(tail -3 "$pkglog" | paste -sd' '); $(diff <(listing "$first") <(listing "$deb") 2>&1 | grep '^[<>]' | head -6 | paste -sd' ')"

# The programs without the shell, built in another build folder, outside the tree and named
# otherwise, with the same settings: the same bytes as this build's, debug info and build id
# included, since no path of the build folder reaches the binaries.
other=$work/elsewhere/tavo-out
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
{ cmake -S "$root" -B "$other" -G Ninja -DCMAKE_C_COMPILER="$(cache CMAKE_C_COMPILER)" \
    -DCMAKE_CXX_COMPILER="$(cache CMAKE_CXX_COMPILER)" -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" \
    -DTAVO_DEFAULT_GATEWAY="$(cache TAVO_DEFAULT_GATEWAY)" -DTAVO_BUILD_SHELL=OFF -DTAVO_BUILD_BENCH=OFF &&
  cmake --build "$other" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target tavo-node tavo-keeper; } >"$pkglog" 2>&1
rc=$?
for f in tavo-node tavo-keeper; do
  check "$f built in a folder outside the tree has the same bytes" "[ $rc -eq 0 ] && cmp -s '$build/bin/$f' '$other/bin/$f'" \
    "$(tail -3 "$pkglog" | paste -sd' '); build ids $(readelf -n "$build/bin/$f" "$other/bin/$f" 2>&1 | sed -n 's/.*Build ID: //p' | paste -sd' ')"
done
# Its debug info names no folder of this machine, and every compiled file by a path that is there
# from the top of the source tree, the build folder standing as ./build.
debug_faults() { # elf build-dir: the folders named, the compiled files not found
  grep -aoF -e "$root" -e "$other" "$1" | sort -u
  readelf --debug-dump=info --dwarf-depth=1 "$1" 2>/dev/null |
    sed -nE 's/.*DW_AT_(name|comp_dir) *: (\(indirect[^)]*\): )?//p' | sort -u |
    while IFS= read -r p; do
      case $p in
        ./build) ;;
        ./build/*) [ -f "$2/${p#./build/}" ] || echo "$p" ;;
        ./*) [ -f "$root/${p#./}" ] || echo "$p" ;;
        *) echo "$p" ;;
      esac
    done
}
for f in "$build/bin/$pkg" "$other/bin/tavo-node"; do
  faults=$(debug_faults "$f" "${f%/bin/*}" | head -5 | paste -sd' ')
  check "the debug info of $f names its files from the source tree" "[ -z \"\$faults\" ]" "$faults"
done

# ---- each tree started ----
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display")

svc_of() { echo "org.kde.StatusNotifierItem-$1-1"; }
quit_app() { # pid: Quit from the tray menu; the exit status
  menu_click 6
  for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && { kill "$1"; wait "$1"; return 1; }
  wait "$1"
}
no_host='^\[tray\] no StatusNotifierItem host on the session bus'

# A first run with no tray host: the setup page, a wallet made by the tree's node program, the
# login item, and the one line that tells why no tray icon shows.
first_run() { # label prefix
  local label=$1 prefix=$2 app=$2/bin/$pkg h=$work/$1-first
  mkdir -p "$h"
  HOME=$h TAVO_TEST_PAGE_SCRIPT=$root/app/tests/shell/app/install_probe.js stdbuf -oL "$app" >"$h.out" 2>"$h.err" &
  local app_pid=$!
  pids+=($app_pid)
  svc=$(svc_of $app_pid)
  wait_for "$h.out" 'PROBE probe (done|failed)' 120
  check "$label: the installed application shows the setup page" "grep -q 'PROBE setup shown' '$h.out'" "$(grep PROBE "$h.out" | tail -2; tail -3 "$h.err")"
  check "$label: the window opens with no tray host" "wait_visible 1 30"
  local key made
  key=$(sed -n 's/^PROBE wallet key //p' "$h.out")
  made=$(HOME=$h "$prefix/libexec/$pkg/tavo-node" wallet --keypair "$h/.config/solana/id.json" 2>&1)
  check "$label: the setup's wallet comes from the installed node program" "[ -n '$key' ] && [ '$key' = '$made' ]" \
    "page '$key', keypair '$made'; $(grep 'PROBE wallet' "$h.out")"
  check "$label: the login item is switched on" "grep -q 'PROBE autostart true' '$h.out'" "$(grep -E 'PROBE (autostart|probe)' "$h.out")"
  local exec
  exec=$(sed -n 's/^Exec=//p' "$h"/.config/autostart/*.desktop 2>/dev/null)
  check "$label: the login item starts the installed executable" "[ \"\$exec\" = '\"$(realpath "$app")\" --autostart' ]" "$exec"
  wait_for "$h.err" "$no_host" 30
  check "$label: no tray host is told once on standard error" "[ \"\$(grep -c '$no_host' '$h.err')\" = 1 ]" "$(cat "$h.err")"
  quit_app $app_pid
  check "$label: the application quits with status 0" "[ $? -eq 0 ]"
}

# With a tray host: the icon from the tree's own theme, the window's class as the entry names
# it, and the node started from the tray runs the tree's node program.
tray_run() { # label prefix
  local label=$1 prefix=$2 app=$2/bin/$pkg h=$work/$1-tray
  mkdir -p "$h/.tavo-node"
  "$prefix/libexec/$pkg/tavo-node" wallet --keypair "$h/id.json" >/dev/null 2>&1
  cat >"$h/.tavo-node/app.json" <<JSON
{"onboarded": true, "walletBackedUp": true, "model": null,
 "backend": {"kind": "byo", "url": "http://127.0.0.1:9", "localId": null},
 "gateway": "ws://127.0.0.1:9", "keypairPath": "$h/id.json", "parallel": 1, "knownNodeId": null}
JSON
  local before
  before=$(grep -c '^registered' "$work/watcher.log")
  rm -rf "$XDG_RUNTIME_DIR/tavo-node"
  HOME=$h stdbuf -oL "$app" --autostart >"$h.out" 2>"$h.err" &
  local app_pid=$!
  pids+=($app_pid)
  for _ in $(seq 300); do [ "$(grep -c '^registered' "$work/watcher.log")" -gt "$before" ] && break; sleep 0.1; done
  svc=$(svc_of $app_pid)
  check "$label: the tray item registers" "grep -q '^registered $svc' '$work/watcher.log'" "$(tail -2 "$work/watcher.log")"
  local props theme icon
  props=$(item /StatusNotifierItem --method org.freedesktop.DBus.Properties.GetAll org.kde.StatusNotifierItem)
  icon=$(sed -nE "s/.*'IconName': <'([^']*)'>.*/\1/p" <<<"$props")
  theme=$(sed -nE "s/.*'IconThemePath': <'([^']*)'>.*/\1/p" <<<"$props")
  check "$label: the tray icon comes from the tree's icon theme" \
    "[ \"\$(realpath -m \"\$theme\")\" = '$(realpath "$prefix/share/icons")' ] && [ -f \"\$theme/hicolor/scalable/apps/\$icon.svg\" ]" "$icon in $theme"
  check "$label: no copy of the icon is written at start-up" "[ ! -e '$XDG_RUNTIME_DIR/tavo-node' ]"
  check "$label: a tray host present, nothing is said about it" "! grep -q '$no_host' '$h.err'" "$(cat "$h.err")"
  item /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
  wait_visible 1 30
  local class want_class
  class=$(xprop -id "$(visible_window)" WM_CLASS 2>&1)
  want_class=$(sed -n 's/^StartupWMClass=//p' "$prefix/share/applications/$id.desktop")
  check "$label: the window's class is the entry's StartupWMClass" "grep -qF '\"$want_class\"' <<<\"\$class\"" "$class, entry '$want_class'"
  menu_click 3
  local node=
  for _ in $(seq 300); do
    node=$(node_under $app_pid)
    [ -n "$node" ] && break; sleep 0.1
  done
  check "$label: Start node from the tray runs the tree's node program" \
    "[ -n '$node' ] && [ \"\$(readlink /proc/$node/exe)\" = '$(realpath "$prefix/libexec/$pkg/tavo-node")' ]" \
    "node '$node' $(readlink /proc/$node/exe 2>&1); $(tail -3 "$h.err")"
  local keeper
  keeper=$(awk '{sub(/^.*\) /, ""); print $2}' /proc/$node/stat 2>/dev/null)
  check "$label: the node runs under the tree's keeper program" \
    "[ -n '$keeper' ] && [ \"\$(readlink /proc/$keeper/exe)\" = '$(realpath "$prefix/libexec/$pkg/tavo-keeper")' ]" \
    "keeper '$keeper' $(readlink /proc/$keeper/exe 2>&1)"
  quit_app $app_pid
  check "$label: Quit with the node running exits with status 0" "[ $? -eq 0 ]"
  node_gone() { [ ! -e /proc/$node ] || grep -q '^[^)]*) Z' /proc/$node/stat 2>/dev/null; }
  check "$label: the node ends with the application" "[ -z '$node' ] || { for _ in \$(seq 300); do node_gone && break; sleep 0.1; done; node_gone; }" "$node"
}

first_run installed "$inst/usr"
first_run package "$unpacked/usr"
"$build/bin/sni_watcher" >"$work/watcher.log" 2>&1 &
pids+=($!)
wait_for "$work/watcher.log" '^watching' 30 || bad "the stand-in watcher owns its name"
tray_run installed "$inst/usr"
tray_run package "$unpacked/usr"

finish
