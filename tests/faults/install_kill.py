#!/usr/bin/env python3
"""An update install killed at every step leaves a bundle that starts.

Installs the package over a copy of the old bundle once to learn the new bundle as the install
leaves it, once under strace to count the system calls that can change a file system, and then
once per such call (each call of each kind, in order), with the install killed (SIGKILL, injected
by strace as the call is entered) at that call. After each kill the bundle's path must hold the
old bundle or the new one, file for file (content, kind, mode, link target); or, on a file system
that cannot exchange two names, nothing, with the old bundle whole under its hidden name beside
it. Each state that a kill left is then started as a person would start it (when --start-window
is given: the executable in that folder, with empty configuration folders, must show its window of
that role, the panel for a first start, and keep running; inside tests/e2e/desktop.sh --wm).

The install is either a command of its own (--installer, with the package and the bundle copy
put in its place holders), or the bundle's own install step (--step, the file of that name in the
bundle copy, which installs into its own folder) run with a request that the program's own code
wrote (--request: the step's arguments, each ended by a NUL byte, as `ct_install_probe --request`
prints them).

  install_kill.py --old BUNDLE (--package NEW.tar.gz --installer 'CMD {package} {bundle}'
                                | --step NAME --request FILE)
                  [--start-window ROLE] [--executable NAME] [--work DIR]

Prints the figure and exits 0 when every kill left a bundle that starts, 1 otherwise.
"""
import argparse
import collections
import hashlib
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import desktop  # noqa: E402

# The calls that can change what a file system holds (and the openat that creates files).
CALLS = ["openat", "open", "creat", "write", "pwrite64", "writev", "pwritev", "pwritev2",
         "mkdir", "mkdirat", "rename", "renameat", "renameat2", "link", "linkat", "symlink",
         "symlinkat", "unlink", "unlinkat", "rmdir", "chmod", "fchmod", "fchmodat", "fchown",
         "fchownat", "lchown", "utimensat", "futimesat", "utimes", "fsync", "fdatasync",
         "ftruncate", "truncate", "fallocate", "copy_file_range", "sendfile"]


