#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (on a private Xvfb; the end-to-end tests
# bring desktops of their own), then the fuzz targets over their corpora and for a bounded time
# (scripts/fuzz.sh; VELORIN2_FUZZ_SECONDS per target, 10 by default).
# Usage: scripts/test.sh [preset] [extra ctest arguments...]   (preset: dev by default)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PRESET=${1:-dev}
shift || true

scripts/install-deps.sh
scripts/lib/check-programs.sh  # a missing program stops here, before the build

# Tests never see the user's own configuration or autostart entries.
SANDBOX=$(mktemp -d /tmp/velorin2-test-XXXXXX)
export HOME=$SANDBOX/home APPDATA=$SANDBOX/appdata XDG_CONFIG_HOME=$SANDBOX/config
export XDG_DATA_HOME=$SANDBOX/data
export XDG_RUNTIME_DIR=$SANDBOX/runtime
# The tests' X server is their own Xvfb, whatever desktop they are started from.
unset XDG_SESSION_TYPE WAYLAND_DISPLAY
mkdir -p "$HOME" "$APPDATA" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export CCACHE_DIR=${CCACHE_DIR:-$ROOT/build/.ccache}

cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET"

source scripts/lib/xvfb.sh
start_xvfb
trap 'stop_xvfb; rm -rf "$SANDBOX"' EXIT

# No session bus: a program that asks for one fails at once instead of autolaunching a bus that
# outlives the tests. (The end-to-end tests bring a desktop with a bus of its own.)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$SANDBOX/no-session-bus
ctest --preset "$PRESET" --output-on-failure -j2 "$@"

scripts/fuzz.sh
