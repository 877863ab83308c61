#!/usr/bin/env bash
# What the program costs above the web engine it carries. Builds the program pointed at the local
# test website (in BUILD_DIR, default build-site) and the bare WebKitGTK program that opens the
# same two pages, then starts them in turn, in one run, each showing the Tavrin page of the test
# site with the settings page hidden, and prints every run and, per measure, the medians and
# quartiles of both and of their per-pair ratios: PSS of the whole process tree, time from the
# launch to the Tavrin page loaded, idle CPU of the tree and of the program's own process, threads.
#
#   bash scripts/bench-app.sh [--runs N] [--settle SECONDS] [--idle SECONDS] [--json FILE]
#
# Defaults: 5 measured runs of each after one warm-up, the idle window from 30 s after the launch
# for 60 s; a full run takes about 2 x 6 x 90 s. Everything runs in a private X server, session
# bus and network namespace (tests/e2e/xsession.sh, tests/e2e/private_site.sh); nothing leaves
# the machine. Runs as root, or where unprivileged user namespaces are allowed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
npm ci --no-audit --no-fund --loglevel=error
BUILD_DIR=${BUILD_DIR:-build-site}
SITE_ORIGIN=${SITE_ORIGIN:-https://tharnwick.drevisk.test}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCT_WERROR=ON \
  -DCT_SITE_ORIGIN="$SITE_ORIGIN" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target corvel-tavrin ct_bare_webview
build=$(realpath "$BUILD_DIR")

# The hosts that the Tavrin page frames, as the built-in configuration lists them.
embed_host=$(python3 -c 'import json; print(json.load(open("config/app.json"))["navigation"]["embedHost"])')
allowed_host=$(python3 -c 'import json; print(json.load(open("config/app.json"))["navigation"]["allowedHosts"][0])')

CT_EMBED_HOST=$embed_host CT_ALLOWED_HOST=$allowed_host \
  bash tests/e2e/private_site.sh "$SITE_ORIGIN" \
  bash tests/e2e/xsession.sh --wm /usr/bin/python3 tests/bench/bench_app.py \
  --program "$build/bundle/corvel-tavrin/corvel-tavrin" \
  --bare "$build/tests/bench/ct_bare_webview" --dist "$build/dist" "$@"
