#!/usr/bin/env python3
"""What the program costs above the web engine it carries: starts the program and the bare
WebKitGTK program (ct_bare_webview) in turn, each showing the Tavrin page of the local test site
with the settings page loaded in a hidden window, and measures each run:

  start     seconds from the launch to the Tavrin page's load event (the page reports the
            moment to the test site, /__ct/loaded?at=<ms since the epoch>; neither program
            knows of it)
  pss       proportional set size of the whole process tree (the program and every process
            it started: web, network and sandbox helpers), MiB, from /proc/<pid>/smaps_rollup;
            the median of seven samples across the idle window
  cpu tree  CPU time of the whole tree over the idle window, in % of one core
  cpu own   the same for the program's own process alone
  threads   threads of the program's own process, and of the whole tree

Runs alternate (program, bare, bare, program, ...) after one unmeasured warm-up of each, each in
fresh data, cache and configuration folders. The idle window starts `settle` seconds after the
launch (past the program's first update check at 20 s) and lasts `idle` seconds. Prints every run,
then per measure the medians and quartiles of both programs and of the per-pair ratios.

Runs inside private_site.sh and desktop.sh (scripts/bench-app.sh puts it there): needs
CT_SITE_ORIGIN and CT_SITE_LOG, a display and a session bus. A StatusNotifierWatcher stands in for
the desktop's panel, so the program's tray is up as on a desktop.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import desktop  # noqa: E402
import sni_host  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")
tree = desktop.process_tree


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) + int(fields[12])  # utime + stime of every thread, the dead ones too


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def threads(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def names(pids):
    out = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                out.append(f.read().strip())
        except OSError:
            pass
    return out


def loaded_at(log, since_ms):
    """The first load the Tavrin page reported at or after since_ms, in ms since the epoch."""
    try:
        with open(log) as f:
            for line in f:
                path = json.loads(line).get("path", "")
                if path.startswith("/__ct/loaded?at="):
                    at = int(path.split("=", 1)[1].split("&")[0])
                    if at >= since_ms:
                        return at
    except (OSError, ValueError):
        pass
    return None


def one_run(kind, args):
    home = tempfile.mkdtemp(prefix=f"ct-bench-{kind}-")
    env = desktop.person(home)
    if kind == "program":
        # A person who has chosen a language: the panel starts hidden, the Tavrin page shows.
        desktop.write_settings(env, {"locale": "en"})
        argv = [args.program]
    else:
        argv = [args.bare, args.dist, args.url]
    try:
        launched_ms = int(time.time() * 1000)
        start = time.monotonic()
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            at = None
            while at is None:
                desktop.pump(0.05)
                if proc.poll() is not None:
                    raise SystemExit(f"{kind} ended with {proc.returncode}: "
                                     f"{proc.stderr.read().decode(errors='replace')[-2000:]}")
                if time.monotonic() - start > args.settle:
                    raise SystemExit(f"{kind}: the Tavrin page did not report its load")
                at = loaded_at(args.log, launched_ms)
            desktop.pump(max(0.0, args.settle - (time.monotonic() - start)))
            pids = tree(proc.pid)
            run = {
                "kind": kind,
                "start": (at - launched_ms) / 1000,
                "pss": sum(pss_kib(p) for p in pids) / 1024,
                "threads own": threads(proc.pid),
                "threads tree": sum(threads(p) for p in pids),
                "processes": len(pids),
                "names": names(pids),
            }
            before = {p: cpu_ticks(p) for p in pids}
            t0 = time.monotonic()
            # The web engine's memory moves with its collector: the run's figure is the median
            # of a sample at the start of the idle window and one after each sixth of it.
            samples = [run["pss"]]
            for _ in range(6):
                desktop.pump(args.idle / 6)
                samples.append(sum(pss_kib(p) for p in tree(proc.pid)) / 1024)
            run["pss"] = statistics.median(samples)
            run["pss own"] = pss_kib(proc.pid) / 1024
            elapsed = time.monotonic() - t0
            after = {p: cpu_ticks(p) for p in tree(proc.pid)}

            def percent(ticks):
                return 100.0 * ticks / CLK_TCK / elapsed

            run["cpu own"] = percent(after[proc.pid] - before[proc.pid])
            run["cpu tree"] = percent(sum(
                (after[p] or 0) - (before.get(p) or 0) for p in after if after[p] is not None))
            return run
        finally:
            # The web engine's helpers end with their parent; whatever is left is ended too.
            desktop.stop(proc, tree=True)
    finally:
        shutil.rmtree(home, ignore_errors=True)


MEASURES = [("pss", "PSS of the tree, MiB"), ("pss own", "PSS of the own process, MiB"),
            ("start", "start to Tavrin page loaded, s"),
            ("cpu tree", "idle CPU of the tree, % of a core"),
            ("cpu own", "idle CPU of the own process, % of a core"),
            ("threads own", "threads of the own process"),
            ("threads tree", "threads of the tree")]


def quartiles(values):
    if len(values) == 1:
        return values[0], values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], statistics.median(values), q[2]


def summary(runs):
    prog = [r for r in runs if r["kind"] == "program"]
    bare = [r for r in runs if r["kind"] == "bare"]
    lines = [f"{'measure':44} {'program median [q1, q3]':>26} {'bare median [q1, q3]':>26} "
             f"{'ratio of medians':>16} {'pair ratios median [q1, q3]':>30}"]

    def fmt(q):
        return f"{q[1]:.3f} [{q[0]:.3f}, {q[2]:.3f}]"

    for key, label in MEASURES:
        p = quartiles([r[key] for r in prog])
        b = quartiles([r[key] for r in bare])
        ratio = f"{p[1] / b[1]:.3f}" if b[1] else "-"
        pairs = [x[key] / y[key] for x, y in zip(prog, bare) if y[key]]
        spread = fmt(quartiles(pairs)) if pairs else "-"
        lines.append(f"{label:44} {fmt(p):>26} {fmt(b):>26} {ratio:>16} {spread:>30}")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the program in its bundle folder")
    parser.add_argument("--bare", required=True, help="ct_bare_webview")
    parser.add_argument("--dist", required=True, help="the built front-end folder")
    parser.add_argument("--runs", type=int, default=5, help="measured runs of each program")
    parser.add_argument("--settle", type=float, default=30.0)
    parser.add_argument("--idle", type=float, default=60.0)
    parser.add_argument("--json", help="also write every run to this file")
    args = parser.parse_args()
    origin = os.environ["CT_SITE_ORIGIN"]
    args.log = os.environ["CT_SITE_LOG"]
    args.url = f"{origin}/en/tavrin/?app=desktop"

    watcher = sni_host.Watcher()
    order = ["program", "bare"]
    runs = []
    try:
        for kind in order:
            r = one_run(kind, args)
            print(f"warm-up {kind}: start {r['start']:.3f} s", flush=True)
        for i in range(args.runs):
            pair = order if i % 2 == 0 else order[::-1]
            for kind in pair:
                r = one_run(kind, args)
                runs.append(r)
                print(f"run {i + 1} {kind:7}: start {r['start']:.3f} s, PSS {r['pss']:.1f} MiB "
                      f"(own {r['pss own']:.1f}), "
                      f"CPU tree {r['cpu tree']:.3f} %, own {r['cpu own']:.3f} %, threads "
                      f"{r['threads own']}/{r['threads tree']} in {r['processes']} processes "
                      f"({' '.join(sorted(r['names']))})", flush=True)
    finally:
        watcher.close()
    print()
    print(summary(runs))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(runs, f, indent=1)


if __name__ == "__main__":
    main()
