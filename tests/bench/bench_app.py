#!/usr/bin/env python3
"""What the program costs above the web engine it carries: starts the program and the floor it is
measured against in turn, each showing the Tavrin page of the local test site with the settings
page loaded in a hidden window, and measures each run.

Kinds of run:

  program   the program, its panel never shown
  shown     the program, its panel shown (the tray's "Settings…" item) for `--shown` seconds
            and then closed (the window's close button); measured from `settle` seconds after
            it was closed
  floor     the fair floor: the bare WebKitGTK program (ct_bare_webview --fair) that opens the
            same two pages with WebKit's sandbox on and a transparent Tavrin window, as the
            program must have them
  bare      the same without sandbox and transparency (not run unless asked)

Measures:

  start     seconds from the launch to the Tavrin page's load event (the page reports the
            moment to the test site, /__ct/loaded?at=<ms since the epoch>; neither program
            knows of it)
  uss       unique set size (private pages) of the whole process tree (the program and every
            process it started: web, network and sandbox helpers), and of the own process, MiB
  anon      anonymous memory of the tree, MiB
  pss       proportional set size of the tree, MiB: it moves with what other processes map of
            the same libraries, so USS is the figure to compare
            (memory: from /proc/<pid>/smaps_rollup, the median of seven samples across the idle
            window)
  cpu tree  CPU time of the whole tree over the idle window, in % of one core
  cpu own   the same for the program's own process alone
            (CPU: the nanoseconds of every thread from /proc/<pid>/task/<tid>/schedstat, read
            each second, so a thread that ends loses at most its last second; the kernel's
            clock ticks of /proc/<pid>/stat where it keeps no such figures)
  wakeups   how often the threads of the program's own process, and of the whole tree, were
            put on a processor over the idle window, per second (the run counts of the same
            schedstat files): a thread that wakes for nothing costs this even when its work
            is too small to show as CPU time
  threads   threads of the program's own process, and of the whole tree (median of the samples)

Runs rotate through the kinds after one unmeasured warm-up start of each, each in fresh data,
cache and configuration folders. The idle window starts `settle` seconds after the launch (past
the program's first update check at 20 s), or after the panel was closed, and lasts `idle`
seconds. Prints every run, then per measure the medians and quartiles of each kind, the ratios
of the medians, and the targets the program is held to.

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
KINDS = ("program", "shown", "floor", "bare")


def rollup(pid):
    """Pss, Private (USS) and Anonymous of a process, KiB."""
    out = {"pss": 0, "uss": 0, "anon": 0}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key == "Pss":
                    out["pss"] = int(rest.split()[0])
                elif key in ("Private_Clean", "Private_Dirty"):
                    out["uss"] += int(rest.split()[0])
                elif key == "Anonymous":
                    out["anon"] = int(rest.split()[0])
    except (OSError, ValueError, IndexError):
        pass
    return out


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


def thread_ns(pid):
    """CPU time (ns) and run count of each live thread of a process, as (ns, runs); None where
    the kernel keeps no schedstat."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                fields = f.read().split()
                out[int(tid)] = (int(fields[0]), int(fields[2]))
        except FileNotFoundError:
            continue  # the thread ended
        except (OSError, ValueError, IndexError):
            return None
    return out


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) + int(fields[12])  # utime + stime of every thread, the dead ones too


class CpuMeter:
    """CPU time (ns) and run counts of a process tree over a window. Threads present at the first
    sample count from there, threads seen later from their start."""

    def __init__(self, root):
        self.root = root
        self.base, self.last = {}, {}
        self.runs_base, self.runs_last = {}, {}
        self.ticks_base, self.ticks_last = {}, {}
        self.precise = True
        self.first = True

    def sample(self):
        for pid in tree(self.root):
            ticks = cpu_ticks(pid)
            if ticks is not None:
                self.ticks_base.setdefault(pid, ticks if self.first else 0)
                self.ticks_last[pid] = ticks
            per_thread = thread_ns(pid) if self.precise else None
            if per_thread is None:
                self.precise = False
                continue
            for tid, (ns, runs) in per_thread.items():
                self.base.setdefault((pid, tid), ns if self.first else 0)
                self.last[(pid, tid)] = ns
                self.runs_base.setdefault((pid, tid), runs if self.first else 0)
                self.runs_last[(pid, tid)] = runs
        self.first = False

    def by_thread(self, pid):
        """The CPU time (ms) and run count of each thread of one process over the window, by
        name (id)."""
        out = {}
        for (p, tid), v in self.last.items():
            if p != pid:
                continue
            try:
                with open(f"/proc/{p}/task/{tid}/comm") as f:
                    name = f.read().strip()
            except OSError:
                name = "(ended)"
            out[f"{name} ({tid})"] = {
                "ms": (v - self.base[(p, tid)]) / 1e6,
                "runs": self.runs_last[(p, tid)] - self.runs_base[(p, tid)]}
        return out

    def by_process(self):
        """The CPU time (ms) and run count of each process of the tree over the window, by name
        (id)."""
        out = {}
        for pid in sorted({p for p, _ in self.last}):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    name = f.read().strip()
            except OSError:
                name = "(ended)"
            out[f"{name} ({pid})"] = {"ms": self.ns(pid) / 1e6, "runs": self.runs(pid)}
        return out

    def runs(self, pid=None):
        """Times the threads were put on a processor; None without schedstat."""
        if not self.precise:
            return None
        return sum(v - self.runs_base[k] for k, v in self.runs_last.items()
                   if pid in (None, k[0]))

    def ns(self, pid=None):
        if self.precise:
            return sum(v - self.base[k] for k, v in self.last.items() if pid in (None, k[0]))
        return sum(v - self.ticks_base[p] for p, v in self.ticks_last.items()
                   if pid in (None, p)) * 1e9 / CLK_TCK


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


