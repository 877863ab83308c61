#!/usr/bin/env bash
# The Wayland session of the private desktop (desktop.sh --wayland): KWin, headless (its virtual
# output, CT_XVFB_SCREEN's size), with XWayland, runs one command as its session and ends with it.
# Exits with the command's status.
#
#   wayland.sh command args...
#
# Runs on the session bus, where KWin serves org.kde.KWin (its scripting interface, through which
# tests/e2e/wayland.py reads what KWin does with the windows), with CT_DESKTOP_WORK set. The
# command gets WAYLAND_DISPLAY, XWayland's DISPLAY, XDG_SESSION_TYPE=wayland and CT_KWIN_LOG,
# KWin's output, where the scripts print.
set -euo pipefail
: "${CT_DESKTOP_WORK:?}"
work=$CT_DESKTOP_WORK
[ $# -gt 0 ] || { echo "usage: wayland.sh command args..." >&2; exit 2; }

# Debian's kwin_wayland carries a file capability (to raise its own limits) that a container
# refuses to start a program with; a copy carries none.
cp /usr/bin/kwin_wayland "$work/kwin_wayland"
# XWayland's socket folder, which an X server makes for itself but KWin only looks for.
if [ ! -d /tmp/.X11-unix ]; then
  mkdir -p /tmp/.X11-unix
  chmod 1777 /tmp/.X11-unix
fi

# KWin starts its session from one command text that it splits at blanks, with output of its
# own: a script that runs the command with this script's output and keeps its status.
status_file="$work/session.status"
rm -f "$status_file"
{
  echo "exec >>/proc/$$/fd/1 2>>/proc/$$/fd/2"
  echo "export XDG_SESSION_TYPE=wayland CT_KWIN_LOG=$(printf %q "$work/kwin.log")"
  printf 'status=0\n'
  printf '%q ' "$@"
  printf '|| status=$?\n'
  printf 'echo "$status" >%q\n' "$status_file"
} >"$work/session.sh"

screen=${CT_XVFB_SCREEN:-1280x800x24}
width=${screen%%x*}
rest=${screen#*x}
height=${rest%%x*}
# Tests send input through KWin's own interfaces, which it otherwise keeps to its own programs.
KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 QT_LOGGING_RULES="kwin_*.debug=false" \
  "$work/kwin_wayland" --virtual --xwayland --width "$width" --height "$height" \
  --socket wayland-ct --no-lockscreen --exit-with-session "bash $work/session.sh" \
  >"$work/kwin.log" 2>&1 || true

if [ ! -s "$status_file" ]; then
  echo "wayland.sh: KWin ended before its session did" >&2
  tail -n 40 "$work/kwin.log" >&2
  exit 1
fi
exit "$(cat "$status_file")"
