# Starts a private Xvfb (1920x1080) on a free display and exports DISPLAY; stop_xvfb ends it.
start_xvfb() {
  local n=${VELORIN2_DISPLAY:-90}
  while [ -e /tmp/.X${n}-lock ] || [ -e /tmp/.X11-unix/X${n} ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb did not start" >&2
  return 1
}

stop_xvfb() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
}
