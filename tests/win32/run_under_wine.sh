#!/usr/bin/env bash
# Builds the Windows test program (the Win32 layer and the Qt-free logic that uses it) with the
# mingw-w64 cross compiler, statically, and runs it under Wine in a fresh, throw-away prefix.
# Usage: run_under_wine.sh [build folder] [section...]. Fails at once when the cross compiler or
# Wine is missing; every wait has a time limit.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=$(mkdir -p "${1:-$ROOT/build/win32-wine}" && cd "${1:-$ROOT/build/win32-wine}" && pwd)
shift || true
CXX=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
WINE=${WINE:-wine}
package_of() { awk -v p="$1" '$1 == p { print $2 }' "$ROOT/scripts/lib/programs.txt"; }

for tool in "$CXX" "$WINE" wineserver; do
  command -v "$tool" >/dev/null || { echo "missing program $tool (package $(package_of "$tool"))"; exit 1; }
done
[ -d /usr/include/nlohmann ] || { echo "run_under_wine: nlohmann headers missing (package nlohmann-json3-dev)"; exit 1; }

# Wine draws nothing here, but its window and hook machinery wants an X display.
if [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "missing program xvfb-run (package xvfb)"; exit 1; }
  exec timeout 600 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$OUT" "$@"
fi

# --- build: one object per source, rebuilt when it or a project header it includes changed ---
cd "$ROOT"
SOURCES=(app/platform/win32/*.cpp app/platform/*_common.cpp app/platform/path_trust_rule.cpp
         app/core/json_fields.cpp app/core/bounded_json.cpp app/core/policy.cpp
         app/core/policy_sources.cpp app/core/policy_table.cpp app/platform/test_overrides.cpp
         app/migration/legacy_location.cpp app/migration/legacy_removal.cpp tests/win32/*.cpp)
mkdir -p "$OUT/obj" "$OUT/include"
ln -sfn /usr/include/nlohmann "$OUT/include/nlohmann"  # header-only, the same for every target
export CXX OUT ROOT
compile() {
  local src=$1 obj="$OUT/obj/$(echo "$1" | tr / _).o"
  "$CXX" -std=c++20 -O1 -Wall -Wextra -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN -DVELORIN2_TEST_HOOKS=1 \
    -municode -I"$ROOT/app" -isystem "$OUT/include" -MMD -MF "$obj.d" -c "$ROOT/$src" -o "$obj"
}
export -f compile
stale=()
for src in "${SOURCES[@]}"; do
  obj="$OUT/obj/$(echo "$src" | tr / _).o"
  if [ ! -f "$obj" ] || [ ! -f "$obj.d" ]; then stale+=("$src"); continue; fi
  for dep in $(sed -e 's/\\$//' -e 's/^[^:]*://' "$obj.d"); do
    if [ "$dep" -nt "$obj" ]; then stale+=("$src"); break; fi
  done
done
if [ ${#stale[@]} -gt 0 ]; then
  echo "run_under_wine: compiling ${#stale[@]} file(s)"
  printf '%s\n' "${stale[@]}" | xargs -P 2 -I{} timeout 300 bash -c 'compile "$1"' _ {}
fi
OBJECTS=()
for src in "${SOURCES[@]}"; do OBJECTS+=("$OUT/obj/$(echo "$src" | tr / _).o"); done
EXE="$OUT/velorin2_wine_checks.exe"
timeout 300 "$CXX" -static -municode -o "$EXE" "${OBJECTS[@]}" \
  -lole32 -loleaut32 -luuid -lshell32 -ladvapi32 -lcrypt32 -lwintrust -lversion -luser32 -lgdi32 -lws2_32 -lwinhttp

# --- run: a fresh prefix, nothing fetched, nothing written outside it ---
PREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vlr2-wine.XXXXXX")
cleanup() {
  WINEPREFIX="$PREFIX/prefix" timeout 20 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$PREFIX"
}
trap cleanup EXIT
export WINEPREFIX="$PREFIX/prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono/Gecko download prompts, no menu entries written into the desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$PREFIX/home" XDG_CONFIG_HOME="$PREFIX/home/.config" XDG_DATA_HOME="$PREFIX/home/.local/share"
mkdir -p "$HOME"
start=$(date +%s)
timeout 180 "$WINE" wineboot --init >"$PREFIX/wineboot.log" 2>&1 || {
  echo "run_under_wine: wineboot failed"; cat "$PREFIX/wineboot.log"; exit 1; }
echo "run_under_wine: prefix ready in $(( $(date +%s) - start ))s"
status=0
timeout 240 "$WINE" "$EXE" "$@" || status=$?
[ $status -eq 124 ] && echo "run_under_wine: the test program timed out"
exit $status
