#!/usr/bin/env bash
# Figures of the running program on a private desktop (Xvfb, window manager, tray host):
#   - start-up: from launch to the icon in the tray (the installer's bootstrap file included,
#     so two requests to the local stand-in service);
#   - idle: resident memory and CPU time used over 60 s in the tray;
#   - key to window: from the trigger key (xdotool) to the ticket window being mapped.
# Usage: bench/desktop/idle_and_latency.sh [idle seconds, 60 by default] [key presses, 10]
# Builds the release preset first (PRESET=dev for another). Traffic stays on loopback.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
PRESET=${PRESET:-release}
IDLE_S=${1:-60}
PRESSES=${2:-10}

scripts/lib/check-programs.sh
export CCACHE_DIR=${CCACHE_DIR:-$ROOT/build/.ccache}
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" --target Velorin2 velorin2_standin velorin2_data >/dev/null
BIN=$ROOT/build/$PRESET/bin

WORK=$(mktemp -d /tmp/velorin2-bench-XXXXXX)
PIDS=()
source scripts/lib/desktop.sh
source scripts/lib/demo.sh
cleanup() {
  stop_pids
  stop_desktop
  rm -rf "$WORK"
}
trap cleanup EXIT
DESKTOP_DIR=$WORK/desktop start_desktop
start_standin "$WORK/standin" "$WORK/standin.log" || exit 1
PROFILE=$WORK/profile
make_profile "$PROFILE" bootstrap

now_ms() { echo $(($(date +%s%N) / 1000000)); }
tray_icon_shown() { xwininfo -root -tree 2>/dev/null | grep -q '"Velorin2": ("Velorin2" "Velorin2")  [0-9]\{1,2\}x'; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

START=$(now_ms)
(
  velorin2_env "$PROFILE"
  exec "$BIN/Velorin2"
) >"$WORK/velorin2.log" 2>&1 &
APP=$!
PIDS=("$APP" "${PIDS[@]}")
until tray_icon_shown; do
  kill -0 "$APP" 2>/dev/null || { echo "Velorin2 ended early" >&2; cat "$WORK/velorin2.log" >&2; exit 1; }
  [ $(($(now_ms) - START)) -lt 60000 ] || { echo "no tray icon after 60 s" >&2; exit 1; }
  sleep 0.01
done
STARTUP_MS=$(($(now_ms) - START))

# The update check (after 6 s) and the configuration sync (after 4 s) belong to the start:
# the idle window opens once they are done.
sleep 10
HZ=$(getconf CLK_TCK)
CPU0=$(cpu_ticks "$APP")
sleep "$IDLE_S"
CPU1=$(cpu_ticks "$APP")
IDLE_RSS=$(rss_kib "$APP")
IDLE_CPU_MS=$(((CPU1 - CPU0) * 1000 / HZ))

LATENCIES=()
for _ in $(seq 1 "$PRESSES"); do
  before=$(xdotool search --all --onlyvisible --pid "$APP" --name '^Velorin2$' 2>/dev/null | sort | tr '\n' ' ' || true)
  t0=$(now_ms)
  xdotool key Scroll_Lock
  while :; do
    after=$(xdotool search --all --onlyvisible --pid "$APP" --name '^Velorin2$' 2>/dev/null | sort | tr '\n' ' ' || true)
    # A new window id: each capture replaces the open ticket window.
    if [ -n "$after" ] && [ "$after" != "$before" ]; then break; fi
    [ $(($(now_ms) - t0)) -lt 20000 ] || { echo "no ticket window after 20 s" >&2; exit 1; }
    sleep 0.005
  done
  LATENCIES+=($(($(now_ms) - t0)))
  sleep 1
done
AFTER_RSS=$(rss_kib "$APP")
SORTED=$(printf '%s\n' "${LATENCIES[@]}" | sort -n)
MEDIAN=$(echo "$SORTED" | sed -n "$(((${#LATENCIES[@]} + 1) / 2))p")
WORST=$(echo "$SORTED" | tail -n 1)

SCREEN=$(xdpyinfo | awk '/dimensions:/ { print $2 }')
echo "Velorin2 ($PRESET build) on a private ${SCREEN} Xvfb desktop ($(nproc) cores, $(date -u +%Y-%m-%d))"
row() { printf '  %-34s %s\n' "$1" "$2"; }
row "start-up to tray icon:" "${STARTUP_MS} ms (bootstrap from the installer's file included)"
row "idle ${IDLE_S} s in the tray:" "CPU ${IDLE_CPU_MS} ms, resident memory $((IDLE_RSS / 1024)) MiB"
row "key to ticket window mapped:" "median ${MEDIAN} ms, worst ${WORST} ms over ${PRESSES} presses"
row "resident memory after the presses:" "$((AFTER_RSS / 1024)) MiB"
