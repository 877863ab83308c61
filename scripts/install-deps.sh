#!/usr/bin/env bash
# Installs every system package the build, the program and the test suites need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-14 clang-format libclang-rt-14-dev git
  # desktop backend; bubblewrap and xdg-dbus-proxy confine WebKit's web processes
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev bubblewrap xdg-dbus-proxy
  libkeybinder-3.0-dev
  # an update into a bundle that the user may not replace asks for the rights through polkit
  pkexec
  # libraries of the shell and the framework
  nlohmann-json3-dev libbrotli-dev libsodium-dev libarchive-dev
  # the updater's HTTPS: libsoup, which the web engine uses too, with GLib's TLS backend
  libsoup-3.0-dev glib-networking
  libidn2-dev libasio-dev libgtest-dev libgmock-dev
  # the fuzz targets' gzip round trip
  zlib1g-dev
  # peers and harness of the test suites (desktop-file-validate checks the desktop entry)
  python3 brotli minisign tar gzip openssl strace xvfb xauth xdotool x11-utils dbus dbus-x11 iproute2
  desktop-file-utils
  imagemagick notification-daemon openbox xcompmgr python3-gi gir1.2-glib-2.0 libglib2.0-bin
  # the private desktop's harness (tests/e2e/desktop.py): windows by role through Xlib, and pages'
  # controls by name through the accessibility bus
  python3-xlib at-spi2-core gir1.2-atspi-2.0
  # the panel's interface tests drive this browser; its screenshots need a font with CJK glyphs
  chromium fonts-wqy-microhei
)

# Node.js and npm may come from another packaging of Node that carries its own npm;
# take Debian's only where there is none.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
