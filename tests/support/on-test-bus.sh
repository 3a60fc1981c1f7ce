#!/usr/bin/env bash
# Runs one test process on a display of its own (Xvfb) and a bare session bus, with a fresh
# runtime folder. Listing the tests needs neither.
set -euo pipefail
for a in "$@"; do
  [ "$a" = "--gtest_list_tests" ] && exec "$@"
done
here="$(cd "$(dirname "$0")" && pwd)"
export XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"
status=0
"$here/on-display.sh" dbus-run-session --config-file="$here/bare-session.conf" -- "$@" || status=$?
rm -rf "$XDG_RUNTIME_DIR"
exit $status
