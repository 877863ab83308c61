"""Input, as a person gives it through the X server (XTEST) and the window manager: focus, key,
click, move, resize, minimize, close (as a title bar's close button)."""

import subprocess

from desktop_waiting import LIMIT, pump, wait_until
from desktop_windows import _atom, _x, active_window


def x(*args, check=True):
    """Runs an X tool (xdotool, xprop, import) and returns its output."""
    result = subprocess.run(list(args), capture_output=True, text=True, timeout=LIMIT)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed: {result.stderr}")
    return result.stdout


def key(*names, delay=60):
    """Presses keys, each pressed and released in turn, on whatever has the keyboard focus."""
    x("xdotool", "key", "--delay", str(delay), *names)
    pump(0.25)


def click(at_x, at_y, button=1):
    x("xdotool", "mousemove", "--sync", str(at_x), str(at_y), "click", str(button))
    pump(0.25)


def focus(wid):
    """Activates a window, as a click on it would, and waits until it has the focus."""
    x("xdotool", "windowactivate", "--sync", str(wid), check=False)
    wait_until(lambda: active_window() == int(wid), what=f"window {wid} focused")
    pump(0.3)


def move(wid, at_x, at_y):
    x("xdotool", "windowmove", "--sync", str(wid), str(at_x), str(at_y))


def resize(wid, width, height):
    x("xdotool", "windowsize", "--sync", str(wid), str(width), str(height))


def minimize(wid):
    x("xdotool", "windowminimize", "--sync", str(wid))


def close(wid):
    """Asks the window manager to close a window (_NET_CLOSE_WINDOW), as the close button of its
    title bar does; the manager then sends the program its close request."""
    from Xlib import X
    from Xlib.protocol import event

    d = _x()
    root = d.screen().root
    message = event.ClientMessage(window=d.create_resource_object("window", int(wid)),
                                  client_type=_atom("_NET_CLOSE_WINDOW"),
                                  data=(32, [0, 2, 0, 0, 0]))  # now; from a pager, for a person
    root.send_event(message, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    d.flush()
