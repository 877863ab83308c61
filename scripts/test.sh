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
# each) and the life-cycle tests under the sanitizers, then the shell's thread tests under
# ThreadSanitizer; the other suites run in the first build.
if [ "${CT_SKIP_CLANG:-0}" != 1 ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR-clang" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCT_WERROR=ON -DCT_BUILD_TESTS=ON -DCT_FUZZ=ON
  cmake --build "$BUILD_DIR-clang" --parallel "$(nproc)"
  (cd "$BUILD_DIR-clang" && ctest -L 'fuzz|sanitized' --output-on-failure --parallel "$(nproc)")
  # The shell's thread tests under ThreadSanitizer: only what they need is built. Without
  # address-space randomisation, since this clang's sanitizer cannot place its shadow memory
  # beside the high-entropy layouts of newer kernels.
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR-tsan" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCT_WERROR=ON -DCT_TSAN=ON -DCT_BUILD_GTK=OFF
  cmake --build "$BUILD_DIR-tsan" --parallel "$(nproc)" --target ct_shell_thread_tests
  (cd "$BUILD_DIR-tsan" && setarch "$(uname -m)" -R ctest -L tsan --output-on-failure)
fi
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900
