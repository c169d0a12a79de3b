#!/usr/bin/env bash
# Runs a command on a private D-Bus session of its own with an unlocked
# gnome-keyring (Secret Service only, a fixed password, keyrings in a
# throw-away folder), so that keychain tests never touch the user's keyring
# nor each other's. The session and the keyring end with the command.
set -euo pipefail
if [ "${1:-}" != "--inside-session" ]; then
  exec dbus-run-session -- "$0" --inside-session "$@"
fi
shift
keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
printf 'fenra-tests' | XDG_DATA_HOME="$keyring_home" XDG_RUNTIME_DIR="$keyring_home" \
  gnome-keyring-daemon --unlock --components=secrets >/dev/null
status=0
"$@" || status=$?
exit $status
