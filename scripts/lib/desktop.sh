# A private desktop session for end-to-end runs: Xvfb on a free display, a D-Bus session bus, a
# window manager (openbox), a tray host (trayer) and a notification daemon (dunst).
# start_desktop exports DISPLAY and DBUS_SESSION_BUS_ADDRESS; stop_desktop ends all of it.
# Source it from bash; needs a writable DESKTOP_DIR (a temporary folder of the caller).

start_desktop() {
  local dir=${DESKTOP_DIR:?DESKTOP_DIR must name a folder}
  mkdir -p "$dir"
  DESKTOP_PIDS=()

  # -displayfd lets Xvfb pick a free display itself, so parallel sessions never collide.
  local fifo="$dir/display"
  rm -f "$fifo"
  Xvfb -displayfd 3 -screen 0 "${DESKTOP_SIZE:-1920x1080}x24" -nolisten tcp \
    3>"$fifo" >"$dir/xvfb.log" 2>&1 &
  DESKTOP_PIDS+=($!)
  local n=""
  for _ in $(seq 1 100); do
    n=$(head -n 1 "$fifo" 2>/dev/null || true)
    [ -n "$n" ] && break
    sleep 0.1
  done
  if [ -z "$n" ]; then
    echo "desktop: Xvfb did not start" >&2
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
  trayer --edge top --align right --widthtype request --height 32 --transparent false \
    --SetDockType true --expand true >"$dir/trayer.log" 2>&1 &
  DESKTOP_PIDS+=($!)
  dunst >"$dir/dunst.log" 2>&1 &
  DESKTOP_PIDS+=($!)

  # Ready once the window manager and the tray host own their X selections.
  for _ in $(seq 1 100); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" &&
      xdotool search --class trayer >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  echo "desktop: window manager or tray host did not start" >&2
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
