#!/usr/bin/env bash
# The desktop's own checks of what the install command places: desktop-file-validate accepts the
# bundle's desktop entry and the installed one; the install command puts the bundle, the entry
# (its Exec lines naming the installed executable, with the Settings and Quit actions) and the
# icons in the hicolor theme's sizes into a person's home, and --uninstall takes every file out
# again and keeps the settings. As root, the same for --system, in a mount namespace of the
# test's own whose /opt, /usr/local/share and polkit actions folder are empty, fresh folders.
set -euo pipefail
: "${CT_SOURCE_DIR:?}" "${CT_BINARY_DIR:?}"
id=com.drevisk.corveltavrin
bundle="$CT_BINARY_DIR/bundle/corvel-tavrin"
install=(bash "$CT_SOURCE_DIR/scripts/install.sh")
sizes=(16x16 24x24 32x32 48x48 64x64 128x128 256x256)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The icons in the theme's sizes: PNG files of the size their folder names.
check_icons() {
  local root=$1
  for size in "${sizes[@]}"; do
    local icon="$root/$size/apps/$id.png"
    [ -f "$icon" ] || fail "no $icon"
    python3 - "$icon" "$size" <<'EOF' || fail "$icon is no PNG of its size"
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
w, h = struct.unpack(">II", data[16:24])
assert f"{w}x{h}" == sys.argv[2], (w, h)
EOF
  done
}

# The entry as the desktop reads it: valid, named for the identifier, grouping the windows by
# the identifier, and its actions.
check_entry() {
  local entry=$1 exec=$2
  desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
  grep -qx "Icon=$id" "$entry" || fail "$entry: no Icon=$id"
  grep -qx "StartupWMClass=$id" "$entry" || fail "$entry: no StartupWMClass=$id"
  grep -qx "Actions=Settings;Quit;" "$entry" || fail "$entry: no Settings and Quit actions"
  [ "$(grep -c '^Exec=' "$entry")" = 3 ] || fail "$entry: not three Exec lines"
  grep -qxF "Exec=$exec" "$entry" || fail "$entry: Exec is not $exec"
  grep -qxF "Exec=$exec --settings" "$entry" || fail "$entry: no Exec=$exec --settings"
  grep -qxF "Exec=$exec --quit" "$entry" || fail "$entry: no Exec=$exec --quit"
}

check_entry "$bundle/$id.desktop" corvel-tavrin
check_icons "$bundle/icons/hicolor"

