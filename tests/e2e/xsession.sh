#!/usr/bin/env bash
# Runs one command inside a private X server (Xvfb on a free display) with its own session bus,
# and with a window manager when the first argument is --wm (stacking and focus checks need one:
# without it nobody maintains _NET_WM_STATE or hands out the input focus).
#
#   xsession.sh [--wm] command args...
#
# CT_XVFB_SCREEN sets the screen's size and depth (1280x800x24 by default).
set -euo pipefail

wm=0
if [ "${1:-}" = "--wm" ]; then
  wm=1
  shift
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ct-e2e.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # A web process of a program that has just ended may still be writing its cache here.
  for _ in $(seq 20); do
    rm -rf "$work" 2>/dev/null && break
    sleep 0.25
  done
  return 0
}
trap cleanup EXIT

# -displayfd makes Xvfb pick a free display number and write it once it accepts clients.
Xvfb -displayfd 3 -screen 0 "${CT_XVFB_SCREEN:-1280x800x24}" -nolisten tcp -noreset +extension COMPOSITE \
  3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

# Keep the tests' files away from the user's: configuration, data, cache and runtime folders.
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
export CT_E2E_WORK="$work"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
# WebKit confines its web processes with bubblewrap. Where the machine does not let bubblewrap
# make its namespaces (some containers), the tests run the web processes unconfined; the program
# itself never does. Mesa draws in software on Xvfb by itself, so no GL setting is needed.
if ! bwrap --ro-bind / / --dev /dev --unshare-all true >/dev/null 2>&1; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi

if [ "$wm" = 1 ]; then
  openbox --sm-disable >"$work/wm.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
fi

dbus-run-session -- "$@"
