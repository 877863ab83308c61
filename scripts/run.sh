#!/usr/bin/env bash
# Sets up a fresh Debian machine (system packages, front-end tools), builds the program and
# starts it from its bundle folder, <build>/bundle/corvel-tavrin.
#
# Without a usable display the program starts inside a private X server (Xvfb, 1280x800, with a
# window manager, a notification daemon and its own session bus); a screenshot of that screen
# is saved every few seconds into <build>/run-screenshots until the program ends or is stopped
# with Ctrl+C. BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
npm ci --no-audit --no-fund --loglevel=error
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCT_WERROR=ON >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target bundle
program="$(realpath "$BUILD_DIR")/bundle/corvel-tavrin/corvel-tavrin"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$program"
fi

shots="$(realpath "$BUILD_DIR")/run-screenshots"
mkdir -p "$shots"
work=$(mktemp -d "${TMPDIR:-/tmp}/corvel-tavrin-run.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp +extension COMPOSITE \
  3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)

echo "No display found: Corvel Tavrin runs inside Xvfb on $DISPLAY (1280x800) with its own" \
  "session bus. A screenshot of the screen is saved every 5 seconds to $shots" \
  "(latest.png is the newest). Stop with Ctrl+C."

# Screenshots, the newest 120 kept (10 minutes) beside latest.png.
(
  while sleep 5; do
    name="screen-$(date +%Y%m%d-%H%M%S).png"
    if import -window root "$shots/.next.png" 2>/dev/null; then
      cp "$shots/.next.png" "$shots/$name"
      mv "$shots/.next.png" "$shots/latest.png"
      ls -1 "$shots"/screen-*.png 2>/dev/null | head -n -120 | xargs -r rm -f
    fi
  done
) &
pids+=($!)

# The notification daemon and the program share the session bus that dbus-run-session makes.
status=0
dbus-run-session -- bash -c '
  /usr/lib/notification-daemon/notification-daemon >/dev/null 2>&1 &
  daemon=$!
  "$0"
  status=$?
  kill "$daemon" 2>/dev/null
  exit $status' "$program" || status=$?
exit "$status"
