#!/usr/bin/env bash
# Compile-checks the Windows implementations with the mingw-w64 cross compiler: they are built
# only on Windows, so this keeps them honest on Linux.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$CXX" >/dev/null; then
  echo "missing program $CXX (package g++-mingw-w64-x86-64)" >&2
  exit 1
fi
status=0
count=0
for f in app/platform/win32/*.cpp; do
  [ -e "$f" ] || continue
  count=$((count + 1))
  if ! "$CXX" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -DUNICODE -D_UNICODE -DNOMINMAX \
      -DWIN32_LEAN_AND_MEAN -Iapp "$f"; then
    echo "check-win32: FAILED $f" >&2
    status=1
  fi
done
# The resource script: manifest, icon and version record.
WINDRES=${MINGW_WINDRES:-x86_64-w64-mingw32-windres}
if ! command -v "$WINDRES" >/dev/null; then
  echo "missing program $WINDRES (package binutils-mingw-w64-x86-64)" >&2
  exit 1
fi
out=$(mktemp)
(cd app/resources && "$WINDRES" velorin2.rc -O coff -o "$out") || { echo "check-win32: FAILED velorin2.rc" >&2; status=1; }
rm -f "$out"
echo "check-win32: $count files checked"
exit $status
