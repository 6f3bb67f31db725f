#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds QOLA and runs every test: the unit tests under sanitizers
# and the fuzz targets (scripts/test-hardening.sh), then the unit tests, the tests in the real
# engine under a private Xvfb, the real program, and the plain-browser test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
(cd "$root/tests/browser" && npm ci --no-audit --no-fund --silent)
"$root/scripts/build.sh"
"$root/scripts/test-hardening.sh"

# A private home and XDG folders: the engine and the file chooser write caches and recent-file
# lists, which must not land in the real home.
scratch=$(mktemp -d /tmp/qola-test-XXXXXX)
export HOME=$scratch/home XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache \
  XDG_CONFIG_HOME=$scratch/config XDG_STATE_HOME=$scratch/state XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" \
  "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# xdg-open must never reach a real browser from a test.
export BROWSER=/bin/false
unset XDG_CURRENT_DESKTOP WAYLAND_DISPLAY || true

# Our own X server, wide enough for the 1440 x 960 window. -displayfd picks a free display number
# and writes it once the server is ready.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$scratch"' EXIT
for _ in $(seq 300); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
[ -s "$scratch/display" ] || { cat "$scratch/xvfb.log"; echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n1 "$scratch/display")

cd "$root/build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
