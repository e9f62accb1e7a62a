#!/usr/bin/env bash
# The test command: installs what is missing, builds with ASan + UBSan (clang,
# so the fuzz targets share the build) and runs the whole suite with CTest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
build="${KVZ_BUILD_DIR:-$root/build-test}"
jobs="${KVZ_JOBS:-$(nproc)}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DKVZ_SANITIZE=ON -DKVZ_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j "$jobs" "$@"
