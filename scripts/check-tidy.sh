#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy (only the checks it enables) over the
# translation units of app/, in parallel; fails on any finding. The headers of app/ are checked
# through the units that include them. A unit whose inputs (source, headers, flags, tools,
# settings) are unchanged since it was found clean is not checked again: the record of clean
# units, tests/tidy_clean/<build folder>.txt, is committed, so a clean clone benefits too.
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
# The sources of app/ named by the build (moc and resource units are generated, not ours), each
# checked only when what it reads changed since the record says it was clean
# (scripts/lib/tidy_changed.py; VELORIN2_TIDY_ALL=1 checks them all).
RECORD="$ROOT/tests/tidy_clean/$(basename "$(cd "$BUILD" && pwd)").txt"
if ! /usr/bin/python3 "$ROOT/scripts/lib/tidy_changed.py" "$ROOT" "$BUILD" "$RECORD" -- "${TIDY[@]}"; then
  echo "clang-tidy: findings above (naming rule of CONTRIBUTING.md)" >&2
  exit 1
fi
