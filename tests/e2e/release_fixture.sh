#!/usr/bin/env bash
# Makes what the update journey needs, as a release is made: a minisign key pair made for this
# run; the program built with that key as its update key, once as the running version and once
# as the next one (one build folder, reconfigured: only what names the version is compiled
# again); and the next version's update package, signature and manifest, made by
# scripts/package.sh for the test website.
#
#   release_fixture.sh SOURCE_DIR OUT_DIR SITE_ORIGIN NEXT_VERSION
#
# Leaves OUT_DIR/old/corvel-tavrin and OUT_DIR/next/corvel-tavrin (bundle folders), OUT_DIR/release
# (the package, its .sig and latest.json) and OUT_DIR/key.pub. The secret key stays in OUT_DIR.
set -euo pipefail
source_dir=$(realpath "$1")
out=$(realpath -m "$2")
origin=$3
next_version=$4
current_version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' \
  "$source_dir/config/app.json")

mkdir -p "$out"
rm -rf "$out/old" "$out/next" "$out/release" "$out/key.pub" "$out/key.sec"
minisign -G -W -p "$out/key.pub" -s "$out/key.sec" >/dev/null
pubkey=$(base64 -w0 "$out/key.pub")

build() {
  cmake -S "$source_dir" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCT_BUILD_TESTS=OFF -DCT_UPDATER_PUBKEY="$pubkey" -DCT_VERSION="$1" >/dev/null
  cmake --build "$out/build" --parallel "$(nproc)" --target bundle >/dev/null
  mkdir -p "$out/$2"
  cp -a "$out/build/bundle/corvel-tavrin" "$out/$2/"
}
build "$current_version" old
build "$next_version" next

bash "$source_dir/scripts/package.sh" --bundle "$out/next/corvel-tavrin" --version "$next_version" \
  --secret-key "$out/key.sec" --public-key "$out/key.pub" \
  --url-base "$origin/dl/corvel-tavrin" --notes "What the next version brings." \
  --out "$out/release" >/dev/null
echo "made $out/old (version $current_version) and $out/next with its release (version $next_version)"
