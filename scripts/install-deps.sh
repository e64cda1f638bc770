#!/usr/bin/env bash
# Installs what the project builds, tests and runs with (Debian 12, as root).
set -euo pipefail

packages=(
  build-essential cmake g++ clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  libwxgtk3.2-dev libdbus-1-dev
  xvfb xauth x11-utils dbus-x11 dbus-bin at-spi2-core python3-pyatspi imagemagick python3-dbusmock
  iproute2 procps
  lintian desktop-file-utils appstream man-db file
  g++-mingw-w64-x86-64-posix googletest wine64 fonts-wine
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: run as root to install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
