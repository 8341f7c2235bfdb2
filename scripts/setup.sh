#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test the shell.
# Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang libclang-rt-14-dev
  libwebkit2gtk-4.1-dev libgl1-mesa-dri fonts-wqy-microhei
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libbrotli-dev libsodium-dev
  libarchive-dev libidn2-dev libpng-dev libicu-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-h2 openssl minisign xdg-utils desktop-file-utils appstream
  xvfb xauth imagemagick xdotool x11-utils dbus-daemon dbus-x11 at-spi2-core python3-gi gir1.2-atspi-2.0
)
# Node.js may come from elsewhere than Debian (its own npm included): only a
# machine without node and npm gets Debian's.
command -v node >/dev/null 2>&1 || APT_PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(npm)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Site vendor files (OpenCC dictionaries) and test-only JS tools.
if [ ! -d node_modules ] || [ package.json -nt node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  if [ -f package-lock.json ]; then npm ci --no-audit --no-fund --loglevel=error; else npm install --no-audit --no-fund --loglevel=error; fi
fi
