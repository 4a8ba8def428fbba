#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang with ASan and UBSan), replays each one's seed
# corpus from fuzz/corpus/<target>, then fuzzes it for a bounded time on a scratch copy.
# A crash stops the script with the input that caused it: add that file to the target's corpus
# and fix the code.
# Usage: scripts/fuzz.sh [seconds per target]   (VELORIN2_FUZZ_SECONDS, 20 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_PER_TARGET=${1:-${VELORIN2_FUZZ_SECONDS:-20}}
TARGETS=(fuzz_service_answers fuzz_config_store fuzz_ini fuzz_version fuzz_animation
  fuzz_message_link)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

WORK=$(mktemp -d /tmp/velorin2-fuzz-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
BIN=$ROOT/build/fuzz/bin
export ASAN_OPTIONS=abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${TARGETS[@]}"; do
  corpus=$ROOT/fuzz/corpus/$target
  mkdir -p "$WORK/$target" "$WORK/artifacts"
  cp "$corpus"/* "$WORK/$target/"
  common=(-timeout=25 -rss_limit_mb=2048 -artifact_prefix="$WORK/artifacts/$target-")
  # Regression: every corpus file once.
  if ! "$BIN/$target" "${common[@]}" -runs=0 "$corpus" >"$WORK/$target.log" 2>&1; then
    tail -n 40 "$WORK/$target.log"
    echo "fuzz: $target fails on its own corpus" >&2
    exit 1
  fi
  # New inputs, for a bounded time (wall clock); 0 seconds: the corpus only.
  if [ "$SECONDS_PER_TARGET" -eq 0 ]; then
    echo "fuzz: $target corpus ok"
    continue
  fi
  if ! "$BIN/$target" "${common[@]}" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=0 \
    "$WORK/$target" >"$WORK/$target.log" 2>&1; then
    tail -n 40 "$WORK/$target.log"
    mkdir -p "$ROOT/build/fuzz/artifacts"
    cp "$WORK"/artifacts/* "$ROOT/build/fuzz/artifacts/" 2>/dev/null || true
    echo "fuzz: $target found a crash; input kept in build/fuzz/artifacts/" >&2
    exit 1
  fi
  echo "fuzz: $target ok ($(grep -o 'DONE.*' "$WORK/$target.log" | tail -n 1))"
done
