#!/usr/bin/env bash
# An update into a bundle that the user may not replace goes through the real pkexec and polkit:
# the shell (ct_elevated_install_probe, run as the unprivileged user nobody) downloads the
# package from a local HTTPS server and verifies it, pkexec asks polkitd, and the bundle's own
# install step, run as root, verifies it again and installs it. With polkit saying no, the update
# fails with the administrator-rights text and nothing changes; with polkit saying yes, the bundle
# under a root-owned folder holds the new release. A bundle of the user's own in that folder (whose
# install step they may replace) is refused before pkexec is started, even with polkit saying yes.
#
# Needs root: it makes a mount namespace of its own with a system bus, polkitd and a polkit rule
# of the test's own (nothing of the machine's is changed), and switches to the user nobody.
# Without root it says so and ends with 77 (skipped).
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root for a system bus, polkitd and a switch to another user"
  exit 77
fi
if [ "${CT_POLKIT_INSIDE:-}" != 1 ]; then
  export CT_POLKIT_INSIDE=1
  exec unshare --mount --propagation private -- bash "$0" "$@"
fi

: "${CT_SOURCE_DIR:?}" "${CT_BINARY_DIR:?}"
nobody=65534
work=$(mktemp -d "${TMPDIR:-/tmp}/ct-polkit.XXXXXX")
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A system bus and polkitd of this namespace, with the test's rules in place of the machine's.
mkdir -p "$work/run-dbus" "$work/rules"
mount --bind "$work/run-dbus" /run/dbus
mount --bind "$work/rules" /etc/polkit-1/rules.d
# The installed bundles go under /opt, as an install for all users puts them: a fresh /opt of
# this namespace, root's alone all the way up (the install step runs as root from nowhere else,
# so not from the temporary folder).
mount -t tmpfs -o mode=0755 ct-polkit-opt /opt
dbus-daemon --system --fork --print-pid >"$work/dbus.pid"
pids+=("$(cat "$work/dbus.pid")")
polkit_says() {
  # polkitd reads its rules when it starts; each answer gets a polkitd of its own.
  if [ -n "${polkitd_pid:-}" ]; then
    kill "$polkitd_pid"
    wait "$polkitd_pid" 2>/dev/null || true
  fi
  cat >"$work/rules/10-ct-test.rules" <<EOF
polkit.addRule(function(action, subject) {
  if (action.id == "org.freedesktop.policykit.exec" && subject.user == "nobody")
    return polkit.Result.$1;
});
EOF
  chmod 644 "$work/rules/10-ct-test.rules"
  /usr/lib/polkit-1/polkitd --no-debug >>"$work/polkitd.log" 2>&1 &
  polkitd_pid=$!
  pids+=("$polkitd_pid")
  for _ in $(seq 100); do
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null |
      grep -q 'boolean true' && return 0
    sleep 0.1
  done
  cat "$work/polkitd.log" >&2
  fail "polkitd did not start"
}

# The release 0.2.0, made by the release step with the build folder's test key, served over
# HTTPS by a local server whose certificate the shell is told to trust.
keys="$CT_BINARY_DIR/test-release-key"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/server.key" -out "$work/server.crt" 2>/dev/null
chmod 644 "$work/server.crt"
mkdir -p "$work/www" "$work/release/corvel-tavrin"
printf '#!/bin/sh\necho 0.2.0\n' >"$work/release/corvel-tavrin/corvel-tavrin"
chmod 755 "$work/release/corvel-tavrin/corvel-tavrin"
printf 'com.drevisk.corveltavrin\n' >"$work/release/corvel-tavrin/bundle.id"
echo '{}' >"$work/www/routes.json"
python3 "$CT_SOURCE_DIR/tests/support/canned_https_server.py" "$work/www" "$work/server.crt" \
  "$work/server.key" >"$work/ports" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/ports" ] && break
  sleep 0.1
done
port=$(cut -d' ' -f1 "$work/ports")
[ -n "$port" ] || fail "the HTTPS server did not start"
bash "$CT_SOURCE_DIR/scripts/package.sh" --bundle "$work/release/corvel-tavrin" --version 0.2.0 \
  --secret-key "$keys/key.sec" --public-key "$keys/key.pub" \
  --url-base "https://127.0.0.1:$port" --out "$work/www" >/dev/null
