#!/usr/bin/env bash
# Figures of the running program on a private desktop (Xvfb, window manager, tray host):
#   - start-up: from launch to the icon in the tray (the installer's bootstrap file included,
#     so two requests to the local stand-in service);
#   - idle: resident memory and CPU time used over the idle time in the tray;
#   - key to window: from the trigger key to the ticket window being mapped, and to its first
#     complete paint (description box and buttons drawn; each press replaces the open window);
#   - the floor: the same key opening an empty window of the same size in a bare program of the
#     same toolkit (velorin2_bare_window), plus the grab alone (bench_capture, warm buffers), and
#     the ratios ours / (bare + grab); Pillow's grab of all screens + PNG level 6 for comparison;
#   - memory after the ticket window closed, and the peak.
# Usage: bench/desktop/idle_and_latency.sh [--size WxH] [--background PICTURE|auto] [--bin DIR]
#                                          [idle seconds, 60] [key presses, 10]
# --background paints the root window with the picture (scaled to the size); "auto" makes a
# made-up busy desktop of that size with tools/screenshots (kept in build/bench-desktops). Without
# it the desktop is black. Builds the bench preset first (PRESET=dev for another). --bin measures
# the programs of another build as they are, nothing built (its bin/ folder: Velorin2,
# velorin2_standin, velorin2_key_to_window, velorin2_fake_desktop, velorin2_bare_window,
# bench_capture), e.g. a build of the commit before a change, to compare on the same desktop
# (a program that writes no paint stamp shows "-" for the paint). Traffic stays on loopback.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
PRESET=${PRESET:-bench}
SIZE=1920x1080
BACKGROUND=""
BIN=""
while [ $# -gt 0 ]; do
  case $1 in
    --size) SIZE=$2; shift 2 ;;
    --background) BACKGROUND=$2; shift 2 ;;
    --bin) BIN=$(cd "$2" && pwd); shift 2 ;;
    *) break ;;
  esac
done
IDLE_S=${1:-60}
PRESSES=${2:-10}
[[ $SIZE =~ ^[0-9]+x[0-9]+$ ]] || { echo "--size wants WxH, not $SIZE" >&2; exit 2; }

scripts/lib/check-programs.sh
if [ -z "$BIN" ]; then
  export CCACHE_DIR=${CCACHE_DIR:-$ROOT/build/.ccache}
  cmake --preset "$PRESET" >/dev/null
  cmake --build --preset "$PRESET" --target Velorin2 velorin2_standin velorin2_data \
    velorin2_key_to_window velorin2_fake_desktop velorin2_bare_window bench_capture >/dev/null
  BIN=$ROOT/build/$PRESET/bin
fi
for program in Velorin2 velorin2_standin velorin2_key_to_window velorin2_fake_desktop \
  velorin2_bare_window bench_capture; do
  [ -x "$BIN/$program" ] || { echo "no $program in $BIN" >&2; exit 2; }
done
PYTHON=/usr/bin/python3  # the system one has Pillow (python3-pil)

if [ "$BACKGROUND" = auto ]; then
  BACKGROUND=$ROOT/build/bench-desktops/desktop_$SIZE.png
  if [ ! -s "$BACKGROUND" ]; then
    mkdir -p "$(dirname "$BACKGROUND")"
    gen=$(mktemp -d /tmp/velorin2-bg-XXXXXX)
    (
      source scripts/lib/desktop.sh
      trap stop_desktop EXIT
      DESKTOP_DIR=$gen DESKTOP_SIZE=$SIZE start_desktop >/dev/null
      mkdir -p "$gen/run" && chmod 700 "$gen/run"
      XDG_RUNTIME_DIR=$gen/run timeout 60 "$BIN/velorin2_fake_desktop" "$BACKGROUND" 7
    )
    rm -rf "$gen"
  fi
