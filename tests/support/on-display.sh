#!/usr/bin/env bash
# on-display.sh <command> [args...]: runs the command on an X display of its own (Xvfb) and
# ends the server after it; the command's exit status is the script's.
# In place of `xvfb-run -a`, which waits for the server's "ready" signal with a shell `wait` that
# never returns when the signal came before the shell got there (a busy machine), and which
# picks a display number by looking for lock files (two runs may pick the same). Here the
# server picks a free number itself and writes it down once it takes connections (-displayfd).
set -uo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/kv-display.XXXXXX")
xvfb=
end() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap end EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkfifo "$dir/ready"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/ready" 2>"$dir/xvfb.log" &
xvfb=$!
number=
read -r number < "$dir/ready" || true
if [ -z "$number" ]; then
  echo "on-display.sh: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
