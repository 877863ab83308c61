#!/usr/bin/env python3
"""Many launches at once leave exactly one running program, and every other launch ends with 0.

Each round starts COUNT launches that wait at a common gate and are let through at the same
moment, then waits for all but one to end.

  launch_storm.py --program PROGRAM [--count 100] [--rounds 5] [--window ROLE]
      The real program, inside the private desktop (tests/e2e/desktop.sh --wm): the launches
      share one fresh set of configuration folders with a language saved; after the storm exactly
      one process of the program runs, it shows its window (of the role ROLE, default "tavrin"),
      and every other launch has ended with 0.
  launch_storm.py --probe ct_single_instance_probe [--count 100] [--rounds 20]
      The single-instance lock alone: exactly one launch becomes the primary, every other ends
      with 0 as "secondary", and the primary is handed each of their arguments once.

Prints the figure and exits 0 when every round held, 1 otherwise.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import desktop  # noqa: E402

GATE = 'while [ ! -e "$CT_STORM_GATE" ]; do sleep 0.002; done; exec "$@"'


def launch(argv, env):
    return subprocess.Popen(["sh", "-c", GATE, "gate", *argv], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def processes_of(executable):
    real = os.path.realpath(executable)
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink(f"/proc/{name}/exe") == real:
                    found.append(int(name))
            except OSError:
                pass
    return found


def probe_round(args, work, index):
    runtime = os.path.join(work, f"runtime-{index}")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, CT_STORM_GATE=os.path.join(work, f"go-{index}"))
    identifier = f"com.drevisk.storm{os.getpid()}r{index}"
    procs = [launch([args.probe, identifier, str(args.count - 1), f"launch-{i}"], env)
             for i in range(args.count)]
    open(env["CT_STORM_GATE"], "w").close()
    primaries, problems, handed = 0, [], []
    for i, proc in enumerate(procs):
        out, err = proc.communicate(timeout=60)
        if proc.returncode != 0:
            problems.append(f"launch {i} ended with {proc.returncode}: {err.strip()}")
        if out.startswith("primary\n"):
            primaries += 1
            handed += re.findall(r"^arg ([0-9a-f]+)$", out, re.M)
        elif out != "secondary\n":
            problems.append(f"launch {i} printed {out!r}")
    names = sorted(bytes.fromhex(h).decode() for h in handed if bytes.fromhex(h).decode()
                   .startswith("launch-"))
    if primaries != 1:
        problems.append(f"{primaries} primaries")
    elif len(names) != args.count - 1 or len(set(names)) != len(names):
        problems.append(f"the primary was handed {len(names)} launches")
    return primaries, problems


def program_round(args, work, index):
    env = desktop.person(os.path.join(work, f"home-{index}"))
    env["CT_STORM_GATE"] = os.path.join(work, f"go-{index}")
    desktop.write_settings(env, {"locale": "en"})
    procs = [launch([args.program], env) for _ in range(args.count)]
    open(env["CT_STORM_GATE"], "w").close()
    problems = []
    # Every launch but one ends once it has handed its arguments over; the limit only catches
    # launches that hang (a hundred programs starting at once take a while on a loaded machine).
    end = time.monotonic() + 5 * desktop.LIMIT
    while time.monotonic() < end and sum(p.poll() is None for p in procs) > 1:
        time.sleep(0.1)
    running = [p for p in procs if p.poll() is None]
    for i, proc in enumerate(procs):
        if proc.poll() is not None and proc.returncode != 0:
            problems.append(f"launch {i} ended with {proc.returncode}: "
                            f"{proc.stderr.read().strip()[-300:]}")
    alive = processes_of(args.program)
    if len(running) != 1 or len(alive) != 1:
        problems.append(f"{len(running)} launches still running, {len(alive)} processes of the "
                        "program")
    else:
        try:
            desktop.window(args.window, running[0].pid)
        except AssertionError:
            problems.append("the running program shows no window")
    for proc in procs:
        desktop.stop(proc)
        for stream in (proc.stdout, proc.stderr):
            stream.close()
    return len(running), problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("--program")
    what.add_argument("--probe")
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--window", default="tavrin")
    args = parser.parse_args()
    rounds = args.rounds or (5 if args.program else 20)
    work = tempfile.mkdtemp(prefix="ct-storm-")
    if args.program:
        # A copy of the bundle of its own, so that only these launches run this executable.
        bundle = os.path.join(work, "bundle")
        shutil.copytree(os.path.dirname(os.path.abspath(args.program)), bundle, symlinks=True)
        args.program = os.path.join(bundle, os.path.basename(args.program))
    held = 0
    try:
        for i in range(rounds):
            started = time.monotonic()
            if args.program:
                survivors, problems = program_round(args, work, i)
            else:
                survivors, problems = probe_round(args, work, i)
            held += not problems
            print(f"round {i + 1}: {args.count} launches at once, {survivors} left running, "
                  f"{'held' if not problems else 'FAILED'} ({time.monotonic() - started:.1f} s)",
                  flush=True)
            for problem in problems[:10]:
                print("  ", problem)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{held} of {rounds} rounds of {args.count} launches at once left exactly one running "
          f"{'program' if args.program else 'primary'} and every other launch ended with 0")
    return 0 if held == rounds else 1


if __name__ == "__main__":
    sys.exit(main())
