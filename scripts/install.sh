#!/usr/bin/env bash
# Installs the program as a person's own application: the bundle folder goes where its user
# owns it, with its desktop entry and its icons where the desktop looks for them and a launcher
# on PATH, so that the program appears in the desktop's list of applications, starts from a
# terminal as corvel-tavrin and updates itself without administrator rights.
#
#   bash scripts/install.sh               builds the program as the run command does, then installs
#                                         it for this user: ~/.local/lib/corvel-tavrin, the launcher
#                                         link ~/.local/bin/corvel-tavrin, the desktop entry in
#                                         ~/.local/share/applications, the icons in
#                                         ~/.local/share/icons/hicolor ($XDG_DATA_HOME when set)
#   bash scripts/install.sh --system      for every user: /opt/corvel-tavrin, owned by root, the
#                                         launcher link /usr/local/bin/corvel-tavrin, the desktop
#                                         entry and icons under /usr/local/share, and the polkit
#                                         action that lets an update's install step run as root
#                                         (asks for sudo when not run as root)
#   bash scripts/install.sh --uninstall   removes what the install placed (with --system, the
#                                         system's); what the program keeps for a person (the
#                                         settings, the web engine's data and cache) stays, and is
#                                         named
#   --uninstall --purge                   removes this user's settings, data and cache too
#   --bundle DIR                          installs this bundle folder instead of building one
#
# The bundle is copied file by file: folders and regular files only, each given its owner and
# mode here (0755 for folders and executables, 0644 for the rest); a bundle that holds a link, a
# device, a FIFO or a socket is refused. The installed executables are stripped.
#
# BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
# What the install makes outside the bundle (folders on the way, the entry, the icons) is
# readable by all and writable by its owner alone, whatever umask it was started with.
umask 022

usage() {
  echo "usage: $0 [--system] [--uninstall [--purge]] [--bundle DIR]" >&2
  exit 2
}
system=0
uninstall=0
purge=0
bundle=""
while [ $# -gt 0 ]; do
  case "$1" in
    --system) system=1 ;;
    --uninstall) uninstall=1 ;;
    --purge) purge=1 ;;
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
[ "$purge" = 1 ] && [ "$uninstall" = 0 ] && usage
if [ "$purge" = 1 ] && [ "$system" = 1 ]; then
  echo "$0: what the program keeps lives in each person's home; each removes their own with:" \
    "bash scripts/install.sh --uninstall --purge" >&2
  exit 2
fi

