#!/usr/bin/env bash
# Sets up a fresh Debian machine (the system packages that running needs, front-end tools),
# builds the program and starts it from its bundle folder, <build>/bundle/corvel-tavrin.
#
#   bash scripts/run.sh            the program, against the real website
#   bash scripts/run.sh --demo     the program against the local test website, with no need of
#                                  the real one (see "The demo" in the README)
#   bash scripts/run.sh --help     what each form does
#
# One run at a time per build folder: a second copy, started while one runs, says so and
# changes nothing (a lock on <build>/.run.lock, held until the program and its desktop end).
#
# Without a usable display the program starts inside a private desktop (tests/e2e/desktop.sh:
# Xvfb, 1280x800, with a window manager, a notification daemon and its own session bus); a
# screenshot of that screen is saved every few seconds into <build>/run-screenshots (emptied at
# each run; the run before's move to <build>/run-screenshots.previous) until the program ends or
# is stopped with Ctrl+C. BUILD_DIR chooses the build folder (default: build).
#
# The demo runs in a network and mount namespace of its own (tests/e2e/private_site.sh), where
# the website's host is the local test website and its certificate is trusted; the program is a
# build of this tree with an update key made for the demo, installed afresh into
# <build>/demo/installed with configuration folders of its own under <build>/demo/home, so the
# demo never touches a real installation or its settings.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  cat <<'USAGE'
usage: bash scripts/run.sh [--demo | --help]

  (no argument)  installs what running needs (as root or with sudo), builds the program and
                 starts it against the real website, from build/bundle/corvel-tavrin; without
                 a display, inside a private X server, with a screenshot every 5 seconds in
                 build/run-screenshots/ (latest.png is the newest), which each run starts
                 empty (the run before's are in build/run-screenshots.previous/)
  --demo         the same, but against a local test website, as a fresh installation with
                 settings of its own under build/demo/ (a real installation is not touched):
                 the first-run choice, reminders, and an update to 0.2.0 that installs and
                 restarts; without a display, a person at the private desktop makes the choice
                 and the update, and the screenshots show each step
  --help         this text

BUILD_DIR chooses the build folder (default: build). One run at a time per build folder.
USAGE
}
demo=0
case "${1:-}" in
  "") ;;
  --demo) demo=1 ;;
  --help | -h)
    usage
    exit 0
    ;;
  *)
    echo "run.sh: unknown argument: $1" >&2
    usage >&2
    exit 2
    ;;
