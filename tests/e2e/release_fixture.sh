#!/usr/bin/env bash
# Makes what the update journey needs, as a release is made: a minisign key pair made for this
# run; the program with that key as its update key, once as the running version and once as the
# next one; and the next version's update package, signature and manifest, made by
# scripts/package.sh for the test website.
#
#   release_fixture.sh SOURCE_DIR OUT_DIR SITE_ORIGIN NEXT_VERSION BUILD_DIR [test]
#
# The two programs are variants of BUILD_DIR, a build folder of SOURCE_DIR: the build is
# configured with the two (CT_VARIANTS) and compiles only each variant's small unit with the
# version and the key, then links it with the objects the build has already made
# (<build>/variants/VERSION/). Each is laid into a copy of the build's bundle folder with its own
# install step, which trusts the same key.
#
# With "test", nothing is compiled: BUILD_DIR is a build folder of the tests, the two programs
# are its test releases of the program (its ct_release_program_<version>, the program linked with
# that version and the build folder's test release key), each laid into a copy of the build's
# bundle folder with the install step that trusts the same key, and the key pair is the build
# folder's. The test command takes this way; the demo and the fault figures take the first.
#
# Leaves OUT_DIR/old/corvel-tavrin and OUT_DIR/next/corvel-tavrin (bundle folders), OUT_DIR/release
# (the package, its .sig and latest.json) and OUT_DIR/key.pub. The secret key stays in OUT_DIR.
set -euo pipefail
source_dir=$(realpath "$1")
out=$(realpath -m "$2")
origin=$3
next_version=$4
build_dir=$(realpath "$5")
mode=${6:-variants}
current_version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' \
  "$source_dir/config/app.json")

mkdir -p "$out"
rm -rf "$out/old" "$out/next" "$out/release" "$out/key.pub" "$out/key.sec"

if [ "$mode" = test ]; then
  cp "$build_dir/test-release-key/key.pub" "$build_dir/test-release-key/key.sec" "$out/"
  build() {
    local program="$build_dir/tests/e2e/ct_release_program_${1//./_}"
    if [ ! -x "$program" ]; then
      echo "$build_dir has no test release of version $1 ($program)" >&2
      exit 1
    fi
    mkdir -p "$out/$2"
    cp -a "$build_dir/bundle/corvel-tavrin" "$out/$2/"
    cp "$program" "$out/$2/corvel-tavrin/corvel-tavrin"
    cp "$build_dir/tests/ct_install_step_testkey" "$out/$2/corvel-tavrin/corvel-tavrin-install"
  }
elif [ "$mode" != variants ]; then
  echo "release_fixture.sh: the sixth argument is \"test\" or nothing, not $mode" >&2
  exit 2
else
  minisign -G -W -p "$out/key.pub" -s "$out/key.sec" >/dev/null
  pubkey=$(base64 -w0 "$out/key.pub")
  # The build's progress, a line at each tenth of its steps; its whole output goes to a log,
  # whose end is shown when it fails.
  progress() {
    awk -F'[][/]' -v what="$1" '/^\[[0-9]+\/[0-9]+\]/ && $3 > 0 {
      tenth = int($2 * 10 / $3)
      if (tenth > shown) { printf "  %s: %d%% (%d of %d steps)\n", what, tenth * 10, $2, $3; shown = tenth }
      fflush()
    }'
  }
  # The two variants of the build folder, each a small unit linked with the build's objects.
  log="$out/build-variants.log"
  echo "Building versions $current_version and $next_version with the key made for them ..."
  cmake -S "$source_dir" -B "$build_dir" \
    -DCT_VARIANTS="$current_version:$pubkey;$next_version:$pubkey" >"$log" 2>&1 || {
    tail -n 40 "$log" >&2
    exit 1
  }
  if ! cmake --build "$build_dir" --parallel "$(nproc)" --target bundle variants 2>&1 |
    tee -a "$log" | progress "versions $current_version and $next_version"; then
    tail -n 60 "$log" >&2
    echo "the build of the variants failed; its whole output: $log" >&2
    exit 1
  fi
  build() {
    mkdir -p "$out/$2"
    cp -a "$build_dir/bundle/corvel-tavrin" "$out/$2/"
    cp "$build_dir/variants/$1/corvel-tavrin" "$build_dir/variants/$1/corvel-tavrin-install" \
      "$out/$2/corvel-tavrin/"
  }
fi
build "$current_version" old
build "$next_version" next

bash "$source_dir/scripts/package.sh" --bundle "$out/next/corvel-tavrin" --version "$next_version" \
  --secret-key "$out/key.sec" --public-key "$out/key.pub" \
  --url-base "$origin/dl/corvel-tavrin" --notes "What the next version brings." \
  --out "$out/release" >/dev/null
echo "made $out/old (version $current_version) and $out/next with its release (version $next_version)"