package=$(cd "$work/www" && ls ./*.tar.gz)
package=${package#./}
printf '{"/pkg.tar.gz": {"body_file": "%s"}}' "$package" >"$work/www/routes.json"
signature=$(base64 -w0 "$work/www/$package.sig")
pubkey=$(base64 -w0 "$keys/key.pub")

# The installed bundle, in a folder of root's: its install step trusts the test key.
bundle="/opt/corvel-tavrin"
mkdir -p "$bundle"
printf '#!/bin/sh\necho 0.1.0\n' >"$bundle/corvel-tavrin"
chmod 755 "$bundle/corvel-tavrin"
printf 'com.drevisk.corveltavrin\n' >"$bundle/bundle.id"
cp "$CT_BINARY_DIR/tests/ct_install_step_testkey" "$bundle/corvel-tavrin-install"
chmod -R go-w /opt

# The user's side: their own folders, and the probe where they may run it.
user="$work/user"
mkdir -p "$user/config" "$user/runtime" "$user/tmp"
cp "$CT_BINARY_DIR/tests/ct_elevated_install_probe" "$user/probe"
chown -R "$nobody:$nobody" "$user"
chmod 700 "$user/runtime"
as_user() {
  setpriv --reuid="$nobody" --regid="$nobody" --clear-groups \
    env HOME="$user" XDG_CONFIG_HOME="$user/config" XDG_RUNTIME_DIR="$user/runtime" \
    TMPDIR="$user/tmp" "$user/probe" "${1:-$bundle}" "https://127.0.0.1:$port/pkg.tar.gz" \
    "$signature" 0.2.0 "$work/server.crt" "$pubkey"
}

# polkit says no: the update fails with the rights text and pkexec's words; nothing changed.
polkit_says NO
status=0
out=$(as_user 2>&1) || status=$?
echo "$out"
[ "$status" -eq 1 ] || fail "the refused install ended with $status"
grep -qx 'route rights' <<<"$out" || fail "the shell did not ask for the rights"
grep -q "^refused: Administrator rights are needed to install the update into $bundle: .*Not authorized" \
  <<<"$out" || fail "the refusal does not say why"
[ "$("$bundle/corvel-tavrin")" = 0.1.0 ] || fail "the refused install changed the bundle"
[ -z "$(ls -A "$user/tmp")" ] || fail "the package was left in the user's temporary folder"

# polkit says yes: the step installs the verified release as root.
polkit_says YES
status=0
out=$(as_user 2>&1) || status=$?
echo "$out"
[ "$status" -eq 0 ] || fail "the install ended with $status"
grep -qx 'installed' <<<"$out" || fail "the shell did not report the install"
[ "$("$bundle/corvel-tavrin")" = 0.2.0 ] || fail "the bundle does not hold the release"
[ "$(stat -c %u "$bundle/corvel-tavrin")" = 0 ] || fail "the release is not root's"
[ "$(cat "$bundle/bundle.id")" = com.drevisk.corveltavrin ] || fail "the marker is gone"
[ "$(ls -A /opt)" = corvel-tavrin ] || fail "an install left folders beside the bundle"
[ -z "$(ls -A "$user/tmp")" ] || fail "the package was left in the user's temporary folder"

# A bundle of the user's own in a folder of root's: they replaced its install step with a script
# of theirs. With polkit saying yes, that script would run as root; the shell refuses before
# pkexec is started, and says which folder is not root's alone.
theirs=/opt/shared/corvel-tavrin
mkdir -p "$theirs"
chmod 755 /opt/shared
printf '#!/bin/sh\necho theirs\n' >"$theirs/corvel-tavrin"
chmod 755 "$theirs/corvel-tavrin"
printf 'com.drevisk.corveltavrin\n' >"$theirs/bundle.id"
printf '#!/bin/sh\nid -u >%s/ran-as\n' "$work" >"$theirs/corvel-tavrin-install"
chmod 755 "$theirs/corvel-tavrin-install"
chown -R "$nobody:$nobody" "$theirs"
status=0
out=$(as_user "$theirs" 2>&1) || status=$?
echo "$out"
[ "$status" -eq 1 ] || fail "the install into the user's bundle ended with $status"
grep -qx 'route rights' <<<"$out" || fail "the shell did not take the elevated route"
grep -qx "refused: The update cannot be installed into $theirs with administrator rights: $theirs belongs to uid $nobody, not to root (the install step runs as root only where no one but root may change it or a folder above it)" \
  <<<"$out" || fail "the refusal does not name the user's folder"
[ ! -e "$work/ran-as" ] || fail "the user's script ran, as uid $(cat "$work/ran-as")"
[ "$("$theirs/corvel-tavrin")" = theirs ] || fail "the refused install changed the user's bundle"
echo "ok: pkexec and polkit asked, the bundle's install step installed the release as root;" \
  "a bundle of the user's was refused before pkexec"
