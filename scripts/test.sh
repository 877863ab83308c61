#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything with warnings as errors and runs every suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
npm ci --no-audit --no-fund --loglevel=error
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCT_WERROR=ON
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
# The second compiler builds the same tree so both stay warning-free, instrumented for fuzzing
# and with the address and undefined-behaviour sanitizers, and runs only the fuzz targets (20 s
# each) and the life-cycle tests under the sanitizers; the other suites run in the first build.
if [ "${CT_SKIP_CLANG:-0}" != 1 ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR-clang" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCT_WERROR=ON -DCT_BUILD_TESTS=ON -DCT_FUZZ=ON
  cmake --build "$BUILD_DIR-clang" --parallel "$(nproc)"
  (cd "$BUILD_DIR-clang" && ctest -L 'fuzz|sanitized' --output-on-failure --parallel "$(nproc)")
fi
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900
