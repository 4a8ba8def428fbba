# Pieces shared by the run command and the desktop benchmark: the stand-in service, a demo
# profile, the program's environment, and stopping what was started. Source it from bash.
# Processes started here are added to the caller's PIDS array; stop_pids ends them.

# start_standin <data dir> <log>: sets API_URL and ROOT_URL once the stand-in accepts requests
# (it prints "listening on http://127.0.0.1:PORT/api").
start_standin() {
  "$BIN/velorin2_standin" --data "$1" --port 0 >"$2" 2>&1 &
  PIDS+=($!)
  API_URL=""
  for _ in $(seq 1 100); do
    API_URL=$(sed -n 's/^listening on \(http[^ ]*\/api\)$/\1/p' "$2" | head -n 1)
    [ -n "$API_URL" ] && break
    sleep 0.1
  done
  if [ -z "$API_URL" ]; then
    echo "the stand-in service did not start:" >&2
    cat "$2" >&2
    return 1
  fi
  ROOT_URL=${API_URL%/api}
}

# make_profile <dir> [bootstrap]: a fresh home for the program; with "bootstrap", the file an
# installer leaves configures it (Marivane Informatique, client C1001) without any window.
make_profile() {
  rm -rf "$1"
  mkdir -p "$1/appdata/Velorin2" "$1/config" "$1/runtime"
  chmod 700 "$1/runtime"
  if [ "${2:-}" = bootstrap ]; then
    printf '{"distributor_slug": "marivane-informatique", "client_number": "C1001"}\n' \
      >"$1/appdata/Velorin2/pending_install_bootstrap.json"
  fi
}

# velorin2_env <profile>: exports what the program needs to run on that profile against the
# stand-in. The connectivity probe asks the stand-in too: nothing leaves the machine.
velorin2_env() {
  local port=${ROOT_URL##*:}
  export VELORIN2_API_URL=$API_URL HOME=$1 APPDATA=$1/appdata
  export XDG_CONFIG_HOME=$1/config XDG_RUNTIME_DIR=$1/runtime
  export VELORIN2_PROBE_TCP1=127.0.0.1:$port VELORIN2_PROBE_TCP2=127.0.0.1:$port
  export VELORIN2_PROBE_URL1=$ROOT_URL/ VELORIN2_PROBE_URL2=$ROOT_URL/
}

# stop_pids: SIGTERM to every process in PIDS, then up to 10 s for each to end.
stop_pids() {
  local pid
  for pid in "${PIDS[@]:-}"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]:-}"; do
    [ -n "$pid" ] && timeout 10 tail --pid="$pid" -f /dev/null 2>/dev/null || true
  done
  PIDS=()
}

# show_demo_desktop <folder> [size]: paints a made-up desktop (taskbar, terminals, an editor, a
# photograph) as the root window's background, so that the screenshots the program sends show
# what a user would send. Needs $BIN/velorin2_fake_desktop and a display.
show_demo_desktop() {
  local picture=$1/desktop.png runtime
  runtime=$(mktemp -d)
  chmod 700 "$runtime"
  XDG_RUNTIME_DIR=$runtime timeout 60 "$BIN/velorin2_fake_desktop" "$picture" 7 >/dev/null
  local status=$?
  rm -rf "$runtime"
  [ $status = 0 ] || { echo "the demo desktop picture could not be drawn" >&2; return 1; }
  # ImageMagick's display ends with status 1 even once the background is set.
  display -window root "$picture" || true
}