def show_and_close_panel(proc, args):
    """The person opens the settings from the tray for a while and closes them again."""
    item = args.watcher.item(proc.pid)
    item.click(item.id_of("Settings…"))
    wid = desktop.window("panel", proc.pid)
    desktop.pump(args.shown)
    desktop.close(wid)
    desktop.wait_until(lambda: not desktop.shown("panel", proc.pid), what="the panel closed")


def measure(proc, args):
    """Memory, threads and CPU of the tree across the idle window."""
    cpu = CpuMeter(proc.pid)
    cpu.sample()
    t0 = time.monotonic()
    samples = []

    def take():
        pids = tree(proc.pid)
        per = [rollup(p) for p in pids]
        samples.append({
            "pss": sum(r["pss"] for r in per) / 1024,
            "uss": sum(r["uss"] for r in per) / 1024,
            "anon": sum(r["anon"] for r in per) / 1024,
            "uss own": rollup(proc.pid)["uss"] / 1024,
            "threads own": threads(proc.pid),
            "threads tree": sum(threads(p) for p in pids),
            "processes": len(pids),
        })

    # A memory sample at the start of the idle window and after each sixth of it; the CPU
    # figures every second between.
    take()
    for sixth in range(1, 7):
        until = t0 + args.idle * sixth / 6
        while time.monotonic() < until:
            desktop.pump(min(1.0, max(0.0, until - time.monotonic())))
            cpu.sample()
        take()
    elapsed = time.monotonic() - t0
    run = {key: statistics.median(s[key] for s in samples) for key in samples[0]}
    run["cpu tree"] = 100.0 * cpu.ns() / 1e9 / elapsed
    run["cpu own"] = 100.0 * cpu.ns(proc.pid) / 1e9 / elapsed
    run["cpu source"] = "schedstat" if cpu.precise else "ticks"
    nan = float("nan")
    run["wakeups own"] = cpu.runs(proc.pid) / elapsed if cpu.precise else nan
    run["wakeups tree"] = cpu.runs() / elapsed if cpu.precise else nan
    if cpu.precise:
        run["own process by thread"] = cpu.by_thread(proc.pid)
        run["tree by process"] = cpu.by_process()
    run["names"] = names(tree(proc.pid))
    return run


def one_run(kind, args, warm_up=False):
    home = tempfile.mkdtemp(prefix=f"ct-bench-{kind}-")
    env = desktop.person(home)
    if kind in ("program", "shown"):
        # A person who has chosen a language: the panel starts hidden, the Tavrin page shows.
        desktop.write_settings(env, {"locale": "en"})
        argv = [args.program]
    elif kind == "floor":
        argv = [args.bare, "--fair", args.dist, args.url]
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
                if time.monotonic() - start > max(args.settle, 60):
                    raise SystemExit(f"{kind}: the Tavrin page did not report its load")
                at = loaded_at(args.log, launched_ms)
            run = {"kind": kind, "start": (at - launched_ms) / 1000}
            if warm_up:
                return run
            desktop.pump(max(0.0, args.settle - (time.monotonic() - start)))
            if kind == "shown":
                show_and_close_panel(proc, args)
                desktop.pump(args.settle)
            run.update(measure(proc, args))
            return run
        finally:
            # The web engine's helpers end with their parent; whatever is left is ended too.
            desktop.stop(proc, tree=True)
    finally:
        shutil.rmtree(home, ignore_errors=True)


MEASURES = [("uss", "USS of the tree, MiB"), ("uss own", "USS of the own process, MiB"),
            ("anon", "anonymous memory of the tree, MiB"), ("pss", "PSS of the tree, MiB"),
            ("start", "start to Tavrin page loaded, s"),
            ("cpu tree", "idle CPU of the tree, % of a core"),
            ("cpu own", "idle CPU of the own process, % of a core"),
            ("wakeups own", "own process put on a CPU, per second"),
            ("wakeups tree", "tree put on a CPU, per second"),
            ("threads own", "threads of the own process"),
            ("threads tree", "threads of the tree"), ("processes", "processes of the tree")]


def quartiles(values):
    if len(values) == 1:
        return values[0], values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], statistics.median(values), q[2]


