#!/usr/bin/env bash
# The install-kill figure on a small bundle of a few files, with the updater's install step alone
# (ct_install_probe): the test suite's short form of tests/faults/install_kill.py.
#
#   install_kill_small.sh <ct_install_probe>
set -euo pipefail
probe=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/ct-install-small.XXXXXX")
trap 'rm -rf "$work"' EXIT
for v in old new; do
  b="$work/$v/corvel-tavrin"
  mkdir -p "$b/icons" "$b/share/doc"
  printf 'com.drevisk.corveltavrin\n' >"$b/bundle.id"
  printf '#!/bin/sh\necho %s\n' "$v" >"$b/corvel-tavrin"
  chmod 755 "$b/corvel-tavrin"
  head -c 200000 /dev/urandom >"$b/icons/128x128.png"
  printf '%s\n' "$v" >"$b/icons/32x32.png"
done
printf 'only in the new version\n' >"$work/new/corvel-tavrin/share/doc/NEWS"
rm "$work/new/corvel-tavrin/icons/32x32.png"
tar -C "$work/new" -czf "$work/new.tar.gz" corvel-tavrin
python3 "$(dirname "$0")/install_kill.py" --old "$work/old/corvel-tavrin" \
  --package "$work/new.tar.gz" --installer "$probe {package} {bundle}" --work "$work"
