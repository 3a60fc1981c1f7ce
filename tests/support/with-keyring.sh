#!/usr/bin/env bash
# Runs a command on a private session bus with a Secret Service (gnome-keyring; unlocked unless
# KV_KEYRING says otherwise, see keyring-session.sh) in a
# throw-away HOME. Usage: with-keyring.sh <command...>  (the caller wraps it in dbus-run-session).
set -euo pipefail
export HOME="$(mktemp -d)"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_RUNTIME_DIR="$HOME/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
status=0
"$(dirname "$0")/keyring-session.sh" "$@" || status=$?
rm -rf "$HOME"
exit $status
