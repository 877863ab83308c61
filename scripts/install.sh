#!/usr/bin/env bash
# Installs the program as a person's own application: the bundle folder goes where its user
# owns it, with its desktop entry and its icons where the desktop looks for them, so that the
# program appears in the desktop's list of applications and updates itself without
# administrator rights.
#
#   bash scripts/install.sh               builds the program as the run command does, then installs
#                                         it for this user: ~/.local/lib/corvel-tavrin, the desktop
#                                         entry in ~/.local/share/applications, the icons in
#                                         ~/.local/share/icons/hicolor ($XDG_DATA_HOME when set)
#   bash scripts/install.sh --system      for every user: /opt/corvel-tavrin, owned by root, the
#                                         desktop entry and icons under /usr/local/share, and the
#                                         polkit action that lets an update's install step run as
#                                         root (asks for sudo when not run as root)
#   bash scripts/install.sh --uninstall   removes what the install placed (with --system, the
#                                         system's); the settings stay where they are
#   --bundle DIR                          installs this bundle folder instead of building one
#
# BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 [--system] [--uninstall] [--bundle DIR]" >&2
  exit 2
}
system=0
uninstall=0
bundle=""
while [ $# -gt 0 ]; do
  case "$1" in
    --system) system=1 ;;
    --uninstall) uninstall=1 ;;
    --bundle)
      [ $# -ge 2 ] || usage
      bundle=$(realpath -e -- "$2")
      shift
      ;;
    *) usage ;;
  esac
  shift
done
[ "$uninstall" = 1 ] && [ -n "$bundle" ] && usage

