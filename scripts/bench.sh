#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; each prints its own figures, the ratio
# against the raw cost of the same work last.
#
#   scripts/bench.sh [name ...]      run every benchmark, or only those named (bench_render)
#
# KVZ_BENCH_BUILD_DIR  build folder (default build-bench/ in the checkout)
# KVZ_BENCH_JOBS       parallel build jobs (default: the number of cores)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
build="${KVZ_BENCH_BUILD_DIR:-$root/build-bench}"
jobs="${KVZ_BENCH_JOBS:-$(nproc)}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=()
if [ $# -gt 0 ]; then
  targets=("$@")
else
  for src in "$root"/bench/bench_*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
for name in "${targets[@]}"; do
  echo "== $name"
  QT_QPA_PLATFORM=offscreen "$build/bench/$name"
done
