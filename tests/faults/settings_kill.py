#!/usr/bin/env python3
"""The program killed at random moments while settings changes stream in through the panel
leaves a settings.json that always reads back as one of the states written.

A person's program (English chosen) is started, its panel opened from the tray, and the opacity
slider moved one step at a time with the arrow keys, bouncing between 40 % and 100 %, each step a
little longer apart than the panel's write delay, so that every step is one settings change sent
through the panel's bridge. After a random number of steps (1 to 2 x --mean) the program is
killed with SIGKILL; then settings.json must parse, hold the chosen language and the unchanged
other settings, and an opacity that was sent in this life of the program (or the one it started
with): never the defaults, never a mixture, never a cut file. The program is started again and
the slider goes on from what the panel shows, until --changes steps have been sent.

  settings_kill.py --program BUNDLE/corvel-tavrin [--changes 10000] [--mean 30] [--seed N]

Runs inside tests/e2e/desktop.sh --wm --a11y (the harness finds the panel's opacity slider by
its name through the accessibility tree). Prints the figure; exits 0 when every kill held.
"""
import argparse
import json
import os
import random
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import desktop  # noqa: E402
import sni_host  # noqa: E402

STEP_SECONDS = 0.17  # above the panel's 120 ms write delay


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--changes", type=int, default=10000)
    parser.add_argument("--mean", type=int, default=30)
    parser.add_argument("--seed", type=int, default=int.from_bytes(os.urandom(6), "big"))
    args = parser.parse_args()
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="ct-settings-kill-")
    env = desktop.person(os.path.join(work, "person"))
    first = {"locale": "en", "alwaysOnTop": True, "opacity": 0.85, "clickThrough": False,
             "notify": False, "alertPrefs": None}
    desktop.write_settings(env, first)
    watcher = sni_host.Watcher()

    sent, kills, problems, restarts_seconds = 0, 0, [], []
    opacity, direction = 85, -1
    started = time.monotonic()
    stopped = None
    try:
        while sent < args.changes:
            t0 = time.monotonic()
            program = desktop.Program(args.program, env)
            program.window("tavrin")
            item = watcher.item(program.pid)
            item.click(item.id_of("Settings…"))
            program.window("panel")
            panel = program.panel()
            panel.control("opacity")  # the panel's first render
            restarts_seconds.append(time.monotonic() - t0)
            panel.focus("opacity")
            written = {opacity}  # what this life may leave: the start value, then each step
            steps = rng.randint(1, 2 * args.mean)
            for _ in range(min(steps, args.changes - sent)):
                if not 40 <= opacity + 5 * direction <= 100:
                    direction = -direction
                opacity += 5 * direction
                desktop.x("xdotool", "key", "Left" if direction < 0 else "Right")
                written.add(opacity)
                sent += 1
                time.sleep(STEP_SECONDS * rng.uniform(1.0, 1.5))
            time.sleep(rng.uniform(0, 0.2))  # the kill lands anywhere in a write
            os.kill(program.pid, signal.SIGKILL)
            program.wait()
            kills += 1
            try:
                with open(desktop.settings_file(env), encoding="utf-8") as f:
                    text = f.read()
                now = json.loads(text)
            except (OSError, ValueError) as e:
                problems.append(f"kill {kills}: settings.json unreadable: {e}")
                break
            value = round(now.get("opacity", -1) * 100)
            rest = {k: v for k, v in now.items() if k != "opacity"}
            if rest != {k: v for k, v in first.items() if k != "opacity"} or value not in written:
                problems.append(f"kill {kills}: {text!r} is none of the states written "
                                f"(opacity one of {sorted(written)})")
            opacity = value if 40 <= value <= 100 else opacity
            if kills % 20 == 0:
                print(f"{sent} changes, {kills} kills, {len(problems)} problems "
                      f"({time.monotonic() - started:.0f} s)", flush=True)
    except Exception as e:  # a step of the run itself failed: the figure says so and fails
        stopped = f"{type(e).__name__}: {e}"
    finally:
        watcher.close()
    print(f"{sent} settings changes sent through the panel, the program killed {kills} times "
          f"at random moments (seed {args.seed}, {time.monotonic() - started:.0f} s): "
          f"settings.json read back as a state written after {kills - len(problems)} of {kills} "
          f"kills, never the defaults")
    for problem in problems[:10]:
        print("  FAILED", problem)
    if stopped:
        print(f"  STOPPED after {sent} of {args.changes} changes: {stopped}")
    return 0 if not problems and not stopped else 1


if __name__ == "__main__":
    sys.exit(main())
