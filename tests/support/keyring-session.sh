#!/usr/bin/env bash
# Runs a command with a Secret Service (gnome-keyring) on the current session bus, in the current
# HOME: the keyring lives under that HOME and outlasts the command, so a later run in the same HOME
# finds the secrets stored by an earlier one. Usage: keyring-session.sh <command...>
# (the caller wraps it in dbus-run-session).
#
# KV_KEYRING says how the keyring starts, as a user's login leaves it:
#   unlocked     (the default) unlocked with the password "test" (created with it when missing)
#   no-password  started without a password: a keyring kept from an earlier run stays locked, and
#                in a new HOME there is no default keyring yet
#   locked       unlocked, then locked through the Secret Service
# KV_TEST_PROMPTER (kv_test_prompter) with KV_PROMPTER_ANSWERS and KV_PROMPTER_RECORD: the keyring's
# prompts go to that prompter, which answers them from the answers file and records them (both
# files default to $HOME/prompter-answers and $HOME/prompter-record).
set -euo pipefail

wait_for_name() {
  # A daemon takes its bus name after it has detached; wait for it (a minute at most: the machine
  # may be busy), then go on either way.
  for _ in $(seq 1200); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:"$1" 2>/dev/null | grep -q "boolean true" && return 0
    sleep 0.05
  done
}

if [ -n "${KV_TEST_PROMPTER:-}" ]; then
  export KV_PROMPTER_ANSWERS="${KV_PROMPTER_ANSWERS:-$HOME/prompter-answers}"
  export KV_PROMPTER_RECORD="${KV_PROMPTER_RECORD:-$HOME/prompter-record}"
  "$KV_TEST_PROMPTER" io.orvanta.test.Prompter "$KV_PROMPTER_ANSWERS" "$KV_PROMPTER_RECORD" &
  wait_for_name io.orvanta.test.Prompter
  export GNOME_KEYRING_TEST_PROMPTER=io.orvanta.test.Prompter
fi

mode="${KV_KEYRING:-unlocked}"
if [ "$mode" = no-password ]; then
  eval "$(gnome-keyring-daemon --components=secrets --daemonize 2>/dev/null)" || true
else
  eval "$(printf 'test' | gnome-keyring-daemon --unlock --components=secrets --daemonize 2>/dev/null)" || true
fi
wait_for_name org.freedesktop.secrets
if [ "$mode" = locked ]; then
  collection="$(dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.ReadAlias string:default | sed -n 's/.*object path "\(.*\)"/\1/p')"
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.Lock array:objpath:"$collection" >/dev/null
fi
exec "$@"
