#!/usr/bin/env bash
# Makes what the update journey needs, as a release is made: a minisign key pair made for this
# run; the program built with that key as its update key, once as the running version and once
# as the next one (one build folder, reconfigured: only what names the version is compiled
# again); and the next version's update package, signature and manifest, made by
# scripts/package.sh for the test website.
#
#   release_fixture.sh SOURCE_DIR OUT_DIR SITE_ORIGIN NEXT_VERSION [TEST_BUILD_DIR]
#
# With TEST_BUILD_DIR, a build folder of the tests, nothing is compiled: the two programs are that
# build's test releases of the program (its ct_release_program_<version>, the program linked with
# that version and the build folder's test release key), each laid into a copy of the build's
# bundle folder with the install step that trusts the same key, and the key pair is the build
# folder's. The test command takes this way; a release and the demo take the whole one.
#
# Leaves OUT_DIR/old/corvel-tavrin and OUT_DIR/next/corvel-tavrin (bundle folders), OUT_DIR/release
# (the package, its .sig and latest.json) and OUT_DIR/key.pub. The secret key stays in OUT_DIR.
set -euo pipefail
source_dir=$(realpath "$1")
out=$(realpath -m "$2")
origin=$3
next_version=$4
test_build=${5:+$(realpath "$5")}
current_version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' \
  "$source_dir/config/app.json")

mkdir -p "$out"
rm -rf "$out/old" "$out/next" "$out/release" "$out/key.pub" "$out/key.sec"

if [ -n "$test_build" ]; then
  cp "$test_build/test-release-key/key.pub" "$test_build/test-release-key/key.sec" "$out/"
  build() {
    local program="$test_build/tests/e2e/ct_release_program_${1//./_}"
    if [ ! -x "$program" ]; then
      echo "$test_build has no test release of version $1 ($program)" >&2
      exit 1
    fi
    mkdir -p "$out/$2"
    cp -a "$test_build/bundle/corvel-tavrin" "$out/$2/"
    cp "$program" "$out/$2/corvel-tavrin/corvel-tavrin"
    cp "$test_build/tests/ct_install_step_testkey" "$out/$2/corvel-tavrin/corvel-tavrin-install"
  }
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
  build() {
    local log="$out/build-$1.log"
    echo "Building version $1 ..."
    cmake -S "$source_dir" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCT_BUILD_TESTS=OFF -DCT_UPDATER_PUBKEY="$pubkey" -DCT_VERSION="$1" >"$log" 2>&1 || {
      tail -n 40 "$log" >&2
      exit 1
    }
    if ! cmake --build "$out/build" --parallel "$(nproc)" --target bundle 2>&1 |
      tee -a "$log" | progress "version $1"; then
      tail -n 60 "$log" >&2
      echo "the build of version $1 failed; its whole output: $log" >&2
      exit 1
    fi
    mkdir -p "$out/$2"
    cp -a "$out/build/bundle/corvel-tavrin" "$out/$2/"
  }
fi
build "$current_version" old
build "$next_version" next

bash "$source_dir/scripts/package.sh" --bundle "$out/next/corvel-tavrin" --version "$next_version" \
  --secret-key "$out/key.sec" --public-key "$out/key.pub" \
  --url-base "$origin/dl/corvel-tavrin" --notes "What the next version brings." \
  --out "$out/release" >/dev/null
echo "made $out/old (version $current_version) and $out/next with its release (version $next_version)"
