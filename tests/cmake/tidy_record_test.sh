#!/usr/bin/env bash
# The clang-tidy record skips a unit only while nothing it reads changed: a small tree whose
# header gains a naming fault fails again, a changed flag or a new header that shadows an
# included one brings the unit back, and a copy of the tree elsewhere (another clone) keeps the
# record. Usage: tidy_record_test.sh <source folder> <scratch folder>
set -euo pipefail
SRC=$1
WORK=$2
rm -rf "$WORK" && mkdir -p "$WORK"
fail() { echo "tidy_record_test: $*" >&2; exit 1; }

write_tree() {  # folder
  mkdir -p "$1/app/core" "$1/app/shadow/core" "$1/build"
  cp "$SRC/.clang-tidy" "$1/"
  printf '#pragma once\ninline int sum_of(int a, int b) { return a + b; }\n' >"$1/app/core/sum.h"
  printf '#include "core/sum.h"\nint twice(int x) { return sum_of(x, x); }\n' >"$1/app/core/twice.cpp"
  write_database "$1" ""
}
write_database() {  # folder, extra flag
  cat >"$1/build/compile_commands.json" <<EOF
[{"directory": "$1/build", "file": "$1/app/core/twice.cpp",
  "command": "/usr/bin/c++ -std=c++20 $2 -I$1/app/shadow -I$1/app -o twice.o -c $1/app/core/twice.cpp"}]
EOF
}
# Runs the record over a tree; checks the exit status and how many units were checked.
run() {  # folder, expected status, expected number checked
  local out status=0
  out=$(python3 "$SRC/scripts/lib/tidy_changed.py" "$1" "$1/build" "$1/record.txt" -- \
    clang-tidy --quiet --warnings-as-errors='*' "--config-file=$1/.clang-tidy" 2>&1) || status=$?
  [ "$status" = "$2" ] || { echo "$out" >&2; fail "status $status, expected $2 ($4)"; }
  grep -q "1 units of app/, $3 checked" <<<"$out" || { echo "$out" >&2; fail "expected $3 checked ($4)"; }
}

T=$WORK/tree
write_tree "$T"
run "$T" 0 1 "first run"
run "$T" 0 0 "nothing changed"
printf 'inline int BadName() { return 0; }\n' >>"$T/app/core/sum.h"
run "$T" 1 1 "header with a naming fault"
run "$T" 1 1 "the fault is still there"
sed -i '$d' "$T/app/core/sum.h"
run "$T" 0 1 "fault mended"
run "$T" 0 0 "nothing changed since"
write_database "$T" "-DWITH_FLAG"
run "$T" 0 1 "compile flag added"
# A header earlier on the include path now stands for the one the unit included.
printf '#pragma once\ninline int sum_of(int a, int b) { return b + a; }\n' >"$T/app/shadow/core/sum.h"
run "$T" 0 1 "a header that shadows the included one"
cp -a "$T" "$WORK/clone"
sed -i "s|$T|$WORK/clone|g" "$WORK/clone/build/compile_commands.json"
run "$WORK/clone" 0 0 "the same tree in another folder"
echo "tidy_record_test: ok"
