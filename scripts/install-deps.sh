#!/usr/bin/env bash
# Installs the system packages that building and running the program need, and with options
# what else a use of it needs:
#
#   install-deps.sh              build the program and run it on the user's display
#   install-deps.sh --desktop    and run it where there is no display (a private desktop in Xvfb
#                                with its screenshots)
#   install-deps.sh --demo       and run the demo (the local test website in a namespace of its
#                                own, a release signed for it); with --desktop, the demo's first-run
#                                choice and update made through the panel's accessibility tree
#   install-deps.sh --tests      everything the test suites need (all of the above and the test
#                                tools: a second compiler, GoogleTest, Chromium, ImageMagick, ...)
#
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

desktop=0 demo=0 tests=0
for arg in "$@"; do
  case "$arg" in
    --desktop) desktop=1 ;;
    --demo) demo=1 ;;
    --tests) desktop=1 demo=1 tests=1 ;;
    *)
      echo "install-deps.sh: unknown argument: $arg (known: --desktop, --demo, --tests)" >&2
      exit 2
      ;;
  esac
done

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config python3
  # desktop backend; bubblewrap and xdg-dbus-proxy confine WebKit's web processes
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev bubblewrap xdg-dbus-proxy
  libkeybinder-3.0-dev
  # an update into a bundle that the user may not replace asks for the rights through polkit
  pkexec
  # libraries of the shell and the framework
  nlohmann-json3-dev libbrotli-dev libsodium-dev libarchive-dev libidn2-dev
  # the updater's HTTPS: libsoup, which the web engine uses too, with GLib's TLS backend
  libsoup-3.0-dev glib-networking
  # a font with the glyphs of the four languages (Chinese, Japanese, Korean and English), so
  # that the first-run choice and the panel show no empty boxes on a minimal system
  fonts-noto-cjk
)
if [ "$desktop" = 1 ]; then
  PACKAGES+=(
    # the private desktop (tests/e2e/desktop.sh) and its screenshots (tests/e2e/desktop.py)
    xvfb x11-utils openbox notification-daemon dbus python3-xlib
  )
fi
if [ "$demo" = 1 ]; then
  PACKAGES+=(
    # the local test website in a namespace of its own, its certificates, the signed release
    minisign openssl iproute2 tar gzip
  )
  if [ "$desktop" = 1 ]; then
    # the demo's person at the private desktop: the panel's controls by name and the keyboard,
    # the tray's menu over D-Bus
    PACKAGES+=(at-spi2-core gir1.2-atspi-2.0 python3-gi gir1.2-glib-2.0 xdotool)
  fi
fi
if [ "$tests" = 1 ]; then
  PACKAGES+=(
    # the second compiler (fuzz targets, sanitizers), the formatter
    clang-14 clang-format libclang-rt-14-dev git
    # the C++ test framework; the fuzz targets' gzip round trip
    libgtest-dev libgmock-dev zlib1g-dev
    # peers and harness of the test suites
    brotli strace xauth dbus-x11 imagemagick xcompmgr libglib2.0-bin
    # the desktop entry's validator
    desktop-file-utils
    # a Wayland session for the end-to-end tests: a headless compositor with XWayland
    kwin-wayland xwayland
    # the panel's interface tests drive this browser; its screenshots need a font with CJK glyphs
    chromium fonts-wqy-microhei
  )
fi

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
