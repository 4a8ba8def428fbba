#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang with ASan and UBSan), replays each one's seed
# corpus from fuzz/corpus/<target>, then fuzzes it for a bounded time.
#
#   scripts/fuzz.sh [seconds per target]          (VELORIN2_FUZZ_SECONDS, 10 by default)
#     The test command's run: the corpus once, then new inputs on a scratch copy for a few seconds.
#     A crash stops the script with the input that caused it in build/fuzz/artifacts/: add that
#     file to the target's corpus and fix the code.
#   scripts/fuzz.sh --long MINUTES [target...]
#     Fuzzes each target (all by default) for MINUTES, then minimises fuzz/corpus/<target> with
#     what it found (below). A crash, time-out or memory blow-up is kept in build/fuzz/artifacts/
#     and the next target runs; the script fails at the end. Run it with `nice -n 19` on a shared
#     machine.
#   scripts/fuzz.sh --minimise [target...]
#     Minimises each corpus without fuzzing.
# In a corpus, a file named by 40 hexadecimal digits is one the fuzzer found (libFuzzer names
# them by their SHA-1); any other name is an input written by hand or one that once found a
# fault (crash-..., or a name that says what it found), and stays whatever the coverage says.
# Minimising merges (-merge=1, the smallest first) the found inputs into a fresh folder that
# starts with the named ones, and keeps only those that reach code the others do not.
# VELORIN2_FUZZ_SKIP_BUILD=1 uses the targets already built (two runs side by side).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
ALL_TARGETS=(fuzz_service_answers fuzz_config_store fuzz_ini fuzz_version fuzz_animation
  fuzz_message_link fuzz_server_share fuzz_pending_bootstrap fuzz_installer_name
  fuzz_smtp_headers fuzz_proxy_lists fuzz_update_signature fuzz_image)

