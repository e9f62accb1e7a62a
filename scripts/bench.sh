#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each one; they print their own figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
build="$root/build-bench"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=()
for src in "$root"/bench/bench_*.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
for name in "${targets[@]}"; do
  echo "== $name"
  QT_QPA_PLATFORM=offscreen "$build/bench/$name"
done
