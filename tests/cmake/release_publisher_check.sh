#!/usr/bin/env bash
# A build that ships must carry the publisher that signs its installers: configuring one without
# it fails with a message that says what to set, unless updates are switched off; the publisher
# given reaches the file that builds it in.
# Usage: release_publisher_check.sh <source folder> <scratch folder>
set -euo pipefail
SRC=$1
WORK=$2
rm -rf "$WORK" && mkdir -p "$WORK"
configure() {  # folder, extra arguments...
  local dir="$WORK/$1"
  shift
  timeout 300 cmake -S "$SRC" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELORIN2_BUILD_TESTS=OFF "$@" >"$dir.log" 2>&1
}
definitions_of_signature_file() {  # folder
  python3 - "$WORK/$1/compile_commands.json" <<'PY'
import json, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("platform/code_signature_common.cpp"):
        print(entry["command"])
PY
}
fail() { echo "release_publisher_check: $*" >&2; exit 1; }

if configure bare; then fail "a release build without a publisher was configured"; fi
grep -q "A release build needs the publisher that signs its installers" "$WORK/bare.log" ||
  { cat "$WORK/bare.log" >&2; fail "no clear message"; }
grep -q "VELORIN2_UPDATES=OFF" "$WORK/bare.log" || fail "the message does not name the way out"

KEY=MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=
configure keyed -DVELORIN2_UPDATE_PUBLIC_KEY=$KEY || { cat "$WORK/keyed.log" >&2; fail "keyed build refused"; }
definitions_of_signature_file keyed | grep -q "VELORIN2_UPDATE_PUBLIC_KEY=.*$KEY" ||
  fail "the publisher key does not reach code_signature_common.cpp"

configure off -DVELORIN2_UPDATES=OFF -DVELORIN2_UPDATE_PUBLIC_KEY=$KEY ||
  { cat "$WORK/off.log" >&2; fail "a build with updates off was refused"; }
if definitions_of_signature_file off | grep -q "VELORIN2_UPDATE_PUBLIC_KEY"; then
  fail "a build with updates off carries a publisher"
fi
rm -rf "$WORK"
echo "release_publisher_check: ok"
