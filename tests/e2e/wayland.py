"""The Wayland session of the private desktop (desktop.sh --wayland) as the tests see it: what
KWin, its compositor, does with the windows, read through KWin's scripting interface on the
session bus, and what a person does there with KWin's own hands.

  windows()        every window KWin manages, bottom to top, as KWin reports it: role (X11
                   windows only), process, caption, x11 (an XWayland window), keepAbove, layer,
                   frame geometry x, y, width, height, active, stack (its place in KWin's
                   stacking order: a higher one is above)
  wait_for(pred)   the first window pred accepts, once there is one
  move(w, x, y)    moves a window, as a person dragging its title bar does
  activate(w)      gives a window the keyboard, as a person's click on it does
  takes_clicks(id) whether an X11 window (by its X id) takes the pointer
  page_texts(pid)  every text a program's web pages show, through the accessibility tree

ABOVE is the layer of windows kept above the others.
"""

import json
import os
import time
import uuid

import desktop

# KWin's layers, bottom to top: desktop, below, normal, dock, above, ...
NORMAL, ABOVE = 2, 4
_MARK = "CTKWIN"

_DESCRIBE = """
const out = (value) => print("%(mark)s %(token)s " + JSON.stringify(value));
const describe = (c) => ({
  id: String(c.internalId), caption: c.caption, role: String(c.windowRole || ""), pid: c.pid,
  x11: Boolean(c.windowId), keepAbove: c.keepAbove, layer: c.layer, active: c.active,
  stack: c.stackingOrder,
  x: Math.round(c.frameGeometry.x), y: Math.round(c.frameGeometry.y),
  width: Math.round(c.frameGeometry.width), height: Math.round(c.frameGeometry.height),
});
const managed = workspace.clientList().filter((c) => c.normalWindow || c.dialog)
  .sort((a, b) => a.stackingOrder - b.stackingOrder);
const byId = (id) => managed.find((c) => String(c.internalId) === id);
"""


def _bus():
    from gi.repository import Gio

    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def _scripting(method, signature, args, reply):
    from gi.repository import GLib

    return _bus().call_sync("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", method,
                            GLib.Variant(signature, args) if signature else None,
                            GLib.VariantType(reply) if reply else None, 0,
                            int(desktop.LIMIT * 1000), None).unpack()


def _run(body):
    """Runs a KWin script; returns what it printed with out(), in order."""
    token = uuid.uuid4().hex
    path = os.path.join(desktop.WORK, f"kwin-{token}.js")
    with open(path, "w", encoding="utf-8") as f:
        f.write(_DESCRIBE % {"mark": _MARK, "token": token} + body
                + f'\nprint("{_MARK} {token} end");\n')
    name = "ct" + token
    _scripting("loadScript", "(ss)", (path, name), "(i)")
    try:
        _scripting("start", None, None, None)
        prefix = f"{_MARK} {token} "
        lines = desktop.wait_until(lambda: _printed(prefix), what="KWin's script to run")
    finally:
        _scripting("unloadScript", "(s)", (name,), "(b)")
        os.unlink(path)
    return [json.loads(line) for line in lines[:-1]]


def _printed(prefix):
    """The lines a script printed, once it has printed its last."""
    with open(os.environ["CT_KWIN_LOG"], encoding="utf-8", errors="replace") as f:
        lines = [line.split(prefix, 1)[1] for line in f if prefix in line]
    return lines if lines and lines[-1].strip() == "end" else None


def windows():
    return _run("managed.forEach((c) => out(describe(c)));")


def wait_for(pred, what="the window", timeout=desktop.LIMIT):
    return desktop.wait_until(lambda: next((w for w in windows() if pred(w)), None), timeout,
                              what=what)


def find(window):
    """The window as KWin reports it now (None once it is gone)."""
    return next((w for w in windows() if w["id"] == window["id"]), None)


def move(window, x, y):
    _run("const c = byId(%s); if (c) c.frameGeometry = {x: %d, y: %d, width: c.frameGeometry.width,"
         " height: c.frameGeometry.height};" % (json.dumps(window["id"]), x, y))
    return desktop.wait_until(lambda: (lambda w: w if w and (w["x"], w["y"]) == (x, y) else None)(
        find(window)), what=f"the window moved to {x},{y}")


def activate(window):
    _run("const c = byId(%s); if (c) workspace.activeClient = c;" % json.dumps(window["id"]))
    return desktop.wait_until(lambda: (lambda w: w if w and w["active"] else None)(find(window)),
                              what="the window activated")


def takes_clicks(wid):
    """Whether an X11 window's input shape takes the pointer. KWin decides from the window's own
    shape where clicks go; the frame it wraps an X11 window in keeps its shape (an X window
    manager's frame copies the client's, which desktop.takes_clicks looks at too)."""
    from Xlib import display
    from Xlib.ext import shape

    d = display.Display()
    try:
        win = d.create_resource_object("window", int(wid))
        return bool(win.shape_get_rectangles(shape.SK.Input).rectangles)
    finally:
        d.close()


def page_texts(pid):
    """Every text that the web pages of a process show, as the accessibility tree gives it (the
    desktop runs the accessibility bus: desktop.sh --a11y)."""
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib

    texts = []

    def walk(acc, depth):
        try:
            if acc.get_text_iface() is not None:
                # A child element stands in its parent's text as one object character.
                value = Atspi.Text.get_text(acc, 0, -1).replace("\ufffc", "").strip()
                if value:
                    texts.append(value)
            if depth < 40:
                for i in range(acc.get_child_count()):
                    child = acc.get_child_at_index(i)
                    if child is not None:
                        walk(child, depth + 1)
        except GLib.Error:
            pass  # a part of the page that is being replaced

    root = Atspi.get_desktop(0)
    for i in range(root.get_child_count()):
        app = root.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                walk(app, 1)
        except GLib.Error:
            continue
    return texts


def settle(seconds=0.5):
    """Lets KWin finish what it was asked (a stacking change after an activation)."""
    time.sleep(seconds)
