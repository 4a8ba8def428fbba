#!/usr/bin/env bash
# Runs the program against the local stand-in service (seeded with the demo distributors).
# Installs what is needed and builds first. The program's configuration, home and autostart
# folder are a fresh demo profile under build/run/ (the user's own are never touched).
#
#   scripts/run.sh              an installer's bootstrap file configures the workstation
#                               (Marivane Informatique, client C1001) without any window
#   scripts/run.sh --wizard     no bootstrap file: the first-configuration wizard opens
#   scripts/run.sh --out DIR    where the headless run writes its results
#
# With an X display (DISPLAY set) the program runs there until Ctrl-C. Without one, the same
# command runs headless on a private desktop (Xvfb, window manager, tray host) and plays the
# main road itself: trigger key, form, first action button, success card; the screenshots and
# the ticket that the service stored are written into the output folder.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

WIZARD=0
OUT=""
while [ $# -gt 0 ]; do
  case "$1" in
    --wizard) WIZARD=1 ;;
    --out) OUT=$2; shift ;;
    *) echo "usage: scripts/run.sh [--wizard] [--out DIR]" >&2; exit 2 ;;
  esac
  shift
done
HEADLESS=0
[ -z "${DISPLAY:-}" ] && HEADLESS=1
if [ $HEADLESS = 1 ] && [ $WIZARD = 1 ]; then
  echo "run.sh: --wizard needs a display to answer the wizard" >&2
  exit 2
fi

scripts/install-deps.sh
scripts/lib/check-programs.sh  # a missing program stops here, before the build
export CCACHE_DIR=${CCACHE_DIR:-$ROOT/build/.ccache}
cmake --preset dev >/dev/null
cmake --build --preset dev --target Velorin2 velorin2_standin velorin2_mainroad velorin2_data \
  velorin2_fake_desktop
BIN=$ROOT/build/dev/bin

RUN_DIR=$ROOT/build/run
PROFILE=$RUN_DIR/profile
rm -rf "$RUN_DIR/standin-data"
mkdir -p "$RUN_DIR/standin-data"
source scripts/lib/demo.sh
if [ $WIZARD = 0 ]; then make_profile "$PROFILE" bootstrap; else make_profile "$PROFILE"; fi

PIDS=()
DESKTOP_PIDS=()
cleanup() {
  stop_pids
  [ ${#DESKTOP_PIDS[@]} -gt 0 ] && stop_desktop
  return 0
}
trap cleanup EXIT
trap 'echo; echo "run.sh: stopping"; exit 0' INT TERM

if [ $HEADLESS = 1 ]; then
  source scripts/lib/desktop.sh
  DESKTOP_DIR=$RUN_DIR/desktop start_desktop
  show_demo_desktop "$RUN_DIR/desktop" || exit 1
fi

start_standin "$RUN_DIR/standin-data" "$RUN_DIR/standin.log" || exit 1

APP_LOG=$RUN_DIR/velorin2.log
(
  velorin2_env "$PROFILE"
  exec "$BIN/Velorin2"
) > >(tee "$APP_LOG") 2>&1 &
APP_PID=$!
PIDS=("$APP_PID" "${PIDS[@]}")

if [ $HEADLESS = 0 ]; then
  cat <<EOF

run.sh: Velorin2 runs against the stand-in service at $API_URL
  - press Scroll Lock (Arrêt défil) to open a ticket window;
  - received tickets, with their screenshots: $ROOT_URL/ in a browser;
  - demo profile: $PROFILE (program output in $APP_LOG);
  - Ctrl-C stops the program and the service.

EOF
  wait "$APP_PID" || true
  exit 0
fi

OUT=${OUT:-$RUN_DIR/mainroad-$(date +%Y%m%d-%H%M%S)}
echo "run.sh: headless on display $DISPLAY; playing the main road"
if "$BIN/velorin2_mainroad" --control "$ROOT_URL" --pid "$APP_PID" --out "$OUT"; then
  echo "run.sh: done; results in $OUT"
else
  echo "run.sh: the main road failed; program output in $APP_LOG, results so far in $OUT" >&2
  exit 1
fi
