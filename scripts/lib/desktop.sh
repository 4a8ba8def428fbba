# A private desktop session for end-to-end runs: Xvfb on a free display, a D-Bus session bus, a
# window manager (openbox), a tray host (trayer) and a notification daemon (dunst).
# start_desktop exports DISPLAY and DBUS_SESSION_BUS_ADDRESS; stop_desktop ends all of it.
# Source it from bash; needs a writable DESKTOP_DIR (a temporary folder of the caller).

start_desktop() {
  local dir=${DESKTOP_DIR:?DESKTOP_DIR must name a folder}
  mkdir -p "$dir"
  DESKTOP_PIDS=()

  # A display that neither a lock file nor a socket claims, chosen and started one session at
  # a time (a lock file), so parallel sessions never pick the same one. The search starts at a
  # random number so that a server still shutting down is not taken for the new one.
  local n=$((20 + RANDOM % 400)) xvfb_pid ready=0
  exec {lock_fd}>"${TMPDIR:-/tmp}/velorin2-xvfb-start.lock"
  flock -w 60 "$lock_fd" || true
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  # -noreset: the server keeps its settings (the keyboard layout) when its last client leaves.
  Xvfb ":$n" -screen 0 "${DESKTOP_SIZE:-1920x1080}x24" -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  DESKTOP_PIDS+=("$xvfb_pid")
  for _ in $(seq 1 300); do
    kill -0 "$xvfb_pid" 2>/dev/null || break
    if xdpyinfo -display ":$n" >/dev/null 2>&1; then ready=1; break; fi
    sleep 0.1
  done
  sleep 0.2
  kill -0 "$xvfb_pid" 2>/dev/null || ready=0
  flock -u "$lock_fd"
  exec {lock_fd}>&-
  if [ $ready = 0 ]; then
    echo "desktop: Xvfb did not start on :$n" >&2
    cat "$dir/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$n"
  # A French keyboard, as on the client sites: typed accents then come from real keys (typing
  # a character that no key produces remaps a key on the fly, which clients may miss).
  setxkbmap -layout fr >"$dir/setxkbmap.log" 2>&1 || true

  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile 2>"$dir/dbus.log") || {
    echo "desktop: no D-Bus session bus" >&2
    return 1
  }
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
  DESKTOP_PIDS+=("$(echo "$bus" | sed -n 2p)")

  start_part "window manager" "$dir/openbox.log" \
    'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' \
    openbox --sm-disable || return 1
  start_part "tray host" "$dir/trayer.log" 'xdotool search --class trayer >/dev/null 2>&1' \
    trayer --edge top --align right --widthtype request --height 32 --transparent false \
    --SetDockType true --expand true || return 1
  start_part "notification daemon" "$dir/dunst.log" \
    'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q "boolean true"' \
    dunst || return 1
}

# start_part <what> <log> <ready test> <command...>: starts it in the background and waits up to
# 30 s until the test passes. On a busy machine a part may fail to connect to the fresh
# display and end at once: it is started again (three tries).
start_part() {
  local what=$1 log=$2 ready=$3 pid try
  shift 3
  # The parts keep their settings and caches in the session's folder, not in the user's home.
  local home="$DESKTOP_DIR/home"
  mkdir -p "$home"
  for try in 1 2 3; do
    HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache \
      XDG_DATA_HOME=$home/.local/share XDG_STATE_HOME=$home/.local/state "$@" >>"$log" 2>&1 &
    pid=$!
    for _ in $(seq 1 300); do
      if eval "$ready"; then
        DESKTOP_PIDS+=("$pid")
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
  done
  echo "desktop: $what did not start on $DISPLAY; logs:" >&2
  tail -n 20 "$DESKTOP_DIR"/*.log >&2
  return 1
}

stop_desktop() {
  local pid
  for pid in "${DESKTOP_PIDS[@]:-}"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  for pid in "${DESKTOP_PIDS[@]:-}"; do
    [ -n "$pid" ] && timeout 5 tail --pid="$pid" -f /dev/null 2>/dev/null || true
  done
  DESKTOP_PIDS=()
}
