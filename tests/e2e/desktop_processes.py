"""Processes: stop (terminate, wait, kill; with tree, what the process started too),
process_tree, snapshot and still_there (processes told from later ones of their pid), defunct,
web_processes."""

import os
import signal
import subprocess
import time


def _children():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # pid (comm) state ppid ...; comm may hold blanks and parentheses
        kids.setdefault(int(stat[stat.rindex(")") + 2:].split()[1]), []).append(int(name))
    return kids


def process_tree(root):
    """The process and all its descendants that are alive now."""
    kids = _children()
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(kids.get(pid, []))
    return out


def _started(pid):
    """When a process started (clock ticks after boot), to tell it from a later one of its pid."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def web_processes(root):
    """The web engine's page processes below a process: its descendants whose command name is
    WebKit's web process."""
    out = set()
    for pid in process_tree(root)[1:]:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    out.add(pid)
        except OSError:
            pass
    return out


def snapshot(root):
    """The process and its descendants now, each as (pid, start time)."""
    return [(pid, _started(pid)) for pid in process_tree(root)]


def still_there(processes):
    """Those of a snapshot's processes that exist now, running or ended and not yet reaped (a
    later process that was given the same pid does not count)."""
    return [pid for pid, started in processes if started is not None and _started(pid) == started]


def defunct(root):
    """The processes of the tree that have ended and that their parent has not reaped."""
    out = []
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        if state == "Z":
            out.append(pid)
    return out


def stop(proc, timeout=10.0, tree=False):
    """Ends a process that this one started: SIGTERM, and SIGKILL when it has not ended
    `timeout` seconds later. With tree, what it started ends too: its helpers (a web engine's)
    end with it, and those still there `timeout` seconds later are killed."""
    helpers = [(p, _started(p)) for p in process_tree(proc.pid)[1:]] if tree else []
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if helpers:
        end = time.monotonic() + timeout
        while time.monotonic() < end and any(_started(p) == s for p, s in helpers):
            time.sleep(0.1)
        for pid, started in helpers:
            if started is not None and _started(pid) == started:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
    return proc.returncode
