#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential dpkg-dev cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev nlohmann-json3-dev libsodium-dev libcurl4-openssl-dev libbrotli-dev ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcpp-httplib-dev
  xvfb xauth xdotool x11-utils openbox imagemagick dbus dbus-x11 chromium python3-gi gir1.2-webkit2-4.1
  desktop-file-utils appstream lintian
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The machine may carry its own Node.js; keep it when it is new enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f ui/package-lock.json ]; then
  (cd ui && npm ci --prefer-offline --no-audit --no-fund)
fi
