#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${FENRA_BUILD_DIR:-$(pwd)/build}
if [ -x "$build_dir/bin/fenra" ]; then
  exec "$build_dir/bin/fenra" "$@"
fi
echo "Built. The main window is not there yet: the engines, the task document and their tests are."