LONG_MINUTES=0
MINIMISE_ONLY=0
if [ "${1:-}" = "--long" ] || [ "${1:-}" = "--minimise" ]; then
  if [ "$1" = "--long" ]; then
    LONG_MINUTES=${2:?"--long needs a number of minutes"}
    shift
  else
    MINIMISE_ONLY=1
  fi
  shift
  TARGETS=("$@")
  [ ${#TARGETS[@]} -gt 0 ] || TARGETS=("${ALL_TARGETS[@]}")
else
  SECONDS_PER_TARGET=${1:-${VELORIN2_FUZZ_SECONDS:-10}}
  TARGETS=("${ALL_TARGETS[@]}")
fi

if [ "${VELORIN2_FUZZ_SKIP_BUILD:-0}" != 1 ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
fi

WORK=$(mktemp -d /tmp/velorin2-fuzz-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
BIN=$ROOT/build/fuzz/bin
ARTIFACTS=$ROOT/build/fuzz/artifacts
export ASAN_OPTIONS=abort_on_error=1
# Long runs and merges leave a large heap: a leak check of it at exit would take minutes (leaks
# of one input are still found while fuzzing).
[ "$LONG_MINUTES" -eq 0 ] && [ "$MINIMISE_ONLY" -eq 0 ] || ASAN_OPTIONS+=:leak_check_at_exit=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
common=(-timeout=25 -rss_limit_mb=2048)

corpus_size() { # files and bytes of a folder
  echo "$(find "$1" -type f | wc -l) files, $(find "$1" -type f -exec cat {} + | wc -c) bytes"
}

keep_artifacts() {
  mkdir -p "$ARTIFACTS"
  cp "$WORK"/artifacts/* "$ARTIFACTS/" 2>/dev/null || true
}

found_name() { [[ $(basename "$1") =~ ^[0-9a-f]{40}$ ]]; }

# The corpus rebuilt from its named inputs plus the found inputs (its own and those of the
# folders given) that add coverage. Runs the copy of the program made by the caller.
minimise() {
  local target=$1 corpus=$ROOT/fuzz/corpus/$1 fresh=$WORK/$1.fresh found=$WORK/$1.found file
  shift
  rm -rf "$fresh" "$found"
  mkdir -p "$fresh" "$found"
  for file in "$corpus"/*; do
    [ -f "$file" ] || continue
    if found_name "$file"; then cp "$file" "$found/"; else cp "$file" "$fresh/"; fi
  done
  "$WORK/$target.bin" "${common[@]}" -timeout=120 -artifact_prefix="$WORK/artifacts/$target-merge-" \
    -merge=1 "$fresh" "$found" "$@" >"$WORK/$target.merge.log" 2>&1 ||
    { tail -n 20 "$WORK/$target.merge.log"; return 1; }
  for file in "$corpus"/*; do found_name "$file" && rm -f "$file"; done
  for file in "$fresh"/*; do found_name "$file" && cp "$file" "$corpus/"; done
  return 0
}

fuzz_minimise() {
  local target=$1 corpus=$ROOT/fuzz/corpus/$1 before
  cp "$BIN/$target" "$WORK/$target.bin"
  mkdir -p "$WORK/artifacts"
  before=$(corpus_size "$corpus")
  minimise "$target" || { echo "fuzz: $target merge failed"; return 1; }
  echo "fuzz: $target corpus $before -> $(corpus_size "$corpus")"
}

# Long mode: fuzz, then minimise the checked-in corpus with what was found.
fuzz_long() {
  local target=$1 corpus=$ROOT/fuzz/corpus/$1 before started ran
  # A copy of the program: a rebuild meanwhile does not pull it from under the run.
  cp "$BIN/$target" "$WORK/$target.bin"
  mkdir -p "$WORK/$target" "$WORK/artifacts" "$corpus"
  before=$(corpus_size "$corpus")
  started=$(date +%s)
  local status=ok
  # -timeout: under nice on a busy machine an input may wait long for the processor. -max_len:
  # new inputs stay small, so the corpus stays small (larger seeds are kept as they are).
  if ! "$WORK/$target.bin" "${common[@]}" -timeout=120 -max_len=8192 \
    -artifact_prefix="$WORK/artifacts/$target-" \
    -max_total_time=$((LONG_MINUTES * 60)) -print_final_stats=1 "$WORK/$target" "$corpus" \
    >"$WORK/$target.log" 2>&1; then
    tail -n 40 "$WORK/$target.log"
    keep_artifacts
    status="found a fault (input kept in build/fuzz/artifacts/)"
  fi
  ran=$(($(date +%s) - started))
  minimise "$target" "$WORK/$target" || status="merge failed"
  echo "fuzz: $target $status; ran ${ran}s," \
    "$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$WORK/$target.log" | grep -o '[0-9]*$' || echo '?')" \
    "runs; corpus $before -> $(corpus_size "$corpus")"
  [ "$status" = ok ]
}

# Short mode: the corpus once, then a scratch copy for a few seconds.
fuzz_short() {
  local target=$1 corpus=$ROOT/fuzz/corpus/$1
  mkdir -p "$WORK/$target" "$WORK/artifacts"
  cp "$corpus"/* "$WORK/$target/"
  local args=("${common[@]}" -artifact_prefix="$WORK/artifacts/$target-")
  if ! "$BIN/$target" "${args[@]}" -runs=0 "$corpus" >"$WORK/$target.log" 2>&1; then
    tail -n 40 "$WORK/$target.log"
    echo "fuzz: $target fails on its own corpus" >&2
    return 1
  fi
  # New inputs, for a bounded time (wall clock); 0 seconds: the corpus only.
  if [ "$SECONDS_PER_TARGET" -eq 0 ]; then
    echo "fuzz: $target corpus ok"
    return 0
  fi
  if ! "$BIN/$target" "${args[@]}" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=0 \
    "$WORK/$target" >"$WORK/$target.log" 2>&1; then
    tail -n 40 "$WORK/$target.log"
    keep_artifacts
    echo "fuzz: $target found a crash; input kept in build/fuzz/artifacts/" >&2
    return 1
  fi
  echo "fuzz: $target ok ($(grep -ao 'DONE.*' "$WORK/$target.log" | tail -n 1))"
}

failed=0
for target in "${TARGETS[@]}"; do
  if [ "$MINIMISE_ONLY" -eq 1 ]; then
    fuzz_minimise "$target" || failed=1
  elif [ "$LONG_MINUTES" -gt 0 ]; then
    fuzz_long "$target" || failed=1
  else
    fuzz_short "$target" || exit 1
  fi
done
exit $failed
