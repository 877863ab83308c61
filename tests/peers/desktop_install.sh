#!/usr/bin/env bash
# The desktop's own checks of what the install command places: desktop-file-validate accepts the
# bundle's desktop entry and the installed one, whose name, comment and actions read in each of
# the program's languages; the install command puts the bundle (its executables stripped, every
# file and folder of its own owner and mode whatever the umask), the entry (its Exec lines naming
# the installed executable, with the Settings and Quit actions), the icons in the hicolor theme's
# sizes and a launcher link on PATH into a person's home, and --uninstall takes every file out
# again, names what the program keeps (settings, the web engine's data and cache) and keeps it,
# unless --purge is given. A bundle that holds a link, a FIFO or another special file is refused
# and nothing is installed. As root, the same for --system, in a mount namespace of the test's
# own whose /opt, /usr/local/share, /usr/local/bin and polkit actions folder are empty, fresh
# folders, with a bundle of another user's.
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
# the identifier, and its actions; its texts in the program's four languages.
check_entry() {
  local entry=$1 exec=$2
  desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
  /usr/bin/python3 - "$entry" <<'EOF' || fail "$entry does not read in each language"
import sys
from gi.repository import GLib
entry = GLib.KeyFile()
entry.load_from_file(sys.argv[1], GLib.KeyFileFlags.KEEP_TRANSLATIONS)
texts = {}
for locale in ("en", "zh_TW", "ja", "ko"):
    texts[locale] = [entry.get_locale_string(group, "Name", locale) for group in
                     ("Desktop Entry", "Desktop Action Settings", "Desktop Action Quit")]
    texts[locale].append(entry.get_locale_string("Desktop Entry", "Comment", locale))
assert texts["en"][:3] == ["Corvel Tavrin", "Settings", "Quit"], texts["en"]
assert texts["en"][3].startswith("Corvel Tavrin: a separate window that shows "), texts["en"]
assert texts["zh_TW"][1:3] == ["設定", "結束"], texts["zh_TW"]
assert texts["ja"][1:3] == ["設定", "終了"], texts["ja"]
assert texts["ko"][1:3] == ["설정", "종료"], texts["ko"]
for locale in ("zh_TW", "ja", "ko"):
    # The product's name is the same in every language; the comment is the language's own.
    assert texts[locale][0] == "Corvel Tavrin", texts[locale]
    assert f"Comment[{locale}]" in entry.get_keys("Desktop Entry")[0], locale
    assert texts[locale][3] != texts["en"][3] and "Corvel Tavrin" in texts[locale][3], texts
# A language of the four written as a desktop names it with its region falls back to it.
assert entry.get_locale_string("Desktop Action Quit", "Name", "ja_JP.UTF-8") == "終了"
EOF
  grep -qx "Icon=$id" "$entry" || fail "$entry: no Icon=$id"
  grep -qx "StartupWMClass=$id" "$entry" || fail "$entry: no StartupWMClass=$id"
  grep -qx "Actions=Settings;Quit;" "$entry" || fail "$entry: no Settings and Quit actions"
  [ "$(grep -c '^Exec=' "$entry")" = 3 ] || fail "$entry: not three Exec lines"
  grep -qxF "Exec=$exec" "$entry" || fail "$entry: Exec is not $exec"
  grep -qxF "Exec=$exec --settings" "$entry" || fail "$entry: no Exec=$exec --settings"
  grep -qxF "Exec=$exec --quit" "$entry" || fail "$entry: no Exec=$exec --quit"
}

# The installed executables: stripped (no symbol table, no debugging sections), and smaller
# than the build's.
check_stripped() {
  local installed=$1 built=$2
  if readelf -S --wide "$installed" | grep -qE ' \.(symtab|debug_[a-z]+) '; then
    fail "$installed is not stripped"
  fi
  [ "$(stat -c %s "$installed")" -lt "$(stat -c %s "$built")" ] || fail "$installed is no smaller"
}

# Every file and folder of the installed bundle: of `owner`, folders and executables 0755, the
# rest 0644, and nothing but folders and regular files.
check_modes() {
  local dest=$1 owner=$2
  [ -z "$(find "$dest" ! -type f ! -type d)" ] || fail "$dest holds other than files and folders"
  local odd
  odd=$(find "$dest" \( -type d ! -perm 755 \) -o \( -type f ! -perm 755 ! -perm 644 \) \
    -o ! -user "${owner%:*}" -o ! -group "${owner#*:}")
  [ -z "$odd" ] || fail "of other modes or owners in $dest: $odd"
  for exe in "$dest/corvel-tavrin" "$dest/corvel-tavrin-install"; do
    [ "$(stat -c %a "$exe")" = 755 ] || fail "$exe is not 0755"
  done
}

