#!/usr/bin/env bash
# Runs a command on a private D-Bus session with an unlocked gnome-keyring
# (Secret Service only, a fixed password, keyrings in a throw-away folder),
# so that keychain tests never touch the user's own. Inside such a session
# already (scripts/test.sh), it runs the command as it is.
set -euo pipefail
if [ -n "${FENRA_KEYRING_SESSION:-}" ]; then
  exec "$@"
fi
if [ -z "${FENRA_KEYRING_BUS:-}" ]; then
  exec dbus-run-session -- env FENRA_KEYRING_BUS=1 "$0" "$@"
fi
keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
# The daemon stays on the bus and ends with it.
printf 'fenra-tests' | XDG_DATA_HOME="$keyring_home" XDG_RUNTIME_DIR="$keyring_home" \
  gnome-keyring-daemon --unlock --components=secrets >/dev/null
export FENRA_KEYRING_SESSION=1
status=0
"$@" || status=$?
exit $status
