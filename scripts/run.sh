#!/usr/bin/env bash
# Runs the program against the local stand-in service: installs what is needed, builds, starts
# the stand-in on a free port, then runs Velorin2 with its configuration, home and autostart
# folder kept under build/run/ (the user's own are never touched). Needs an X display.
# Usage: scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

if [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: no X display (DISPLAY is not set); start one, e.g. Xvfb :95 & DISPLAY=:95 scripts/run.sh" >&2
  exit 1
fi

scripts/install-deps.sh
export CCACHE_DIR=${CCACHE_DIR:-$ROOT/build/.ccache}
cmake --preset dev >/dev/null
cmake --build --preset dev --target Velorin2 velorin2_standin

RUN_DIR=$ROOT/build/run
mkdir -p "$RUN_DIR/standin-data" "$RUN_DIR/home" "$RUN_DIR/home/appdata" "$RUN_DIR/home/config"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$RUN_DIR/runtime
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
fi

# The stand-in prints "listening on http://127.0.0.1:PORT/api" once it accepts requests.
STANDIN_LOG=$RUN_DIR/standin.log
"$ROOT/build/dev/bin/velorin2_standin" --data "$RUN_DIR/standin-data" --port 0 >"$STANDIN_LOG" 2>&1 &
STANDIN_PID=$!
trap 'kill "$STANDIN_PID" 2>/dev/null || true; wait "$STANDIN_PID" 2>/dev/null || true' EXIT
API_URL=""
for _ in $(seq 1 100); do
  API_URL=$(sed -n 's/^listening on \(http[^ ]*\/api\)$/\1/p' "$STANDIN_LOG" | head -n 1)
  [ -n "$API_URL" ] && break
  kill -0 "$STANDIN_PID" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$API_URL" ]; then
  echo "run.sh: the stand-in service did not start:" >&2
  cat "$STANDIN_LOG" >&2
  exit 1
fi
echo "run.sh: stand-in service at $API_URL (data in $RUN_DIR/standin-data)"

export VELORIN2_API_URL=$API_URL
export HOME=$RUN_DIR/home APPDATA=$RUN_DIR/home/appdata XDG_CONFIG_HOME=$RUN_DIR/home/config
set +e
"$ROOT/build/dev/bin/Velorin2"
CODE=$?
set -e
exit $CODE