# The program's names, from its built-in configuration.
read -r ID PKG < <(python3 -c 'import json; c = json.load(open("config/app.json"))
print(c["identifier"], c["package"]["packageName"])')
NAME=$(python3 -c 'import json; print(json.load(open("config/app.json"))["productName"])')

# A base folder of the XDG specification: the variable when it holds an absolute path, else the
# default under the home folder, as the program finds them.
xdg_home() {
  case "${!1:-}" in
    /*) echo "${!1}" ;;
    *) echo "$HOME/$2" ;;
  esac
}

if [ "$system" = 1 ]; then
  dest=/opt/$PKG
  share=/usr/local/share
  bin=/usr/local/bin
  policy=/usr/share/polkit-1/actions/$ID.install.policy
  owner=0:0
else
  : "${HOME:?}"
  dest=$HOME/.local/lib/$PKG
  share=$(xdg_home XDG_DATA_HOME .local/share)
  bin=$HOME/.local/bin
  policy=""
  owner=$(id -u):$(id -g)
fi
apps=$share/applications
icons=$share/icons/hicolor
entry=$apps/$ID.desktop
launcher=$bin/$PKG

# What the program keeps for a person: the settings, and the web engine's data and cache (the
# cache folder also holds the single-instance lock where there is no runtime folder).
if [ "$system" = 1 ]; then
  kept=("~/.config/$ID/ (\$XDG_CONFIG_HOME/$ID/ when set): the settings"
    "~/.local/share/$ID/ (\$XDG_DATA_HOME/$ID/ when set): the web engine's data"
    "~/.cache/$ID/ (\$XDG_CACHE_HOME/$ID/ when set): the web engine's cache")
else
  kept_folders=("$(xdg_home XDG_CONFIG_HOME .config)/$ID"
    "$(xdg_home XDG_DATA_HOME .local/share)/$ID"
    "$(xdg_home XDG_CACHE_HOME .cache)/$ID")
  kept=("${kept_folders[0]}/: the settings"
    "${kept_folders[1]}/: the web engine's data"
    "${kept_folders[2]}/: the web engine's cache")
fi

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
  # The launcher, when it is the install's: a link to the installed executable.
  if [ -L "$launcher" ] && [ "$(readlink -- "$launcher")" = "$dest/$PKG" ]; then
    rm -f -- "$launcher"
  fi
  for icon in "$icons"/*/apps/"$ID".png; do
    [ -e "$icon" ] || continue
    rm -f -- "$icon"
    if [ "$system" = 0 ]; then
      rmdir --ignore-fail-on-non-empty -- "$(dirname "$icon")" "$(dirname "$(dirname "$icon")")"
    fi
  done
  # In a person's home, the folders the install made that nothing else uses now.
  if [ "$system" = 0 ]; then
    for folder in "$icons" "$share/icons" "$apps" "$(dirname "$dest")" "$bin"; do
      if [ -d "$folder" ]; then rmdir --ignore-fail-on-non-empty -- "$folder"; fi
    done
  fi
  echo "$NAME is uninstalled from $dest."
  if [ "$purge" = 1 ]; then
    # rm removes a link that stands at one of these names, never what it leads to.
    rm -rf -- "${kept_folders[@]}"
    echo "Removed what it kept for you:"
    printf '  %s\n' "${kept[@]}"
  elif [ "$system" = 1 ]; then
    echo "What it keeps for each person stays in their home; delete these folders to forget it:"
    printf '  %s\n' "${kept[@]}"
  else
    echo "What it keeps for you stays; delete these folders to forget it (or uninstall with" \
      "--purge):"
    printf '  %s\n' "${kept[@]}"
  fi
  exit 0
fi

# The bundle to install: the executable, the marker, the desktop entry, the theme's icons.
is_bundle "$bundle" || fail "$bundle is not a bundle of $NAME (no marker bundle.id naming $ID)"
# Threat: a bundle folder that someone else can change, handed to an install that runs as root
# (or to a person's). A link in it would be installed as it stands, or followed to a file of
# theirs or of root's, and a device or FIFO would be read. Such a bundle is refused, as the
# release step refuses it; the copy below judges each file again by what it opened.
odd=$(find "$bundle" -mindepth 1 ! -type f ! -type d -print -quit)
[ -z "$odd" ] || fail "$bundle holds links or special files ($odd is one); a bundle is made of" \
  "folders and regular files; nothing was changed"
[ -f "$bundle/$PKG" ] && [ -x "$bundle/$PKG" ] || fail "$bundle has no executable $PKG"
[ -f "$bundle/$ID.desktop" ] || fail "$bundle has no desktop entry $ID.desktop"
compgen -G "$bundle/icons/hicolor/*/apps/$ID.png" >/dev/null || fail "$bundle has no theme icons"
command -v strip >/dev/null || fail "strip (GNU binutils) is needed to install the executables"
if [ -e "$dest" ] || [ -L "$dest" ]; then
  is_bundle "$dest" || fail "$dest is in the way: it is not a bundle of $NAME; nothing was changed"
fi

# The folder is copied beside its place and then renamed into it, so that a complete bundle
# stands there at every moment; an earlier install is replaced.
parent=$(dirname "$dest")
mkdir -p -- "$parent"
stage=$(mktemp -d "$parent/.$PKG.install-XXXXXX")
trap 'rm -rf -- "$stage"' EXIT
python3 - "$bundle" "$stage" "$owner" <<'EOF' || fail "$bundle was not installed; nothing was changed"
import os, stat, sys

source, target, owner = sys.argv[1:]
uid, gid = (int(n) for n in owner.split(":"))


def refuse(path, what):
    sys.exit(f"{path} is {what}; a bundle is made of folders and regular files")


# Each entry is opened as a path alone (O_PATH: nothing is read, no device is opened, a link is
# not followed) and judged by what was opened; a folder or a regular file is then opened for
# reading through that very descriptor, so that nothing put in its place meanwhile is read.
def reopen(handle, flags):
    return os.open(f"/proc/self/fd/{handle}", flags | os.O_CLOEXEC)


def copy_folder(source_fd, target_fd, at):
    for name in sorted(os.listdir(source_fd)):
        path = os.path.join(at, name)
        handle = os.open(name, os.O_PATH | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=source_fd)
        try:
            st = os.fstat(handle)
            if stat.S_ISDIR(st.st_mode):
                inner = reopen(handle, os.O_RDONLY | os.O_DIRECTORY)
                os.mkdir(name, 0o700, dir_fd=target_fd)
                made = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                               dir_fd=target_fd)
                try:
                    copy_folder(inner, made, path)
                    os.fchown(made, uid, gid)
                    os.fchmod(made, 0o755)
                finally:
                    os.close(made)
                    os.close(inner)
            elif stat.S_ISREG(st.st_mode):
                copy_file(handle, name, target_fd, 0o755 if st.st_mode & 0o111 else 0o644)
            elif stat.S_ISLNK(st.st_mode):
                refuse(path, "a link")
            else:
                refuse(path, "a device, FIFO or socket")
        finally:
            os.close(handle)


def copy_file(handle, name, target_fd, mode):
    source_file = reopen(handle, os.O_RDONLY)
    try:
        out = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                      0o600, dir_fd=target_fd)
        try:
            while chunk := os.read(source_file, 1 << 20):
                view = memoryview(chunk)
                while view:
                    view = view[os.write(out, view):]
            os.fchown(out, uid, gid)
            os.fchmod(out, mode)
        finally:
            os.close(out)
    finally:
        os.close(source_file)


