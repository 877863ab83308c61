#!/usr/bin/env bash
# The private desktop: runs one command inside an X server of its own (Xvfb on a free display)
# with a session bus of its own and, on request, the other parts of a desktop; takes them all
# down when the command ends and exits with the command's status. The end-to-end tests, the fault
# figures, the benchmark and the run command (without a display) all start it.
#
#   desktop.sh [--wm] [--compositor] [--notifications] [--a11y] [--user] command args...
#   desktop.sh --wayland [--a11y] command args...
#
#   --wm             a window manager (openbox): stacking, _NET_WM_STATE and the input focus
#                    need one
#   --compositor     a compositing manager (xcompmgr), so that translucent windows show what
#                    lies under them
#   --notifications  the desktop's notification server (notification-daemon) on the session bus
#   --a11y           the accessibility bus: programs show their windows' contents over AT-SPI
#                    (tests/e2e/desktop.py reaches a page's controls by name through it)
#   --user           a person's session (scripts/run.sh): the caller's home and XDG folders stay
#                    and nothing is set up for tests
#   --wayland        a Wayland session in place of the X server: a headless compositor (KWin)
#                    with XWayland (wayland.sh); the command gets WAYLAND_DISPLAY, XWayland's
#                    DISPLAY and no GDK_BACKEND
#
# Without --user, the session is a test's: the command gets home, configuration, data, cache and
# runtime folders of the session's own, GTK's accessibility bridge stays off unless --a11y asks
# for it, and where this machine does not let bubblewrap make its namespaces (some containers),
# WebKit's web processes run unconfined (the program itself never does so).
#
# CT_XVFB_SCREEN sets the screen's size and depth (1280x800x24 by default). The command gets
# DISPLAY, the session bus and CT_DESKTOP_WORK, a folder of the session's own that goes with it.
set -euo pipefail

# Waits until a command succeeds while the process that should make it so lives; the limit only
# catches a part that hangs.
ready() {
  local what=$1 pid=$2
  shift 2
  local end=$((SECONDS + 120))
  until "$@" >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "desktop.sh: $what ended before it was ready" >&2
      return 1
    fi
    if [ "$SECONDS" -ge "$end" ]; then
      echo "desktop.sh: $what was not ready after 120 s" >&2
      return 1
    fi
    sleep 0.1
  done
}

if [ "${1:-}" = "--in-session" ]; then
  # Inside the session bus: the services that live on it, then the command.
  notifications=$2 wayland=$3
  shift 3
  if [ "$wayland" = 1 ]; then
    exec "$(dirname "$0")/wayland.sh" "$@"
  fi
  daemon=""
  if [ "$notifications" = 1 ]; then
    /usr/lib/notification-daemon/notification-daemon --replace \
      >"$CT_DESKTOP_WORK/notifications.log" 2>&1 &
    daemon=$!
    if ! ready "the notification server" "$daemon" \
      gdbus wait --session --timeout 1 org.freedesktop.Notifications; then
      cat "$CT_DESKTOP_WORK/notifications.log" >&2
      exit 1
    fi
  fi
  status=0
  "$@" || status=$?
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  exit "$status"
fi

usage() {
  echo "usage: desktop.sh [--wm] [--compositor] [--notifications] [--a11y] [--user] command args..." >&2
  echo "       desktop.sh --wayland [--a11y] command args..." >&2
  exit 2
}
wm=0 compositor=0 notifications=0 a11y=0 user=0 wayland=0
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) wm=1 ;;
    --compositor) compositor=1 ;;
    --notifications) notifications=1 ;;
    --a11y) a11y=1 ;;
    --user) user=1 ;;
    --wayland) wayland=1 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
  shift
done
[ $# -gt 0 ] || usage
# The compositor of a Wayland session is its window manager; the rest comes with X11 only.
[ "$wayland" = 0 ] || [ $((wm + compositor + notifications + user)) = 0 ] || usage

work=$(mktemp -d "${TMPDIR:-/tmp}/ct-desktop.XXXXXX")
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
trap 'exit 130' INT
trap 'exit 143' TERM

if [ "$wayland" = 1 ]; then
  # wayland.sh starts the compositor, and with it XWayland, on the session bus.
  unset DISPLAY WAYLAND_DISPLAY GDK_BACKEND
  export CT_DESKTOP_WORK="$work"
else
  # -displayfd makes Xvfb pick a free display number and write it once it accepts clients.
  Xvfb -displayfd 3 -screen 0 "${CT_XVFB_SCREEN:-1280x800x24}" -nolisten tcp -noreset \
    +extension COMPOSITE 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  pids+=("$xvfb")
  if ! ready Xvfb "$xvfb" test -s "$work/display"; then
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
  unset WAYLAND_DISPLAY
  export GDK_BACKEND=x11 CT_DESKTOP_WORK="$work"
fi

if [ "$user" = 0 ]; then
  # Keep the tests' files away from the user's: configuration, data, cache and runtime folders.
  mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime"
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
  export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
  [ "$a11y" = 1 ] || export NO_AT_BRIDGE=1
  # Mesa draws in software on Xvfb by itself, so no GL setting is needed.
  if ! bwrap --ro-bind / / --dev /dev --unshare-all true >/dev/null 2>&1; then
    export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
  fi
fi
if [ "$a11y" = 1 ]; then
  unset NO_AT_BRIDGE
fi

if [ "$wm" = 1 ]; then
  openbox --sm-disable >"$work/wm.log" 2>&1 &
  pids+=($!)
  if ! ready "the window manager" "$!" \
    sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
    cat "$work/wm.log" >&2
    exit 1
  fi
fi

if [ "$compositor" = 1 ]; then
  xcompmgr -n >"$work/compositor.log" 2>&1 &
  pids+=($!)
  # A compositing manager owns the screen's _NET_WM_CM_S0 selection.
  if ! ready "the compositing manager" "$!" /usr/bin/python3 -c '
import sys
from Xlib import display
d = display.Display()
sys.exit(d.get_selection_owner(d.intern_atom("_NET_WM_CM_S0")) == 0)'; then
    cat "$work/compositor.log" >&2
    exit 1
  fi
fi

status=0
dbus-run-session -- bash "$0" --in-session "$notifications" "$wayland" "$@" || status=$?
exit "$status"
