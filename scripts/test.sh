#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${FENRA_BUILD_DIR:-$(pwd)/build}
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"
