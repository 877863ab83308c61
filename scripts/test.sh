#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything with warnings as errors and runs every suite.
# Each step says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
step_start=$SECONDS
step_done() {
  echo "=== $1: $((SECONDS - step_start)) s"
  step_start=$SECONDS
}

bash scripts/install-deps.sh --tests
npm ci --no-audit --no-fund --loglevel=error
step_done "set-up"
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCT_WERROR=ON -DCT_BUILD_TESTS=ON
cmake --build "$BUILD_DIR" --parallel "$jobs"
step_done "GCC build"
# The second compiler builds what the fuzz targets and the life-cycle tests need, warning-free,
# instrumented for fuzzing and with the address and undefined-behaviour sanitizers, and runs
# only the fuzz targets (20 s each) and the life-cycle tests under the sanitizers; then the
# shell's thread tests under ThreadSanitizer. The other suites run in the first build.
if [ "${CT_SKIP_CLANG:-0}" != 1 ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR-clang" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCT_WERROR=ON -DCT_BUILD_TESTS=ON -DCT_FUZZ=ON -DCT_BUILD_GTK=OFF
  cmake --build "$BUILD_DIR-clang" --parallel "$jobs" --target ct_fuzz_and_sanitized
  step_done "clang fuzz build"
  (cd "$BUILD_DIR-clang" && ctest -L 'fuzz|sanitized' --output-on-failure --parallel "$jobs")
  step_done "fuzz and sanitized runs"
  # The shell's thread tests under ThreadSanitizer: only what they need is built. Without
  # address-space randomisation, since this clang's sanitizer cannot place its shadow memory
  # beside the high-entropy layouts of newer kernels.
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR-tsan" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCT_WERROR=ON -DCT_TSAN=ON -DCT_BUILD_GTK=OFF
  cmake --build "$BUILD_DIR-tsan" --parallel "$jobs" --target ct_shell_thread_tests
  step_done "ThreadSanitizer build"
  (cd "$BUILD_DIR-tsan" && setarch "$(uname -m)" -R ctest -L tsan --output-on-failure)
  step_done "ThreadSanitizer runs"
fi
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$jobs" --timeout 900
step_done "GCC suites"
