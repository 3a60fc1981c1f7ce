#!/usr/bin/env bash
# on-display.sh <command> [args...]: runs the command on a bare X display of its own (Xvfb, no
# window manager) with a session bus of its own, and ends both after it; the command's exit status
# is the script's. The x11 case of the desktop sessions (desktop/desktop.sh with x11 --bare).
exec "$(dirname "$0")/desktop/desktop.sh" with x11 --bare --keyring none -- "$@"
