#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program on the user's display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${FENRA_BUILD_DIR:-$(pwd)/build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: start scripts/run.sh inside a desktop session (or under xvfb-run)." >&2
  exit 1
fi
exec "$build_dir/bin/fenra" "$@"
