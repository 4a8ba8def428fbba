# A private desktop session for end-to-end runs: Xvfb on a free display (from :20 up), a D-Bus session bus, a
# window manager (openbox), a tray host (trayer) and a notification daemon (dunst).
# start_desktop exports DISPLAY and DBUS_SESSION_BUS_ADDRESS; stop_desktop ends all of it.
# Source it from bash; needs a writable DESKTOP_DIR (a temporary folder of the caller).

start_desktop() {
  local dir=${DESKTOP_DIR:?DESKTOP_DIR must name a folder}
  mkdir -p "$dir"
  DESKTOP_PIDS=()

  # A display that neither a lock file nor a socket claims, chosen and started one session at
  # a time (a lock file), so parallel sessions never pick the same one.
  local n=${DESKTOP_FIRST_DISPLAY:-20} xvfb_pid ready=0
  exec {lock_fd}>"${TMPDIR:-/tmp}/velorin2-xvfb-start.lock"
  flock -w 60 "$lock_fd" || true
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 "${DESKTOP_SIZE:-1920x1080}x24" -nolisten tcp >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  DESKTOP_PIDS+=("$xvfb_pid")
  for _ in $(seq 1 300); do
    kill -0 "$xvfb_pid" 2>/dev/null || break
    if xdpyinfo -display ":$n" >/dev/null 2>&1; then ready=1; break; fi
    sleep 0.1
  done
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

  openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  DESKTOP_PIDS+=($!)
  wait_for "window manager" 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' || return 1
  trayer --edge top --align right --widthtype request --height 32 --transparent false \
    --SetDockType true --expand true >"$dir/trayer.log" 2>&1 &
  DESKTOP_PIDS+=($!)
  wait_for "tray host" 'xdotool search --class trayer >/dev/null 2>&1' || return 1
  dunst >"$dir/dunst.log" 2>&1 &
  DESKTOP_PIDS+=($!)
  wait_for "notification daemon" 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q "boolean true"' || return 1
}

# wait_for <what> <shell test>: up to 30 s (a busy machine starts things slowly).
wait_for() {
  for _ in $(seq 1 300); do
    eval "$2" && return 0
    sleep 0.1
  done
  echo "desktop: $1 did not start; logs:" >&2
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
