#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless, on a
# private D-Bus session with an unlocked keyring of its own (the sign-in
# token's keychain).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${FENRA_BUILD_DIR:-$(pwd)/build}
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
keyring=$(pwd)/tests/support/with-keyring.sh
cd "$build_dir"
"$keyring" ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"
