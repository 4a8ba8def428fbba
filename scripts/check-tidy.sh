#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy (only the checks it enables) over the
# translation units of app/, in parallel; fails on the first finding. The headers of app/ are
# checked through the units that include them.
# Usage: scripts/check-tidy.sh <build folder with compile_commands.json>
#        scripts/check-tidy.sh --file <source> [compiler arguments...]   (one file, no build)
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
if ! command -v clang-tidy >/dev/null 2>&1; then
  echo "missing program clang-tidy (package clang-tidy)" >&2
  exit 1
fi
# Headers are ours when they sit in the source tree's own folders, not in the build's generated
# code (moc output lives under a build folder's app/ too).
TIDY=(clang-tidy --quiet --warnings-as-errors='*' "--config-file=$ROOT/.clang-tidy"
  "--header-filter=^$ROOT/(app|tests|tools|bench)/")

if [[ ${1:-} == --file ]]; then
  source_file="$2"
  shift 2
  "${TIDY[@]}" "$source_file" -- -std=c++20 "$@"
  exit $?
fi

BUILD="${1:?usage: check-tidy.sh <build folder>}"
if [[ ! -f $BUILD/compile_commands.json ]]; then
  echo "no $BUILD/compile_commands.json: configure the build first" >&2
  exit 1
fi
# The sources of app/ named by the build (moc and resource units are generated, not ours).
mapfile -t units < <(/usr/bin/python3 - "$BUILD/compile_commands.json" "$ROOT/app/" <<'PY'
import json, sys
entries = json.load(open(sys.argv[1]))
print("\n".join(sorted({e["file"] for e in entries if e["file"].startswith(sys.argv[2])})))
PY
)
if ((${#units[@]} == 0)); then
  echo "no unit of app/ in $BUILD/compile_commands.json" >&2
  exit 1
fi
jobs=$(nproc 2>/dev/null || echo 2)
printf '%s\0' "${units[@]}" |
  xargs -0 -n 4 -P "$jobs" "${TIDY[@]}" -p "$BUILD" 2> >(grep -v '^[0-9]* warnings* generated' >&2)
status=$?
if ((status != 0)); then
  echo "clang-tidy: findings above (naming rule of CONTRIBUTING.md)" >&2
  exit 1
fi
echo "clang-tidy: ${#units[@]} units of app/ clean"