esac
if [ $# -gt 1 ]; then
  echo "run.sh: one argument at most" >&2
  usage >&2
  exit 2
fi
BUILD_DIR=${BUILD_DIR:-build}

# One run per build folder: the lock is taken on the way in and inherited by everything that
# follows (the private website's and desktop's processes and the program itself, across its
# restart), so it holds until the last of them ends.
if [ "${CT_DEMO_INSIDE:-}" != 1 ] && [ "${CT_RUN_IN_DESKTOP:-}" != 1 ]; then
  mkdir -p "$BUILD_DIR"
  exec 9>"$BUILD_DIR/.run.lock"
  if ! flock -n 9; then
    echo "The run command is already running with the build folder $BUILD_DIR (it or its" \
      "demo); this copy stops and changes nothing. Stop the other one first (Ctrl+C)." >&2
    exit 1
  fi
fi

# Inside the private desktop (see the end): the screenshots, in the demo the first-run choice,
# and the program.
if [ "${CT_RUN_IN_DESKTOP:-}" = 1 ]; then
  echo "No display found: Corvel Tavrin runs inside Xvfb on $DISPLAY (1280x800) with its own" \
    "session bus. A screenshot of the screen is saved every 5 seconds to $CT_RUN_SHOTS" \
    "(latest.png is the newest). Stop with Ctrl+C."
  helpers=()
  trap 'for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT
  trap 'exit 130' INT TERM
  # Screenshots, the newest 120 kept (10 minutes) beside latest.png.
  (
    while sleep 5; do
      name="screen-$(date +%Y%m%d-%H%M%S).png"
      if /usr/bin/python3 tests/e2e/desktop.py save-screen "$CT_RUN_SHOTS/.next.png" 2>/dev/null; then
        cp "$CT_RUN_SHOTS/.next.png" "$CT_RUN_SHOTS/$name"
        mv "$CT_RUN_SHOTS/.next.png" "$CT_RUN_SHOTS/latest.png"
        ls -1 "$CT_RUN_SHOTS"/screen-*.png 2>/dev/null | head -n -120 | xargs -r rm -f
      fi
    done
  ) &
  helpers+=($!)
  # In the demo, with nobody at this screen, a person's steps are made as a person would make
  # them (scripts/demo_person.py): the first run's choice ("English · Korean server") in the
  # panel, with the keyboard; "Install and restart" once the panel offers 0.2.0; and, once the
  # program is back, its settings from the tray, where its version shows.
  if [ "$demo" = 1 ]; then
    /usr/bin/python3 scripts/demo_person.py &
    helpers+=($!)
  fi
  status=0
  "$CT_RUN_PROGRAM" || status=$?
  exit "$status"
fi

has_display() {
  [ -n "${DISPLAY:-}" ] && { ! command -v xdpyinfo >/dev/null || xdpyinfo >/dev/null 2>&1; }
}

if [ "${CT_DEMO_INSIDE:-}" != 1 ]; then
  needs=()
  has_display || needs+=(--desktop)
  [ "$demo" = 0 ] || needs+=(--demo)
  bash scripts/install-deps.sh "${needs[@]}"
  npm ci --no-audit --no-fund --loglevel=error
  # A build folder made here builds the program only (the test command turns its tests on).
  tests=()
  [ -f "$BUILD_DIR/CMakeCache.txt" ] || tests=(-DCT_BUILD_TESTS=OFF)
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCT_WERROR=ON \
    "${tests[@]}" >/dev/null
  echo "Building the program in $BUILD_DIR: the first time about 12 minutes on 4 cores, for" \
    "its C++ (web-view framework, updater, shell), the panel's script and the packing of the" \
    "panel's files into the program; later only what changed."
  cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target bundle
  if [ "$demo" = 1 ]; then
    # The origin the program is built for, and two hosts that the test site's page frames.
    read -r origin embed_host allowed_host < <(python3 scripts/built_site.py "$BUILD_DIR")
    echo "Building the demo: the program with an update key made for it, at this version and" \
      "the next (only the unit with the version and the key is compiled for each, and linked" \
      "with the objects of the build above), and the next version's signed release."
    bash tests/e2e/release_fixture.sh . "$BUILD_DIR/demo" "$origin" 0.2.0 "$BUILD_DIR"
    export CT_EMBED_HOST=$embed_host CT_ALLOWED_HOST=$allowed_host CT_DEMO_INSIDE=1 BUILD_DIR
    exec bash tests/e2e/private_site.sh "$origin" bash scripts/run.sh --demo
  fi
fi

program="$(realpath "$BUILD_DIR")/bundle/corvel-tavrin/corvel-tavrin"
if [ "$demo" = 1 ]; then
  # Inside the namespace: the site's documents and release, a fresh installation and fresh
  # folders of a person who starts the program for the first time.
  demo_dir="$(realpath "$BUILD_DIR")/demo"
  python3 scripts/demo_site.py "$CT_SITE_ROOT" "$demo_dir/release"
  rm -rf "$demo_dir/installed" "$demo_dir/home"
  mkdir -p "$demo_dir/installed" "$demo_dir/home/runtime"
  cp -a "$demo_dir/old/corvel-tavrin" "$demo_dir/installed/"
  program="$demo_dir/installed/corvel-tavrin/corvel-tavrin"
  # The session bus keeps its address when the runtime folder moves.
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  fi
  chmod 700 "$demo_dir/home/runtime"
  export HOME="$demo_dir/home" XDG_CONFIG_HOME="$demo_dir/home/config"
  export XDG_DATA_HOME="$demo_dir/home/data" XDG_CACHE_HOME="$demo_dir/home/cache"
  export XDG_RUNTIME_DIR="$demo_dir/home/runtime"
  echo "The demo: Corvel Tavrin $(python3 -c 'import json; print(json.load(open("config/app.json"))["version"])')" \
    "against the local test website. Choose a language in the panel: the Tavrin page opens; a" \
    "game update reminder arrives about 90 s after the start and a maintenance reminder at" \
    "about 3 minutes; 20 s after the start the program finds version 0.2.0 and offers it in the" \
    "panel (Install and restart brings it back as 0.2.0)."
fi

if has_display; then
  exec "$program"
fi

# No display: the program runs in a private desktop of a person's session (the caller's folders,
# or the demo's), where this script goes on (see the top).
# Each run starts with an empty folder, so that its screenshots are all its own; the run before's
# are kept beside it until the next run.
shots="$(realpath "$BUILD_DIR")/run-screenshots"
rm -rf "$shots.previous"
if [ -d "$shots" ]; then
  mv "$shots" "$shots.previous"
fi
mkdir -p "$shots"
desktop=(--user --wm --notifications)
again=()
if [ "$demo" = 1 ]; then
  desktop+=(--a11y)
  again=(--demo)
fi
export CT_RUN_IN_DESKTOP=1 CT_RUN_PROGRAM="$program" CT_RUN_SHOTS="$shots"
exec bash tests/e2e/desktop.sh "${desktop[@]}" bash scripts/run.sh "${again[@]}"
