#!/usr/bin/env bash
# Runs a command inside a private desktop session (scripts/lib/desktop.sh) and ends the session
# afterwards; the exit code is the command's.
set -uo pipefail
source "$(dirname "$0")/desktop.sh"
DESKTOP_DIR=$(mktemp -d "${TMPDIR:-/tmp}/velorin2-desktop-XXXXXX")
trap 'stop_desktop; rm -rf "$DESKTOP_DIR"' EXIT
start_desktop || exit 1
"$@"
exit $?