if [ "${CT_DESKTOP_INSTALL_SYSTEM:-}" != 1 ]; then
  # A person's install, in a home of the test's own; the path has a space, which the entry's
  # Exec lines must quote.
  work=$(mktemp -d "${TMPDIR:-/tmp}/ct-install.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  home="$work/a home"
  mkdir -p "$home/.config/$id"
  echo '{"locale":"en"}' >"$home/.config/$id/settings.json"
  as_person() { env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" "${install[@]}" "$@"; }

  out=$(as_person --bundle "$bundle")
  echo "$out"
  dest="$home/.local/lib/corvel-tavrin"
  [ -x "$dest/corvel-tavrin" ] || fail "no executable in $dest"
  [ "$(cat "$dest/bundle.id")" = "$id" ] || fail "no marker in $dest"
  cmp -s "$bundle/corvel-tavrin" "$dest/corvel-tavrin" || fail "the executable differs"
  [ "$(stat -c %a "$dest")" = 755 ] || fail "$dest is not mode 755"
  [ -z "$(find "$dest" -perm /022)" ] || fail "group or others may write in $dest"
  entry="$home/.local/share/applications/$id.desktop"
  check_entry "$entry" "\"$dest/corvel-tavrin\""
  check_icons "$home/.local/share/icons/hicolor"
  # GLib reads each Exec line as a launcher does: the installed program, then its option.
  /usr/bin/python3 - "$entry" "$dest/corvel-tavrin" <<'EOF' || fail "GLib reads other commands in $entry"
import sys
from gi.repository import GLib
entry = GLib.KeyFile()
entry.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
for group, option in (("Desktop Entry", []), ("Desktop Action Settings", ["--settings"]),
                      ("Desktop Action Quit", ["--quit"])):
    argv = GLib.shell_parse_argv(entry.get_string(group, "Exec"))[1]
    assert argv == [sys.argv[2]] + option, (group, argv)
EOF
  "$dest/corvel-tavrin" --version | grep -qx "Corvel Tavrin [0-9].*" ||
    fail "the installed program does not answer --version"
  grep -q "$dest" <<<"$out" || fail "the install does not say where it went"

  # Installing again replaces the bundle in place and leaves no folder beside it.
  as_person --bundle "$bundle" >/dev/null
  [ "$(ls -A "$home/.local/lib")" = corvel-tavrin ] || fail "a second install left folders beside"

  # A folder of that name that is no bundle is never replaced nor removed.
  mv "$dest" "$work/kept"
  mkdir "$dest" && echo mine >"$dest/notes.txt"
  if as_person --bundle "$bundle" 2>/dev/null; then fail "an install replaced a stranger folder"; fi
  if as_person --uninstall 2>/dev/null; then fail "an uninstall removed a stranger folder"; fi
  [ "$(cat "$dest/notes.txt")" = mine ] || fail "the stranger folder changed"
  rm -rf "$dest" && mv "$work/kept" "$dest"

  out=$(as_person --uninstall)
  echo "$out"
  grep -qF "~/.config/$id/" <<<"$out" || fail "the uninstall does not say where the settings are"
  [ "$(cat "$home/.config/$id/settings.json")" = '{"locale":"en"}' ] || fail "the settings went"
  left=$(cd "$home" && find . -mindepth 1 ! -path './.config' ! -path "./.config/$id" \
    ! -path "./.config/$id/settings.json" ! -path ./.local ! -path ./.local/share)
  [ -z "$left" ] || fail "the uninstall left behind: $left"
  [ -z "$(find "$home" -type f ! -name settings.json)" ] || fail "files were left"
  rm -rf "$work"
  trap - EXIT
fi

# For every user, under /opt: root's, with the polkit action for the install step's path.
if [ "$(id -u)" -ne 0 ]; then
  echo "ok (the install for every user needs root: not tried)"
  exit 0
fi
if [ "${CT_DESKTOP_INSTALL_SYSTEM:-}" != 1 ]; then
  CT_DESKTOP_INSTALL_SYSTEM=1 exec unshare --mount --propagation private -- bash "$0" "$@"
fi
for folder in /opt /usr/local/share /usr/share/polkit-1/actions; do
  mkdir -p "$folder"
  mount -t tmpfs -o mode=755 tmpfs "$folder"
done
"${install[@]}" --system --bundle "$bundle"
dest=/opt/corvel-tavrin
[ "$(stat -c %U:%G "$dest" "$dest/corvel-tavrin" "$dest/corvel-tavrin-install" | sort -u)" = root:root ] ||
  fail "$dest is not root's"
[ -z "$(find "$dest" -perm /022)" ] || fail "group or others may write in $dest"
check_entry "/usr/local/share/applications/$id.desktop" "$dest/corvel-tavrin"
check_icons /usr/local/share/icons/hicolor
policy=/usr/share/polkit-1/actions/$id.install.policy
python3 - "$policy" "$dest/corvel-tavrin-install" <<'EOF' || fail "the polkit action is not right"
import sys
import xml.etree.ElementTree as ET
action = ET.parse(sys.argv[1]).getroot().find("action")
assert action.get("id") == "com.drevisk.corveltavrin.install", action.get("id")
paths = [a.text for a in action.findall("annotate")
         if a.get("key") == "org.freedesktop.policykit.exec.path"]
assert paths == [sys.argv[2]], paths
message = action.find("message").text
assert "Corvel Tavrin" in message and "/opt/corvel-tavrin" in message, message
assert action.find("defaults/allow_active").text == "auth_admin"
EOF
"${install[@]}" --system --uninstall
[ -z "$(find /opt /usr/share/polkit-1/actions -mindepth 1)" ] || fail "the uninstall left files"
[ -z "$(find /usr/local/share -type f)" ] || fail "the uninstall left files in /usr/local/share"
echo "ok"
