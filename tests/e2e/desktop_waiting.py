"""Waiting for what a program does: pump, wait_until and LIMIT, the outer limit of a wait
(desktop.py lists every subject of the private desktop)."""

import time

# The outer limit of every wait for what a program does: far above what a loaded machine takes,
# so that a failure says the program did not do it, not that it was slow.
LIMIT = 120.0


def _glib():
    from gi.repository import GLib

    return GLib


def pump(seconds=0.0):
    """Runs the default GLib main context for a while (bus callbacks and windows of this
    process)."""
    ctx = _glib().MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while ctx.pending():
            ctx.iteration(False)
        if time.monotonic() >= end:
            return
        time.sleep(0.01)


def wait_until(pred, timeout=LIMIT, what="condition"):
    """Waits until pred() is true and returns its value."""
    end = time.monotonic() + timeout
    while True:
        pump()
        value = pred()
        if value:
            return value
        if time.monotonic() >= end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)
