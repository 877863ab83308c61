#!/usr/bin/env bash
# Makes a release from a built bundle folder: the update package (a gzip-compressed tar of the
# one bundle folder), its minisign signature, and the update manifest that announces it.
#
#   bash scripts/package.sh --bundle DIR --version X.Y.Z --secret-key FILE --url-base URL \
#                           --out DIR [--notes TEXT] [--platform KEY] [--public-key FILE]
#
#   --bundle      the bundle folder of a build (<build>/bundle/corvel-tavrin), built as version
#   --version     the release's semantic version; signed into the trusted comment
#   --secret-key  the publisher's minisign secret key (never kept in the repository); minisign
#                 asks for its password when it has one
#   --url-base    the https address under which the package will be served
#   --out         where the three files are written
#   --notes       release notes for the manifest (default none)
#   --platform    the manifest's platform key (default: this machine, e.g. linux-x86_64-folder)
#   --public-key  when given, the signature is verified with it before anything is written out
#
# Writes corvel-tavrin-VERSION-PLATFORM.tar.gz, the same name with .sig, and latest.json.
set -euo pipefail

readonly IDENTIFIER="com.drevisk.corveltavrin"
readonly EXECUTABLE="corvel-tavrin"
readonly TOP="corvel-tavrin"

die() {
  echo "package.sh: $*" >&2
  exit 1
}

bundle="" version="" secret_key="" url_base="" out="" notes="" platform="" public_key=""
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || die "$1 needs a value"
  case "$1" in
    --bundle) bundle=$2 ;;
    --version) version=$2 ;;
    --secret-key) secret_key=$2 ;;
    --url-base) url_base=$2 ;;
    --out) out=$2 ;;
    --notes) notes=$2 ;;
    --platform) platform=$2 ;;
    --public-key) public_key=$2 ;;
    *) die "unknown option $1" ;;
  esac
  shift 2
done
[ -n "$bundle" ] && [ -n "$version" ] && [ -n "$secret_key" ] && [ -n "$url_base" ] &&
  [ -n "$out" ] || die "--bundle, --version, --secret-key, --url-base and --out are required"

# SemVer 2.0: major.minor.patch, an optional pre-release and build metadata.
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$'
[[ $version =~ $semver ]] || die "version $version is no semantic version"
[[ $url_base == https://* ]] || die "the package must be served over https: $url_base"
[ -f "$secret_key" ] || die "no secret key at $secret_key"
command -v minisign >/dev/null || die "minisign is not installed"

# The updater replaces only a folder that carries the marker, and refuses a package that is not
# itself a complete bundle; check the same here so that no release can be refused later.
[ -d "$bundle" ] || die "no bundle folder at $bundle"
[ -f "$bundle/$EXECUTABLE" ] && [ -x "$bundle/$EXECUTABLE" ] ||
  die "$bundle holds no executable $EXECUTABLE"
printf '%s\n' "$IDENTIFIER" | cmp -s - "$bundle/bundle.id" ||
  die "$bundle/bundle.id does not hold the identifier $IDENTIFIER and a line feed"
if find "$bundle" \( -type l -o -type b -o -type c -o -type p -o -type s \) -print -quit | grep -q .; then
  die "$bundle holds links or special files; a bundle is made of folders and regular files"
fi

if [ -z "$platform" ]; then
  case "$(uname -m)" in
    x86_64 | amd64) arch=x86_64 ;;
    aarch64 | arm64) arch=aarch64 ;;
    i386 | i486 | i586 | i686) arch=i686 ;;
    armv7*) arch=armv7 ;;
    *) die "unknown processor $(uname -m); give --platform" ;;
  esac
  platform="linux-$arch-folder"
fi

name="$TOP-$version-$platform.tar.gz"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One top folder with the bundle's contents; owner, order and times fixed so that the same
# bundle always gives the same bytes.
mkdir "$work/$TOP"
cp -a "$bundle/." "$work/$TOP/"
chmod -R u+rwX,go+rX,go-w "$work/$TOP"
mtime=${SOURCE_DATE_EPOCH:-$(date +%s)}
tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime="@$mtime" --directory="$work" "$TOP" | gzip -9 -n >"$work/$name"

# The trusted comment is covered by the signature; the updater compares its version field with
# the version that the manifest announces.
minisign -S -s "$secret_key" -m "$work/$name" -x "$work/$name.sig" \
  -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$mtime" "$name" "$version")" >/dev/null
if [ -n "$public_key" ]; then
  minisign -V -q -p "$public_key" -m "$work/$name" -x "$work/$name.sig" ||
    die "the signature does not verify with $public_key"
fi

python3 - "$work/latest.json" "$version" "$notes" "$platform" "${url_base%/}/$name" \
  "$work/$name.sig" <<'EOF'
import base64, datetime, json, sys
path, version, notes, platform, url, sig = sys.argv[1:]
with open(sig, "rb") as f:
    signature = base64.b64encode(f.read()).decode()
manifest = {
    "version": version,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {platform: {"url": url, "signature": signature}},
}
if notes:
    manifest["notes"] = notes
with open(path, "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
EOF

mv "$work/$name" "$work/$name.sig" "$work/latest.json" "$out/"
echo "$out/$name"
echo "$out/$name.sig"
echo "$out/latest.json"