fi
[ -z "$BACKGROUND" ] || [ -s "$BACKGROUND" ] || { echo "no picture $BACKGROUND" >&2; exit 2; }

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
DESKTOP_DIR=$WORK/desktop DESKTOP_SIZE=$SIZE start_desktop
if [ -n "$BACKGROUND" ]; then
  # The picture becomes the root window's background; ImageMagick exits once it is set (with
  # status 1 even then).
  display -window root -resize "$SIZE!" "$BACKGROUND" || true
fi
start_standin "$WORK/standin" "$WORK/standin.log" || exit 1
PROFILE=$WORK/profile
make_profile "$PROFILE" bootstrap

now_ms() { echo $(($(date +%s%N) / 1000000)); }
tray_icon_shown() { xwininfo -root -tree 2>/dev/null | grep -q '"Velorin2": ("Velorin2" "Velorin2")  [0-9]\{1,2\}x'; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
mem_kib() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
# Heap and stacks, mapped files (code, fonts), shared memory (the X grab segment), in MiB.
mem_parts() {
  awk '/^RssAnon:/ { a = $2 } /^RssFile:/ { f = $2 } /^RssShmem:/ { s = $2 }
    END { printf "heap %d, files %d, shared %d", a / 1024, f / 1024, s / 1024 }' "/proc/$1/status"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

START=$(now_ms)
(
  velorin2_env "$PROFILE"
  export VELORIN2_BENCH_PAINTED=$WORK/painted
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
IDLE_RSS=$(mem_kib "$APP" VmRSS)
IDLE_PARTS=$(mem_parts "$APP")
IDLE_CPU_MS=$(((CPU1 - CPU0) * 1000 / HZ))

# Pillow on the same desktop, before any ticket window is open: grab of all screens + PNG at
# level 6 in memory, median of the presses' count.
PILLOW_MS=$("$PYTHON" - "$PRESSES" <<'EOF'
import io, sys, time
from PIL import ImageGrab
times = []
for _ in range(int(sys.argv[1])):
    start = time.perf_counter()
    shot = ImageGrab.grab(all_screens=True)
    shot.save(io.BytesIO(), format="PNG", compress_level=6)
    times.append((time.perf_counter() - start) * 1000.0)
times.sort()
print(f"{times[(len(times) - 1) // 2]:.0f}")
EOF
)

# The grab alone with its buffers kept, as bench_capture times it (median of 5 runs).
GRAB_MS=$("$BIN/bench_capture" --benchmark_filter='^grab_warm/display' --benchmark_min_time=0.3 \
  --benchmark_repetitions=5 --benchmark_format=json 2>/dev/null | "$PYTHON" -c '
import json, sys
runs = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("aggregate_name") == "median"]
print("%.1f" % runs[0]["real_time"])')

: >"$WORK/painted"
"$BIN/velorin2_key_to_window" --painted "$WORK/painted" "$APP" Velorin2 Scroll_Lock "$PRESSES" \
  1000 >"$WORK/latencies"
OPEN_RSS=$(mem_kib "$APP" VmRSS)
"$BIN/velorin2_key_to_window" --close "$APP" Velorin2
sleep 3
CLOSED_RSS=$(mem_kib "$APP" VmRSS)
CLOSED_PARTS=$(mem_parts "$APP")
PEAK_RSS=$(mem_kib "$APP" VmHWM)
kill "$APP" && timeout 10 tail --pid="$APP" -f /dev/null || true

# The floor: the bare program on the same desktop, the same key, as many presses.
: >"$WORK/bare_painted"
VELORIN2_BENCH_PAINTED=$WORK/bare_painted XDG_RUNTIME_DIR=$PROFILE/runtime \
  "$BIN/velorin2_bare_window" >"$WORK/bare.log" 2>&1 &
BARE=$!
PIDS=("$BARE" "${PIDS[@]}")
sleep 2
"$BIN/velorin2_key_to_window" --painted "$WORK/bare_painted" "$BARE" "Velorin2 bare window" \
  Scroll_Lock "$PRESSES" 1000 >"$WORK/bare_latencies"
"$BIN/velorin2_key_to_window" --close "$BARE" "Velorin2 bare window"

col() { awk -v c="$2" '{ print $c }' "$1"; }
numbers() { grep -E '^[0-9.]+$' || true; }
MAPPED=$(col "$WORK/latencies" 1 | median)
WORST=$(col "$WORK/latencies" 1 | sort -n | tail -n 1)
BEST=$(col "$WORK/latencies" 1 | sort -n | head -n 1)
FIRST=$(head -n 1 "$WORK/latencies" | awk '{ print $1 }')
PAINTS=$(col "$WORK/latencies" 2 | numbers)
PAINTED=$(echo "$PAINTS" | median)
PAINTED_WORST=$(echo "$PAINTS" | sort -n | tail -n 1)
PAINTED_FIRST=$(head -n 1 "$WORK/latencies" | awk '{ print $2 }')
BARE_MAPPED=$(col "$WORK/bare_latencies" 1 | median)
BARE_PAINTED=$(col "$WORK/bare_latencies" 2 | numbers | median)
FLOOR=$(awk -v a="$BARE_MAPPED" -v b="$GRAB_MS" 'BEGIN { printf "%.1f", a + b }')
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f (1/%.1f)", a / b, b / a }'; }
of_floor() {
  if [ -z "$1" ] || [ "$1" = - ]; then echo "-"; return; fi
  awk -v a="$1" -v b="$FLOOR" 'BEGIN { printf "%.2f", a / b }'
}

SCREEN=$(xdpyinfo | awk '/dimensions:/ { print $2 }')
DESK=${BACKGROUND:+"$(basename "$BACKGROUND")"}
echo "Velorin2 ($BIN) on a private ${SCREEN} Xvfb desktop, background ${DESK:-black}" \
  "($(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg), $(date -u +%Y-%m-%d))"
row() { printf '  %-40s %s\n' "$1" "$2"; }
row "start-up to tray icon:" "${STARTUP_MS} ms (bootstrap from the installer's file included)"
row "idle ${IDLE_S} s in the tray:" \
  "CPU ${IDLE_CPU_MS} ms, resident memory $((IDLE_RSS / 1024)) MiB ($IDLE_PARTS)"
row "key to ticket window mapped:" \
  "median ${MAPPED} ms, best ${BEST} ms, worst ${WORST} ms, first ${FIRST} ms (${PRESSES} presses)"
row "key to ticket window painted:" \
  "median ${PAINTED:--} ms, worst ${PAINTED_WORST:--} ms, first ${PAINTED_FIRST:--} ms"
row "bare window, same key (floor):" "mapped median ${BARE_MAPPED} ms, painted ${BARE_PAINTED:--} ms"
row "grab alone, warm (bench_capture):" "median ${GRAB_MS} ms"
row "mapped / (bare + grab):" \
  "median $(of_floor "$MAPPED"), worst $(of_floor "$WORST") (floor ${FLOOR} ms)"
row "painted / (bare + grab):" \
  "median $(of_floor "$PAINTED"), worst $(of_floor "$PAINTED_WORST"), first $(of_floor "$PAINTED_FIRST")"
row "Pillow grab + PNG level 6, same desktop:" "median ${PILLOW_MS} ms"
row "key to window / Pillow (median):" "$(ratio "$MAPPED" "$PILLOW_MS")"
row "resident memory, last window open:" "$((OPEN_RSS / 1024)) MiB"
row "resident memory, window closed 3 s:" \
  "$((CLOSED_RSS / 1024)) MiB (idle + $(((CLOSED_RSS - IDLE_RSS) / 1024)) MiB; $CLOSED_PARTS)"
row "peak resident memory:" "$((PEAK_RSS / 1024)) MiB"
