#!/usr/bin/env bash
# Installs what QOLA needs to build, run and test on Debian 12, from Debian's packages only.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev libbrotli-dev libicu-dev libasio-dev
  googletest libgtest-dev libbenchmark-dev nlohmann-json3-dev
  librsvg2-bin icoutils icnsutils
  xdg-utils bubblewrap xdg-dbus-proxy
  xvfb xauth xdotool libgl1-mesa-dri
  clang-14 libclang-rt-14-dev
  chromium
)
# Node.js with npm, for the plain-browser test: a machine that already has both keeps its own
# (some bundle npm inside their nodejs package, which Debian's npm package conflicts with).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
