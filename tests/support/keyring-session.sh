#!/usr/bin/env bash
# Runs a command with an unlocked Secret Service (gnome-keyring) on the current session bus, in the
# current HOME: the keyring lives under that HOME and outlasts the command, so a later run in the
# same HOME finds the secrets stored by an earlier one. Usage: keyring-session.sh <command...>
# (the caller wraps it in dbus-run-session).
set -euo pipefail
eval "$(printf 'test\n' | gnome-keyring-daemon --unlock --components=secrets --daemonize 2>/dev/null)" || true
exec "$@"
