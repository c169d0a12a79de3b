#!/usr/bin/env bash
# Builds, then runs every benchmark in build/bin; each prints its own figures.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${FENRA_BUILD_DIR:-$(pwd)/build}
cmake --build "$build_dir" -j4
# bench_removal_quality makes its real footage with this script (into build/footage).
export FENRA_FOOTAGE_MAKER=${FENRA_FOOTAGE_MAKER:-$(pwd)/../shared/footage/make.sh}
for b in "$build_dir"/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
