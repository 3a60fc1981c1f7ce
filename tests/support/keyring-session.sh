#!/usr/bin/env bash
# Runs a command with an unlocked Secret Service (gnome-keyring) on the current session bus, in the
# current HOME: the keyring lives under that HOME and outlasts the command, so a later run in the
# same HOME finds the secrets stored by an earlier one. Usage: keyring-session.sh <command...>
# (the caller wraps it in dbus-run-session).
set -euo pipefail
eval "$(printf 'test\n' | gnome-keyring-daemon --unlock --components=secrets --daemonize 2>/dev/null)" || true
# The daemon takes its bus name after it has detached; until then a client would have the bus
# start a second, locked one. Wait for the name (a minute at most: the machine may be busy), then
# go on either way.
for _ in $(seq 1200); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
  sleep 0.05
done
exec "$@"