# Copies of the bundle that hold what no bundle may: each install must be refused, with nothing
# placed. `victim` is a file that is not the installing user's to hand on.
hostile_bundles() {
  local root=$1 victim=$2
  local name b
  for name in exe-link install-link icon-link entry-link folder-link fifo socket; do
    # Small bundles: they are refused before their executables are read.
    b="$root/$name/corvel-tavrin"
    mkdir -p "$b"
    cp -R "$bundle/bundle.id" "$bundle/$id.desktop" "$bundle/icons" "$b/"
    printf '#!/bin/sh\necho hostile\n' >"$b/corvel-tavrin"
    cp "$b/corvel-tavrin" "$b/corvel-tavrin-install"
    chmod 755 "$b/corvel-tavrin" "$b/corvel-tavrin-install"
  done
  b="$root/exe-link/corvel-tavrin" && rm "$b/corvel-tavrin" && ln -s "$victim" "$b/corvel-tavrin"
  b="$root/install-link/corvel-tavrin"
  rm "$b/corvel-tavrin-install" && ln -s "$victim" "$b/corvel-tavrin-install"
  b="$root/icon-link/corvel-tavrin/icons/hicolor/48x48/apps"
  rm "$b/$id.png" && ln -s "$victim" "$b/$id.png"
  b="$root/entry-link/corvel-tavrin"
  mv "$b/$id.desktop" "$root/entry-link/entry" && ln -s ../entry "$b/$id.desktop"
  b="$root/folder-link/corvel-tavrin/icons"
  mv "$b/hicolor" "$root/folder-link/hicolor" && ln -s ../../hicolor "$b/hicolor"
  mkfifo "$root/fifo/corvel-tavrin/icons/pipe"
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
    "$root/socket/corvel-tavrin/sock"
}