# The program's names, from its built-in configuration.
read -r ID PKG < <(python3 -c 'import json; c = json.load(open("config/app.json"))
print(c["identifier"], c["package"]["packageName"])')
NAME=$(python3 -c 'import json; print(json.load(open("config/app.json"))["productName"])')

if [ "$system" = 1 ]; then
  dest=/opt/$PKG
  share=/usr/local/share
  policy=/usr/share/polkit-1/actions/$ID.install.policy
else
  : "${HOME:?}"
  dest=$HOME/.local/lib/$PKG
  share=${XDG_DATA_HOME:-$HOME/.local/share}
  policy=""
fi
apps=$share/applications
icons=$share/icons/hicolor
entry=$apps/$ID.desktop
settings="${XDG_CONFIG_HOME:-~/.config}/$ID/"

fail() {
  echo "$0: $*" >&2
  exit 1
}

# A folder of ours: a real folder (no link) that carries the marker naming the identifier.
is_bundle() {
  [ -d "$1" ] && [ ! -L "$1" ] && [ -f "$1/bundle.id" ] && [ ! -L "$1/bundle.id" ] &&
    [ "$(cat "$1/bundle.id")" = "$ID" ]
}

# Builds the bundle as the run command does (system packages, front-end tools, the build).
if [ "$uninstall" = 0 ] && [ -z "$bundle" ]; then
  BUILD_DIR=${BUILD_DIR:-build}
  bash scripts/install-deps.sh
  npm ci --no-audit --no-fund --loglevel=error
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCT_WERROR=ON >/dev/null
  cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target bundle
  bundle=$(realpath "$BUILD_DIR/bundle/$PKG")
fi

# The system's folders are root's: the rest runs as root.
if [ "$system" = 1 ] && [ "$(id -u)" -ne 0 ]; then
  again=(--system)
  [ "$uninstall" = 1 ] && again+=(--uninstall)
  [ -n "$bundle" ] && again+=(--bundle "$bundle")
  exec sudo bash "$0" "${again[@]}"
fi

if [ "$uninstall" = 1 ]; then
  if [ -e "$dest" ] || [ -L "$dest" ]; then
    is_bundle "$dest" || fail "$dest is not a bundle of $NAME (no marker bundle.id naming $ID); left alone"
    rm -rf -- "$dest"
  fi
  # What an update or an install stopped halfway left beside it.
  for left in "$(dirname "$dest")"/."$PKG".{update,old,install}-??????; do
    if [ -d "$left" ] && [ ! -L "$left" ]; then
      rm -rf -- "$left"
    fi
  done
  rm -f -- "$entry"
  if [ -n "$policy" ]; then rm -f -- "$policy"; fi
  for icon in "$icons"/*/apps/"$ID".png; do
    [ -e "$icon" ] || continue
    rm -f -- "$icon"
    if [ "$system" = 0 ]; then
      rmdir --ignore-fail-on-non-empty -- "$(dirname "$icon")" "$(dirname "$(dirname "$icon")")"
    fi
  done
  # In a person's home, the folders the install made that nothing else uses now.
  if [ "$system" = 0 ]; then
    for folder in "$icons" "$share/icons" "$apps" "$(dirname "$dest")"; do
      if [ -d "$folder" ]; then rmdir --ignore-fail-on-non-empty -- "$folder"; fi
    done
  fi
  echo "$NAME is uninstalled from $dest."
  if [ "$system" = 1 ]; then
    echo "Each person's settings stay in their own ~/.config/$ID/ (\$XDG_CONFIG_HOME/$ID/);" \
      "delete that folder to forget them."
  else
    echo "Your settings stay in $settings; delete that folder to forget them."
  fi
  exit 0
fi

# The bundle to install: the executable, the marker, the desktop entry, the theme's icons.
is_bundle "$bundle" || fail "$bundle is not a bundle of $NAME (no marker bundle.id naming $ID)"
[ -f "$bundle/$PKG" ] && [ -x "$bundle/$PKG" ] || fail "$bundle has no executable $PKG"
[ -f "$bundle/$ID.desktop" ] || fail "$bundle has no desktop entry $ID.desktop"
compgen -G "$bundle/icons/hicolor/*/apps/$ID.png" >/dev/null || fail "$bundle has no theme icons"
if [ -e "$dest" ] || [ -L "$dest" ]; then
  is_bundle "$dest" || fail "$dest is in the way: it is not a bundle of $NAME; nothing was changed"
fi

# The folder is copied beside its place and then renamed into it, so that a complete bundle
# stands there at every moment; an earlier install is replaced.
parent=$(dirname "$dest")
mkdir -p -- "$parent"
stage=$(mktemp -d "$parent/.$PKG.install-XXXXXX")
trap 'rm -rf -- "$stage"' EXIT
cp -R --no-preserve=ownership -- "$bundle/." "$stage/"
chmod -R u+rwX,go+rX,go-w -- "$stage"
if [ "$system" = 1 ]; then
  chown -R root:root -- "$stage"
fi
if [ -e "$dest" ]; then
  old=$(mktemp -d "$parent/.$PKG.old-XXXXXX")
  mv -T -- "$dest" "$old/$PKG"
  mv -T -- "$stage" "$dest"
  rm -rf -- "$old"
else
  mv -T -- "$stage" "$dest"
fi
trap - EXIT

# The desktop entry, its Exec lines naming the installed executable.
mkdir -p -- "$apps"
python3 - "$bundle/$ID.desktop" "$dest/$PKG" "$PKG" "$entry" <<'EOF'
import os, re, sys, tempfile

source, executable, name, target = sys.argv[1:]
if any(c in executable for c in "\n\r\t"):
    sys.exit(f"cannot name {executable!r} in a desktop entry")
# The Exec key's quoting: a path with reserved characters goes in double quotes, in which ",
# `, $ and \ are escaped with a backslash; then the value's own escape doubles each backslash,
# and % is a field code unless doubled.
if re.fullmatch(r"[A-Za-z0-9/._+,:@=-]+", executable):
    quoted = executable
else:
    quoted = '"' + re.sub(r'(["`$\\])', r"\\\1", executable) + '"'
quoted = quoted.replace("\\", "\\\\").replace("%", "%%")
lines = []
for line in open(source, encoding="utf-8").read().splitlines():
    if line == f"Exec={name}" or line.startswith(f"Exec={name} "):
        line = "Exec=" + quoted + line[len(f"Exec={name}"):]
    lines.append(line)
folder = os.path.dirname(target)
fd, tmp = tempfile.mkstemp(dir=folder, prefix=".install-")
with os.fdopen(fd, "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
os.chmod(tmp, 0o644)
os.replace(tmp, target)
EOF

# The icons, in the hicolor theme's sizes.
for icon in "$bundle"/icons/hicolor/*/apps/"$ID".png; do
  size=$(basename "$(dirname "$(dirname "$icon")")")
  install -D -m 644 -- "$icon" "$icons/$size/apps/$ID.png"
done
# Desktops notice new icons by the theme folder's time.
touch -- "$icons"

# The install step of an update runs as root through pkexec; this action, for its fixed path
# alone, says what it installs when it asks for the rights.
if [ -n "$policy" ]; then
  mkdir -p -- "$(dirname "$policy")"
  cat >"$policy.tmp" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policyconfig PUBLIC "-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">
<policyconfig>
  <action id="$ID.install">
    <description>Install an update of $NAME</description>
    <message>Authentication is required to install a downloaded and signed update of $NAME into $dest, for every user of this computer.</message>
    <icon_name>$ID</icon_name>
    <defaults>
      <allow_any>auth_admin</allow_any>
      <allow_inactive>auth_admin</allow_inactive>
      <allow_active>auth_admin</allow_active>
    </defaults>
    <annotate key="org.freedesktop.policykit.exec.path">$dest/$PKG-install</annotate>
  </action>
</policyconfig>
EOF
  chmod 644 "$policy.tmp"
  mv -f -- "$policy.tmp" "$policy"
fi

echo "$NAME is installed in $dest."
echo "Start it from the desktop's list of applications, or with $dest/$PKG."
if [ "$system" = 1 ]; then
  echo "Updates ask for an administrator's password (polkit action $ID.install)."
  echo "Each person's settings live in their own ~/.config/$ID/."
else
  echo "It updates itself, without administrator rights. Your settings live in $settings."
fi
echo "To remove it: bash scripts/install.sh$([ "$system" = 1 ] && echo " --system") --uninstall"
