#!/usr/bin/env bash
# Builds bench_batch_run from an older commit (default: main), with this
# tree's benchmark source, so that the benchmark can compare the two builds
# in interleaved rounds:
#   bench/baseline.sh [COMMIT] [DIR]      (DIR default: build-base)
#   build/bin/bench_batch_run --against build-base/build/bin/bench_batch_run --rounds 3
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-main}
dir=${2:-$root/build-base}
rm -rf "$dir/src"
mkdir -p "$dir/src" "$dir/build"
git -C "$root" archive "$commit" | tar -x -C "$dir/src"
cp "$root/bench/bench_batch_run.cpp" "$dir/src/bench/"
cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFENRA_BUILD_BENCH=ON >/dev/null
cmake --build "$dir/build" -j4 --target bench_batch_run fenra_models
echo "$dir/build/bin/bench_batch_run"