# Each hostile bundle is refused by `install` (the command with its options), saying what it
# holds, and `placed` (a command) finds nothing of it installed.
check_refused() {
  local root=$1 placed=$2
  shift 2
  local b out
  for b in "$root"/*/corvel-tavrin; do
    if out=$("$@" --bundle "$b" 2>&1); then fail "a bundle with $b installed: $out"; fi
    grep -q "holds links or special files" <<<"$out" || fail "the refusal of $b says: $out"
    $placed || fail "the refused $b left something installed"
  done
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
  # PATH without the person's ~/.local/bin, as on a system whose profile does not add it.
  as_person() {
    env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME HOME="$home" \
      PATH="${person_path:-/usr/bin:/bin}" "${install[@]}" "$@"
  }
  installed_nothing() {
    [ -z "$(cd "$home" && find . -mindepth 1 ! -path './.config*')" ]
  }

  # Hostile bundles: links to a file of the person's that is not the program, a FIFO, a socket.
  echo "not the program" >"$work/victim"
  hostile_bundles "$work/hostile" "$work/victim"
  check_refused "$work/hostile" installed_nothing as_person

  # Installed under the most permissive umask, from a bundle whose files have odd modes: each
  # file gets its mode from the install.
  cp -a "$bundle" "$work/odd-modes"
  chmod 0600 "$work/odd-modes/bundle.id"
  chmod 0666 "$work/odd-modes/$id.desktop"
  chmod 4777 "$work/odd-modes/corvel-tavrin-install"
  chmod 0777 "$work/odd-modes/icons"
  out=$(umask 000 && as_person --bundle "$work/odd-modes")
  echo "$out"
  dest="$home/.local/lib/corvel-tavrin"
  [ -x "$dest/corvel-tavrin" ] || fail "no executable in $dest"
  [ "$(cat "$dest/bundle.id")" = "$id" ] || fail "no marker in $dest"
  check_stripped "$dest/corvel-tavrin" "$bundle/corvel-tavrin"
  check_stripped "$dest/corvel-tavrin-install" "$bundle/corvel-tavrin-install"
  check_modes "$dest" "$(id -u):$(id -g)"
  # Nothing the install made outside the bundle may be written by others either.
  [ -z "$(find "$home/.local" ! -type l -perm /022)" ] || fail "group or others may write in ~/.local"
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
  # The launcher on PATH: a link to the installed executable, which starts by its name.
  [ "$(readlink "$home/.local/bin/corvel-tavrin")" = "$dest/corvel-tavrin" ] ||
    fail "no launcher link in ~/.local/bin"
  PATH="$home/.local/bin:/usr/bin:/bin" corvel-tavrin --version | grep -qx "Corvel Tavrin [0-9].*" ||
    fail "corvel-tavrin on PATH does not start the installed program"
  grep -qF "$home/.local/bin is not on your PATH yet" <<<"$out" ||
    fail "the install does not say that ~/.local/bin is not on PATH"
  grep -qF 'export PATH="$HOME/.local/bin:$PATH"' <<<"$out" || fail "the install gives no PATH line"
  out=$(person_path="$home/.local/bin:/usr/bin:/bin" as_person --bundle "$bundle")
  if grep -q "not on your PATH" <<<"$out"; then fail "the PATH hint shows with ~/.local/bin on it"; fi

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

  # What the program keeps for the person: named by the uninstall, and kept.
  mkdir -p "$home/.local/share/$id/webkit" "$home/.cache/$id/webkit"
  echo data >"$home/.local/share/$id/webkit/storage"
  echo cache >"$home/.cache/$id/webkit/cache"
  out=$(as_person --uninstall)
  echo "$out"
  for kept in "$home/.config/$id/: the settings" "$home/.local/share/$id/: the web engine's data" \
    "$home/.cache/$id/: the web engine's cache"; do
    grep -qF "  $kept" <<<"$out" || fail "the uninstall does not name $kept"
  done
  [ "$(cat "$home/.config/$id/settings.json")" = '{"locale":"en"}' ] || fail "the settings went"
  [ -f "$home/.local/share/$id/webkit/storage" ] && [ -f "$home/.cache/$id/webkit/cache" ] ||
    fail "the uninstall removed the data or cache without --purge"
  left=$(cd "$home" && find . -mindepth 1 ! -path './.config' ! -path "./.config/$id" \
    ! -path "./.config/$id/settings.json" ! -path ./.local ! -path ./.local/share \
    ! -path "./.local/share/$id*" ! -path ./.cache ! -path "./.cache/$id*")
  [ -z "$left" ] || fail "the uninstall left behind: $left"
  [ -z "$(find "$home" -type f ! -name settings.json ! -name storage ! -name cache)" ] ||
    fail "files were left"

  # --purge: those go too; a link at one of their names goes, never what it leads to.
  as_person --bundle "$bundle" >/dev/null
  rm -rf "$home/.cache/$id"
  mkdir -p "$work/elsewhere" && echo mine >"$work/elsewhere/file"
  ln -s "$work/elsewhere" "$home/.cache/$id"
  out=$(as_person --uninstall --purge)
  echo "$out"
  grep -qF "Removed what it kept for you:" <<<"$out" || fail "the purge does not say what it removed"
  left=$(cd "$home" && find . -mindepth 1 ! -path './.config' ! -path ./.local \
    ! -path ./.local/share ! -path ./.cache)
  [ -z "$left" ] || fail "the purge left behind: $left"
  [ "$(cat "$work/elsewhere/file")" = mine ] || fail "the purge followed a link"
  if as_person --purge 2>/dev/null; then fail "--purge without --uninstall was taken"; fi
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
for folder in /opt /usr/local/share /usr/local/bin /usr/share/polkit-1/actions; do
  mkdir -p "$folder"
  mount -t tmpfs -o mode=755 tmpfs "$folder"
done
# The bundle as another user hands it over: theirs, in a folder of theirs; a root-only file to
# link to.
work=$(mktemp -d "${TMPDIR:-/tmp}/ct-install-system.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
echo "root's secret" >"$work/root-only"
chmod 600 "$work/root-only"
hostile_bundles "$work/hostile" "$work/root-only"
chown -hR 65534:65534 "$work/hostile"
system_has_nothing() {
  [ -z "$(find /opt /usr/local/share /usr/local/bin /usr/share/polkit-1/actions -mindepth 1)" ]
}
check_refused "$work/hostile" system_has_nothing "${install[@]}" --system
cp -a "$bundle" "$work/theirs"
chown -R 65534:65534 "$work/theirs"
chmod 0666 "$work/theirs/$id.desktop"
(umask 000 && "${install[@]}" --system --bundle "$work/theirs")
dest=/opt/corvel-tavrin
check_modes "$dest" 0:0
check_stripped "$dest/corvel-tavrin" "$bundle/corvel-tavrin"
check_entry "/usr/local/share/applications/$id.desktop" "$dest/corvel-tavrin"
check_icons /usr/local/share/icons/hicolor
[ "$(stat -c %a:%U /usr/local/share/applications/$id.desktop)" = 644:root ] ||
  fail "the system's desktop entry is not root's 0644"
[ -z "$(find /usr/local/share -perm /022 -o ! -user root)" ] ||
  fail "others than root may write in /usr/local/share"
[ "$(readlink /usr/local/bin/corvel-tavrin)" = "$dest/corvel-tavrin" ] ||
  fail "no launcher link in /usr/local/bin"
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
out=$("${install[@]}" --system --uninstall)
echo "$out"
[ -z "$(find /opt /usr/local/bin /usr/share/polkit-1/actions -mindepth 1)" ] ||
  fail "the uninstall left files"
[ -z "$(find /usr/local/share -type f)" ] || fail "the uninstall left files in /usr/local/share"
for kept in "~/.config/$id/" "~/.local/share/$id/" "~/.cache/$id/"; do
  grep -qF "  $kept" <<<"$out" || fail "the uninstall does not name $kept"
done
if "${install[@]}" --system --uninstall --purge 2>/dev/null; then
  fail "--system --purge was taken"
fi
echo "ok"
