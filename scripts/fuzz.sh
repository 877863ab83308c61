#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz and runs each for the given number of seconds
# (60 by default), JOBS of them at a time (all cores by default).
#
# Found inputs accumulate in build-fuzz/fuzz/corpus/<target>/ from run to run. An input that
# breaks a rule is kept in build-fuzz/fuzz/crashes/<target>/ and fails the run; to see the
# failure again: build-fuzz/fuzz/fuzz_<target> <file>
set -euo pipefail
cd "$(dirname "$0")/.."
run_seconds=${1:-60}
if ! [[ $run_seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds]" >&2
  exit 2
fi
jobs=${JOBS:-$(nproc)}
BUILD_DIR=${BUILD_DIR:-build-fuzz}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCT_FUZZ=ON -DCT_FUZZ_SECONDS="$run_seconds" -DCT_BUILD_TESTS=OFF -DCT_BUILD_GTK=OFF
cmake --build "$BUILD_DIR" --parallel "$jobs"
cd "$BUILD_DIR"
ctest -L fuzz --output-on-failure --parallel "$jobs"