def medians(runs, kind):
    of_kind = [r for r in runs if r["kind"] == kind]
    return {key: statistics.median(r[key] for r in of_kind) for key, _ in MEASURES} if of_kind \
        else None


def summary(runs, kinds):
    present = [k for k in kinds if any(r["kind"] == k for r in runs)]
    lines = [f"{'measure':42}" + "".join(f" {k + ' median [q1, q3]':>30}" for k in present)
             + (f" {'program/floor':>14}" if {"program", "floor"} <= set(present) else "")
             + (f" {'shown/program':>14}" if {"program", "shown"} <= set(present) else "")]
    med = {k: medians(runs, k) for k in present}
    for key, label in MEASURES:
        line = f"{label:42}"
        for kind in present:
            q = quartiles([r[key] for r in runs if r["kind"] == kind])
            line += f" {f'{q[1]:.3f} [{q[0]:.3f}, {q[2]:.3f}]':>30}"
        for a, b in (("program", "floor"), ("shown", "program")):
            if a in med and b in med:
                line += f" {med[a][key] / med[b][key]:>14.3f}" if med[b][key] else f" {'-':>14}"
        lines.append(line)
    return "\n".join(lines), med


def targets(med):
    """The program against the fair floor, and after its panel was shown against never shown."""
    out = []

    def check(what, value, limit, ok):
        out.append(f"{'ok  ' if ok else 'OVER'} {what:58} {value:9.3f} (at most {limit})")

    p, f, s = med.get("program"), med.get("floor"), med.get("shown")
    if p and f:
        check("tree USS, program / floor", p["uss"] / f["uss"], "1.0", p["uss"] <= f["uss"])
        check("start, program / floor", p["start"] / f["start"], "1.05",
              p["start"] <= 1.05 * f["start"])
        check("idle CPU of the tree, program / floor",
              p["cpu tree"] / f["cpu tree"] if f["cpu tree"] else float("inf"), "1.0",
              p["cpu tree"] <= f["cpu tree"])
        check("threads of the tree, program - floor", p["threads tree"] - f["threads tree"], "0",
              p["threads tree"] <= f["threads tree"])
    if p:
        check("idle CPU of the own process, % of a core", p["cpu own"], "0.05",
              p["cpu own"] < 0.05)
        check("own process put on a CPU, per second", p["wakeups own"], "0.6",
              p["wakeups own"] <= 0.6)
    if p and s:
        check("tree USS, panel shown and closed / never shown", s["uss"] / p["uss"], "1.05",
              s["uss"] <= 1.05 * p["uss"])
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the program in its bundle folder")
    parser.add_argument("--bare", required=True, help="ct_bare_webview")
    parser.add_argument("--dist", required=True, help="the built front-end folder")
    parser.add_argument("--runs", type=int, default=5, help="measured runs of each kind")
    parser.add_argument("--kinds", default="program,shown,floor",
                        help="comma-separated kinds of run: " + ", ".join(KINDS))
    parser.add_argument("--settle", type=float, default=30.0)
    parser.add_argument("--idle", type=float, default=150.0)
    parser.add_argument("--shown", type=float, default=60.0,
                        help="seconds the panel stays shown in a 'shown' run")
    parser.add_argument("--json", help="also write every run to this file")
    args = parser.parse_args()
    kinds = [k for k in args.kinds.split(",") if k]
    if not kinds or any(k not in KINDS for k in kinds):
        parser.error(f"--kinds takes some of {', '.join(KINDS)}")
    origin = os.environ["CT_SITE_ORIGIN"]
    args.log = os.environ["CT_SITE_LOG"]
    args.url = f"{origin}/en/tavrin/?app=desktop"

    watcher = args.watcher = sni_host.Watcher()
    runs = []
    try:
        for kind in dict.fromkeys("program" if k == "shown" else k for k in kinds):
            r = one_run(kind, args, warm_up=True)
            print(f"warm-up {kind}: start {r['start']:.3f} s", flush=True)
        for i in range(args.runs):
            order = kinds[i % len(kinds):] + kinds[:i % len(kinds)]
            for kind in order:
                r = one_run(kind, args)
                runs.append(r)
                print(f"run {i + 1} {kind:7}: start {r['start']:.3f} s, USS {r['uss']:.1f} MiB "
                      f"(own {r['uss own']:.1f}), anon {r['anon']:.1f}, PSS {r['pss']:.1f}, "
                      f"CPU tree {r['cpu tree']:.4f} %, own {r['cpu own']:.4f} % "
                      f"({r['cpu source']}), wakeups/s own {r['wakeups own']:.2f}, "
                      f"tree {r['wakeups tree']:.2f}, threads {r['threads own']}/{r['threads tree']} in "
                      f"{r['processes']} processes ({' '.join(sorted(r['names']))})", flush=True)
    finally:
        watcher.close()
    table, med = summary(runs, kinds)
    print()
    print(table)
    print()
    print(targets(med))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(runs, f, indent=1)


if __name__ == "__main__":
    main()
