#!/usr/bin/env bash
# The program's fault figures, measured on this machine: what it survives, in numbers.
#
#   bash scripts/faults.sh [settings|launches|install|fuzz]...   (all four when none is named)
#
#   settings  the program killed (SIGKILL) at random moments during 10,000 settings changes sent
#             through the panel, by four drivers at once (CHANGES=N for another count);
#             settings.json must always read back as one of the states written
#             (tests/faults/settings_kill.py, about 20 min)
#   launches  100 launches of the program at once, 10 rounds: one running program, every other
#             launch ends with 0 (tests/faults/launch_storm.py)
#   install   an update install killed at each call that can change the file system, with the
#             bundle's own install step and a signed package; the bundle left behind must be the
#             old or the new one, file for file, and must start (tests/faults/install_kill.py)
#   fuzz      every fuzz target for 10 minutes (scripts/fuzz.sh 600)
#
# The website's faults (garbage, stalls, a download cut short) are an end-to-end test of the test
# command (tests/e2e/test_site_faults.py). BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
npm ci --no-audit --no-fund --loglevel=error
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCT_WERROR=ON -DCT_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target bundle ct_install_probe
build=$(realpath "$BUILD_DIR")
program="$build/bundle/corvel-tavrin/corvel-tavrin"
figures=("$@")
[ ${#figures[@]} -gt 0 ] || figures=(settings launches install fuzz)

for figure in "${figures[@]}"; do
  echo "== $figure"
  case "$figure" in
    settings)
      # Four people at once, each with a screen, a bus and a program of their own.
      changes=${CHANGES:-10000}
      # What each one's screen, bus and program say goes to a log of its own, shown when it fails.
      runs=()
      for i in 1 2 3 4; do
        bash tests/e2e/desktop.sh --wm --a11y /usr/bin/python3 tests/faults/settings_kill.py \
          --program "$program" --changes $((changes / 4)) --mean "${MEAN:-60}" \
          2>"$build/settings-kill-$i.log" &
        runs+=($!)
      done
      failed=0
      for i in 1 2 3 4; do
        if ! wait "${runs[$((i - 1))]}"; then
          failed=1
          echo "driver $i failed; the end of $build/settings-kill-$i.log:"
          grep -v SpiRegistry "$build/settings-kill-$i.log" | tail -n 20
        fi
      done
      [ "$failed" = 0 ]
      ;;
    launches)
      bash tests/e2e/desktop.sh --wm /usr/bin/python3 tests/faults/launch_storm.py \
        --program "$program" --rounds 10
      ;;
    install)
      read -r origin _ _ < <(python3 scripts/built_site.py "$BUILD_DIR")
      bash tests/e2e/release_fixture.sh . "$build/journeys" "$origin" 0.2.0 "$build"
      package=$(ls "$build"/journeys/release/*.tar.gz)
      # The request that the program hands to the bundle's install step, written by the
      # program's own code; the step in each copy of the bundle installs into its own folder.
      # The copies go into the build folder: the step runs as root here, and as root it works
      # only in folders that no one but root may change (not under the temporary folder).
      "$build/tests/faults/ct_install_probe" --request "$package" >"$build/journeys/request"
      bash tests/e2e/desktop.sh --wm /usr/bin/python3 tests/faults/install_kill.py \
        --old "$build/journeys/old/corvel-tavrin" \
        --step corvel-tavrin-install --request "$build/journeys/request" \
        --work "$build/journeys" --start-window panel
      ;;
    fuzz)
      bash scripts/fuzz.sh 600
      ;;
    *)
      echo "unknown figure $figure" >&2
      exit 2
      ;;
  esac
done
