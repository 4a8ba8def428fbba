#!/usr/bin/env bash
# Checks that every program of scripts/lib/programs.txt is here; prints
# "missing program X (package Y)" for each one that is not and exits 1.
set -uo pipefail
LIST="${BASH_SOURCE[0]%/*}/programs.txt"
missing=0
while read -r program package; do
  case "$program" in '' | '#'*) continue ;; esac
  if [[ $program == python3:* ]]; then
    /usr/bin/python3 -c "import ${program#python3:}" >/dev/null 2>&1 && continue
  else
    command -v "$program" >/dev/null 2>&1 && continue
  fi
  echo "missing program $program (package $package)" >&2
  missing=1
done <"$LIST"
exit $missing
