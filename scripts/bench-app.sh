#!/usr/bin/env bash
# What the program costs above the web engine it carries. Builds the program (in BUILD_DIR,
# default build) and the bare WebKitGTK program that opens the same two pages
# (tests/bench/bare_webview.cpp), then starts them in turn, each showing the Tavrin page of the
# local test website with the settings page hidden: the program; the program whose settings
# page is shown for a minute and closed; and the fair floor, the bare program with WebKit's
# sandbox on and a transparent Tavrin window, as the program has them. It prints every run and,
# per measure, the medians and quartiles of each and the ratios of the medians: USS, anonymous
# memory and PSS of the whole process tree, time from the launch to the Tavrin page loaded, idle
# CPU of the tree and of the program's own process (nanoseconds from the kernel's schedstat),
# threads; then the targets the program is held to against the floor
# (tests/bench/bench_app.py says how each is measured).
#
#   bash scripts/bench-app.sh [--runs N] [--kinds program,shown,floor,bare] [--settle SECONDS]
#                             [--idle SECONDS] [--shown SECONDS] [--json FILE]
#
# Defaults: 5 measured runs of each kind after one warm-up start, the idle window from 30 s after
# the launch (or after the settings page was closed) for 150 s; a full run takes about
# 5 x (180 + 270 + 180) s. Run it alone on the machine: what else runs moves every figure.
# Everything runs in a private desktop (X server, window manager and session bus:
# tests/e2e/desktop.sh) and network namespace (tests/e2e/private_site.sh), where the website's
# host is the local test website; nothing leaves the machine. Runs as root, or where unprivileged
# user namespaces are allowed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
npm ci --no-audit --no-fund --loglevel=error
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCT_WERROR=ON -DCT_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target bundle ct_bare_webview
build=$(realpath "$BUILD_DIR")

# The origin the program was built with, and two hosts of the built-in configuration that the
# test site's Tavrin page frames.
read -r origin embed_host allowed_host < <(python3 scripts/built_site.py "$BUILD_DIR")

CT_EMBED_HOST=$embed_host CT_ALLOWED_HOST=$allowed_host \
  bash tests/e2e/private_site.sh "$origin" \
  bash tests/e2e/desktop.sh --wm /usr/bin/python3 tests/bench/bench_app.py \
  --program "$build/bundle/corvel-tavrin/corvel-tavrin" \
  --bare "$build/tests/bench/ct_bare_webview" --dist "$build/dist" "$@"
