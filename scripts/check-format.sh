#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format (.clang-format at the root) makes
# of it, naming the files. Fix with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
command -v "$CLANG_FORMAT" >/dev/null || {
  echo "missing program $CLANG_FORMAT (package clang-format)" >&2; exit 1; }
command -v git >/dev/null || { echo "missing program git (package git)" >&2; exit 1; }
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "check-format: no tracked C++ files found" >&2; exit 1; }
present=()
for f in "${files[@]}"; do
  [ -e "$f" ] && present+=("$f")  # deleted but not yet committed: skipped
done
# One clang-format for all (a process per file costs ten times the time); file by file only
# to name the ones that fail.
if "$CLANG_FORMAT" --dry-run -Werror "${present[@]}" >/dev/null 2>&1; then
  echo "check-format: ${#files[@]} files formatted"
  exit 0
fi
bad=()
for f in "${present[@]}"; do
  "$CLANG_FORMAT" --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
[ ${#bad[@]} -gt 0 ] || { echo "check-format: clang-format failed" >&2; exit 1; }
printf 'check-format: not clang-formatted: %s\n' "${bad[@]}" >&2
"$CLANG_FORMAT" --dry-run -Werror "${bad[0]}" 2>&1 | head -20 >&2
exit 1