def snapshot(root):
    """Every entry below root (root itself as "."): kind, permission bits, content or target."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in [".", *dirs, *files] if folder == root else [*dirs, *files]:
            path = os.path.normpath(os.path.join(folder, name))
            st = os.lstat(path)
            rel = os.path.relpath(path, root)
            if stat.S_ISLNK(st.st_mode):
                value = ("link", os.readlink(path))
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    value = ("file", stat.S_IMODE(st.st_mode), hashlib.sha256(f.read()).hexdigest())
            elif stat.S_ISDIR(st.st_mode):
                value = ("folder", stat.S_IMODE(st.st_mode))
            else:
                value = ("other", st.st_mode)
            out[rel] = value
    return out


def fresh_copy(old, parent, name):
    if os.path.lexists(parent):
        shutil.rmtree(parent)
    os.makedirs(parent)
    bundle = os.path.join(parent, name)
    shutil.copytree(old, bundle, symlinks=True)
    shutil.copystat(old, bundle)
    return bundle


def installer_argv(args, bundle):
    if args.step:
        with open(args.request, "rb") as f:
            request = [os.fsdecode(arg) for arg in f.read().split(b"\0")[:-1]]
        return [os.path.join(bundle, args.step), *request]
    package = os.path.abspath(args.package)
    return [part.format(package=package, bundle=bundle) for part in shlex.split(args.installer)]


def count_calls(argv, log):
    subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=" + ",".join(CALLS), *argv],
                   check=True, stdout=subprocess.DEVNULL)
    counts = collections.Counter()
    exchanged = False
    with open(log) as f:
        for line in f:
            m = re.match(r"^(?:\d+\s+)?([a-z0-9_]+)\(", line)
            if m:
                counts[m.group(1)] += 1
                if m.group(1) == "renameat2" and "RENAME_EXCHANGE" in line and "= 0" in line:
                    exchanged = True
    return counts, exchanged


def classify(bundle, old_snap, new_snap):
    parent, name = os.path.split(bundle)
    hidden = sorted(n for n in os.listdir(parent) if n.startswith("." + name + "."))
    if os.path.isdir(bundle) and not os.path.islink(bundle):
        snap = snapshot(bundle)
        if snap == new_snap:
            return "new", bundle, hidden
        if snap == old_snap:
            return "old", bundle, hidden
        return "broken", bundle, hidden
    aside = [n for n in hidden if n.startswith("." + name + ".old-")]
    if not os.path.lexists(bundle) and len(aside) == 1:
        folder = os.path.join(parent, aside[0])
        if snapshot(folder) == old_snap:
            return "old aside", folder, hidden
    return "broken", bundle, hidden


def starts(bundle, executable, role, work):
    """Starts the program in this bundle with empty configuration folders, as after a first
    install; true when its window of that role shows and it keeps running."""
    home = tempfile.mkdtemp(dir=work, prefix="start-")
    program = desktop.Program(os.path.join(bundle, executable), desktop.person(home))
    try:
        desktop.wait_until(lambda: program.proc.poll() is not None or program.shown(role),
                           what=f"the {role} window or the end of the program")
        if program.proc.poll() is not None:
            return False
        time.sleep(1)
        return program.proc.poll() is None
    except AssertionError:
        return False
    finally:
        program.stop()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--old", required=True, help="the bundle folder of the running version")
    parser.add_argument("--package", help="the update package (.tar.gz), for --installer")
    install = parser.add_mutually_exclusive_group(required=True)
    install.add_argument("--installer", help="command that installs {package} over {bundle}")
    install.add_argument("--step", help="the bundle's install step: its file name in the bundle")
    parser.add_argument("--request", help="the step's arguments, each ended by a NUL byte")
    parser.add_argument("--start-window", help="role of the window a started bundle shows")
    parser.add_argument("--executable", default="corvel-tavrin")
    parser.add_argument("--work", help="where the copies are made (default: a temporary folder)")
    args = parser.parse_args()
    if args.installer and not args.package:
        parser.error("--installer needs --package")
    if args.step and not args.request:
        parser.error("--step needs --request")
    if shutil.which("strace") is None:
        sys.exit("install_kill.py needs strace")

    work = tempfile.mkdtemp(dir=args.work, prefix="ct-install-kill-")
    name = os.path.basename(os.path.normpath(args.old))
    try:
        old_snap = snapshot(fresh_copy(args.old, os.path.join(work, "old"), name))
        reference = fresh_copy(args.old, os.path.join(work, "reference"), name)
        subprocess.run(installer_argv(args, reference), check=True)
        new_snap = snapshot(reference)
        if new_snap == old_snap:
            sys.exit("the package holds the old bundle: no install to tell apart")

        counted = fresh_copy(args.old, os.path.join(work, "counted"), name)
        counts, exchanged = count_calls(installer_argv(args, counted),
                                        os.path.join(work, "calls.log"))
        if snapshot(counted) != new_snap:
            sys.exit("the install under strace did not leave the new bundle")

        outcomes = collections.Counter()
        leftovers = 0
        kept = {}  # state -> a folder that holds it, for the start check
        failures = []
        points = sorted(counts.items())
        total = sum(n for _, n in points)
        started = time.monotonic()
        for call, n in points:
            for k in range(1, n + 1):
                bundle = fresh_copy(args.old, os.path.join(work, "run"), name)
                argv = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                        "-e", f"inject={call}:signal=KILL:when={k}",
                        *installer_argv(args, bundle)]
                result = subprocess.run(argv, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
                killed = result.returncode in (-9, 137)
                state, folder, hidden = classify(bundle, old_snap, new_snap)
                if not killed and result.returncode != 0:
                    state = "failed without a kill"
                outcomes[state] += 1
                leftovers += bool(hidden) and state != "old aside"
                if state in ("old", "new", "old aside"):
                    if state not in kept:
                        keep = os.path.join(work, "kept-" + state.replace(" ", "-"))
                        shutil.move(os.path.dirname(bundle), keep)
                        kept[state] = os.path.join(keep, os.path.relpath(folder,
                                                                         os.path.dirname(bundle)))
                else:
                    failures.append(f"{call} #{k}: {state}")

        print(f"install killed at each of {total} calls that can change the file system "
              f"({', '.join(f'{c} {n}' for c, n in points)}), "
              f"{'with' if exchanged else 'without'} the exchange of two names, "
              f"in {time.monotonic() - started:.0f} s")
        for state in ("old", "new", "old aside", "broken", "failed without a kill"):
            if outcomes[state]:
                print(f"  left the {state} bundle: {outcomes[state]}")
        print(f"  kills that left a hidden folder beside the bundle: {leftovers}")
        ok = not failures
        if args.start_window:
            for state, folder in sorted(kept.items()):
                good = starts(folder, args.executable, args.start_window, work)
                print(f"  the {state} bundle {'starts' if good else 'DOES NOT START'}")
                ok = ok and good
        for failure in failures[:20]:
            print("  FAILED", failure)
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