top = os.open(source, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
stage = os.open(target, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
copy_folder(top, stage, source)
os.fchown(stage, uid, gid)
os.fchmod(stage, 0o755)
EOF
# The executables without their symbols and debugging sections (they are most of the size);
# strip writes a new file, which is given the owner and mode again.
for program in "$stage/$PKG" "$stage/$PKG-install"; do
  [ -f "$program" ] || continue
  strip --strip-all -- "$program" || fail "cannot strip $program; nothing was changed"
  chown -- "$owner" "$program"
  chmod 755 -- "$program"
done
if [ -e "$dest" ]; then
  old=$(mktemp -d "$parent/.$PKG.old-XXXXXX")
  mv -T -- "$dest" "$old/$PKG"
  mv -T -- "$stage" "$dest"
  rm -rf -- "$old"
else
  mv -T -- "$stage" "$dest"
fi
trap - EXIT

# The desktop entry, its Exec lines naming the installed executable; read from the installed
# copy, which holds folders and regular files alone.
mkdir -p -- "$apps"
python3 - "$dest/$ID.desktop" "$dest/$PKG" "$PKG" "$entry" "$owner" <<'EOF'
import os, re, sys, tempfile

source, executable, name, target, owner = sys.argv[1:]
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
os.chown(tmp, *(int(n) for n in owner.split(":")))
os.chmod(tmp, 0o644)
os.replace(tmp, target)
EOF

# The icons, in the hicolor theme's sizes, from the installed copy.
for icon in "$dest"/icons/hicolor/*/apps/"$ID".png; do
  size=$(basename "$(dirname "$(dirname "$icon")")")
  install -D -o "${owner%:*}" -g "${owner#*:}" -m 644 -- "$icon" "$icons/$size/apps/$ID.png"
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

# The launcher on PATH: a link to the installed executable (which finds its bundle folder through
# the link). Anything else that stands at that name is someone's own and stays.
launcher_ours=1
if [ -L "$launcher" ] && [ "$(readlink -- "$launcher")" = "$dest/$PKG" ]; then
  :
elif [ -e "$launcher" ] || [ -L "$launcher" ]; then
  launcher_ours=0
  echo "$launcher is left alone: it is not the link this install makes." >&2
else
  mkdir -p -- "$bin"
  ln -s -- "$dest/$PKG" "$launcher"
fi

echo "$NAME is installed in $dest."
if [ "$launcher_ours" = 1 ]; then
  echo "Start it from the desktop's list of applications, or with $PKG ($launcher)."
  case "$system:$PATH:" in
    1:* | *":$bin:"*) ;;
    *)
      echo "$bin is not on your PATH yet. Log out and in again (Debian's ~/.profile adds" \
        "~/.local/bin once it exists), or add this line to ~/.profile or ~/.bashrc:" \
        "export PATH=\"\$HOME/.local/bin:\$PATH\""
      ;;
  esac
else
  echo "Start it from the desktop's list of applications, or with $dest/$PKG."
fi
if [ "$system" = 1 ]; then
  echo "Updates ask for an administrator's password (polkit action $ID.install)."
  echo "What it keeps for each person, in their home:"
else
  echo "It updates itself, without administrator rights. What it keeps for you:"
fi
printf '  %s\n' "${kept[@]}"
echo "To remove it: bash scripts/install.sh$([ "$system" = 1 ] && echo " --system") --uninstall"
