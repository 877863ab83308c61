"""The private desktop (desktop.sh) as the end-to-end tests, the fault figures and the benchmark
use it:

  waiting     pump, wait_until: wait for what a program does; LIMIT, the outer limit of a wait,
              only catches a program that truly hangs
  processes   stop (terminate, wait, kill; with tree, what the process started too),
              process_tree, snapshot and still_there (processes told from later ones of their
              pid), defunct
  a person    person (fresh home and XDG folders), settings_file, read_settings, write_settings
  the program Program: started from its bundle folder with a person's folders
  windows     found by the role the program gives each of its windows (its label: "tavrin",
              "panel"): windows, window, shown, geometry, identity, states,
              takes_clicks, active_window
  input       focus, key, click, move, resize, minimize, close (as a title bar's close button)
  the screen  screenshot, pixel (the live screen), Image (a saved screenshot), drawn
  pages       Page: the controls of a window's page, reached by name through the accessibility
              tree (desktop.sh --a11y) and the keyboard
  around it   Game (another program's window under the program's), NotificationWatch

As a script it makes one press on a page, or saves the screen as a PNG file (what the run
command shows of a private desktop, with no image tools installed):

    desktop.py press ROLE ELEMENT_ID [KEY...]
    desktop.py save-screen FILE
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

WORK = os.environ.get("CT_DESKTOP_WORK", "/tmp")
SHOTS = os.path.join(os.environ.get("CT_BINARY_DIR", WORK), "screenshots")
IDENTIFIER = "com.drevisk.corveltavrin"
# The outer limit of every wait for what a program does: far above what a loaded machine takes,
# so that a failure says the program did not do it, not that it was slow.
LIMIT = 120.0

# -------------------------------------------------------------------------------------------------
# Waiting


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


# -------------------------------------------------------------------------------------------------
# Processes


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


# -------------------------------------------------------------------------------------------------
# A person: folders and settings


def person(root):
    """Empty home, configuration, data and cache folders under root, for someone who has never
    run the program; returns the environment that uses them."""
    env = dict(os.environ)
    shutil.rmtree(root, ignore_errors=True)
    for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache")):
        env[var] = os.path.join(root, sub)
        os.makedirs(env[var])
    return env


def settings_file(env):
    return os.path.join(env["XDG_CONFIG_HOME"], IDENTIFIER, "settings.json")


def read_settings(env):
    """The program's settings file, or None while it is missing or unreadable."""
    try:
        with open(settings_file(env), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def write_settings(env, settings):
    os.makedirs(os.path.dirname(settings_file(env)), exist_ok=True)
    with open(settings_file(env), "w", encoding="utf-8") as f:
        json.dump(settings, f)


# -------------------------------------------------------------------------------------------------
# The program


class Program:
    """The program started from its executable (in its bundle folder) with a person's folders;
    what it prints is kept for failure messages."""

    def __init__(self, executable, env, *args):
        self.executable = executable
        self.env = env
        self.proc = subprocess.Popen([executable, *args], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.output = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        with self.proc.stdout:
            for line in self.proc.stdout:
                self.output.append(line)

    @property
    def pid(self):
        return self.proc.pid

    def window(self, role, timeout=LIMIT, mapped=True):
        """Its window of this role ("tavrin", "panel"), once it is shown (or, with mapped False,
        once it exists)."""
        return window(role, self.pid, timeout, mapped)

    def shown(self, role):
        return shown(role, self.pid)

    def page(self, role):
        return Page(role, self.pid)

    def panel(self):
        """The settings panel's page; its controls are named as the page names them
        (frontend/src/ui.js, controlId)."""
        return Page("panel", self.pid, ids="control-{}")

    def wait(self, timeout=LIMIT):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        return stop(self.proc)

    def log(self):
        return "".join(self.output)[-4000:]


# -------------------------------------------------------------------------------------------------
# Windows on the X server

_xdisplay = None


def _x():
    global _xdisplay
    if _xdisplay is None:
        from Xlib import display

        _xdisplay = display.Display()
    return _xdisplay


def _atom(name):
    return _x().intern_atom(name)


def _property(win, name, kind):
    from Xlib import X

    prop = win.get_full_property(_atom(name), X.AnyPropertyType if kind is None else kind)
    return prop.value if prop is not None else None


def _client(win):
    """Role and process of a window that a program made: (role or None, pid or None)."""
    from Xlib import Xatom

    role = _property(win, "WM_WINDOW_ROLE", Xatom.STRING)
    pid = _property(win, "_NET_WM_PID", Xatom.CARDINAL)
    role = role.decode() if isinstance(role, bytes) else role
    return role, (int(pid[0]) if pid is not None and len(pid) else None)


def _all_clients():
    """Every top-level window of a program on the screen, with its role and process: the
    children of the root window and, under a window manager, the clients in its frames."""
    from Xlib import error

    found = []

    def walk(win, depth):
        try:
            role, pid = _client(win)
            if role is not None or pid is not None:
                found.append((win, role, pid))
                return
            if depth < 3:
                for child in win.query_tree().children:
                    walk(child, depth + 1)
        except error.XError:
            pass  # gone while we looked

    for child in _x().screen().root.query_tree().children:
        walk(child, 0)
    return found


def geometry(wid):
    """Where a window is on the screen, its size, depth and whether it is shown (viewable)."""
    from Xlib import X

    d = _x()
    win = d.create_resource_object("window", int(wid))
    g = win.get_geometry()
    at = d.screen().root.translate_coords(win, 0, 0)
    return {"x": at.x, "y": at.y, "width": g.width, "height": g.height, "depth": g.depth,
            "mapped": win.get_attributes().map_state == X.IsViewable}


def windows(role=None, pid=None, mapped=True):
    """The ids of the top-level windows with this role (any when None) of this process (any when
    None); with mapped True only those shown, with False only those not shown, with None all."""
    from Xlib import error

    out = []
    for win, win_role, win_pid in _all_clients():
        if role is not None and win_role != role:
            continue
        if pid is not None and win_pid != pid:
            continue
        try:
            if mapped is not None and geometry(win.id)["mapped"] != mapped:
                continue
        except error.XError:
            continue
        out.append(win.id)
    return out


def window(role, pid=None, timeout=LIMIT, mapped=True):
    """Waits for the window of this role (of this process) and returns its id."""
    what = f"the {role} window" + (" shown" if mapped else "")
    return wait_until(lambda: next(iter(windows(role, pid, mapped or None)), None), timeout,
                      what=what)


def shown(role, pid=None):
    return bool(windows(role, pid, True))


def role_of(wid):
    return _client(_x().create_resource_object("window", int(wid)))[0]


def identity(wid):
    """How the desktop groups and pictures a window: its WM_CLASS (instance, class) and the
    sizes (width, height) of the images in its _NET_WM_ICON."""
    from Xlib import Xatom

    win = _x().create_resource_object("window", int(wid))
    values = list(_property(win, "_NET_WM_ICON", Xatom.CARDINAL) or [])
    sizes = []
    while len(values) >= 2:
        width, height = values[0], values[1]
        sizes.append((width, height))
        values = values[2 + width * height:]
    return win.get_wm_class(), sizes


def states(wid):
    """The window's _NET_WM_STATE, as atom names."""
    from Xlib import Xatom

    value = _property(_x().create_resource_object("window", int(wid)), "_NET_WM_STATE",
                      Xatom.ATOM)
    return [_x().get_atom_name(a) for a in (value if value is not None else [])]


def takes_clicks(wid):
    """Whether a click on the window reaches it, as its input shape says, and that of the window
    manager's frame around it: True when both take the pointer, False when neither does (the
    window lets clicks through), None in between."""
    from Xlib.ext import shape

    d = _x()
    win = d.create_resource_object("window", int(wid))
    parent = win.query_tree().parent
    shapes = [win] + ([parent] if parent.id != d.screen().root.id else [])
    taken = {bool(w.shape_get_rectangles(shape.SK.Input).rectangles) for w in shapes}
    return taken.pop() if len(taken) == 1 else None


def active_window():
    """The window that the window manager says has the focus, or None."""
    from Xlib import Xatom

    value = _property(_x().screen().root, "_NET_ACTIVE_WINDOW", Xatom.WINDOW)
    return int(value[0]) if value is not None and len(value) and value[0] else None


# -------------------------------------------------------------------------------------------------
# Input, as a person gives it: through the X server (XTEST) and the window manager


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


# -------------------------------------------------------------------------------------------------
# The screen


def screenshot(name, crop=None, after=()):
    """Saves the whole screen (or the crop (x, y, width, height) of it) as
    screenshots/<name>.png in the build folder, once the windows `after` have drawn; name may hold
    a subfolder."""
    path = os.path.join(SHOTS, name + ".png")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    drawn(*after)
    pump(0.3)
    args = ["import", "-window", "root"]
    if crop is not None:
        args += ["-crop", "{2}x{3}+{0}+{1}".format(*crop), "+repage"]
    x(*args, path)
    return path


def save_screen(path):
    """Writes the whole screen as an 8-bit RGB PNG file, through the X server alone."""
    import struct
    import zlib

    from Xlib import X

    root = _x().screen().root
    g = root.get_geometry()
    data = root.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data
    rows = bytearray()
    for y in range(g.height):
        line = data[y * g.width * 4:(y + 1) * g.width * 4]  # 32 bits a pixel, least byte first
        rgb = bytearray(g.width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        rows += b"\0" + rgb

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", g.width, g.height,
                                                                        8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def pixel(at_x, at_y):
    """The colour (r, g, b) the screen shows at a point now."""
    from Xlib import X

    image = _x().screen().root.get_image(at_x, at_y, 1, 1, X.ZPixmap, 0xFFFFFFFF)
    b, g, r = image.data[0], image.data[1], image.data[2]  # 32 bits a pixel, least byte first
    return r, g, b


class Image:
    """An RGB screenshot read through ImageMagick."""

    def __init__(self, path):
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True,
                              text=True, check=True).stdout.split()
        self.width, self.height = int(size[0]), int(size[1])
        self.data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                                   check=True).stdout

    def pixel(self, at_x, at_y):
        i = (at_y * self.width + at_x) * 3
        return tuple(self.data[i:i + 3])

    def pixels(self, rect, inset=0):
        """Every pixel inside a rectangle {x, y, width, height}, less an inset on each side."""
        x0, y0 = int(rect["x"]) + inset, int(rect["y"]) + inset
        x1, y1 = int(rect["x"] + rect["width"]) - inset, int(rect["y"] + rect["height"]) - inset
        for y in range(max(y0, 0), min(y1, self.height)):
            row = y * self.width * 3
            for at_x in range(max(x0, 0), min(x1, self.width)):
                i = row + at_x * 3
                yield tuple(self.data[i:i + 3])


def drawn(*wids, timeout=LIMIT):
    """Waits until each window shows more than a plain background (its page has drawn) and
    holds still (two looks in a row see the same picture)."""
    def look(wid):
        shot = subprocess.run(["import", "-window", str(wid), "png:-"], capture_output=True)
        if shot.returncode != 0:
            return None
        out = subprocess.run(["convert", "png:-", "-format", "%[fx:standard_deviation] %#",
                              "info:"], input=shot.stdout, capture_output=True, text=False)
        if out.returncode != 0:
            return None
        spread, signature = out.stdout.decode().split()
        return signature if float(spread) > 0.05 else None

    for wid in wids:
        seen = [None]

        def still():
            now, before = look(wid), seen[0]
            seen[0] = now
            return now is not None and now == before
        wait_until(still, timeout, what=f"window {wid} drawn")


# -------------------------------------------------------------------------------------------------
# Pages: controls by name, through the accessibility tree


def _atspi():
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    # A loaded machine answers late; the limit only catches a page that hangs.
    Atspi.set_timeout(int(LIMIT * 1000), int(LIMIT * 1000))
    return Atspi


class Page:
    """The web page in one of a program's windows, as the accessibility tree shows it (the
    desktop runs the accessibility bus: desktop.sh --a11y). WebKitGTK shows each element with
    its id, so a control is named by its element id (the panel's are "control-<name>": ids
    formats the name into the id).

    A control is reached as a person reaches it with the keyboard: the window is activated,
    then Tab is pressed until the accessibility tree says that the control has the focus; the
    page's own focus order decides the way, and no count of Tabs is written anywhere."""

    def __init__(self, role, pid=None, ids="{}"):
        self.role = role
        self.pid = pid
        self.ids = ids
        self.atspi = _atspi()
        self.GLib = _glib()

    def _app(self):
        if self.pid is None:
            wid = window(self.role)
            self.pid = _client(_x().create_resource_object("window", wid))[1]
        desktop = self.atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            try:
                app = desktop.get_child_at_index(i)
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except self.GLib.Error:
                continue  # an application that has just ended
        return None

    def _documents(self):
        """The program's web documents (the page of each of its web views)."""
        Role = self.atspi.Role
        found = []

        def walk(acc, depth):
            if acc.get_role() == Role.DOCUMENT_WEB:
                found.append(acc)
                return
            if depth < 8:
                for i in range(acc.get_child_count()):
                    child = acc.get_child_at_index(i)
                    if child is not None:
                        walk(child, depth + 1)
        app = self._app()
        if app is not None:
            try:
                walk(app, 0)
            except self.GLib.Error:
                return []
        return found

    def _matches(self, states=(), attributes=None, roles=(), documents=None):
        A = self.atspi
        rule = A.MatchRule.new(A.StateSet.new(list(states)), A.CollectionMatchType.ALL,
                               attributes or {}, A.CollectionMatchType.ALL, list(roles),
                               A.CollectionMatchType.ANY, [], A.CollectionMatchType.ALL, False)
        out = []
        for doc in self._documents() if documents is None else documents:
            try:
                out += A.Collection.get_matches(doc, rule, A.CollectionSortOrder.CANONICAL, 0,
                                                True)
            except self.GLib.Error:
                pass  # a page that is being replaced
        return out

    def _element(self, name):
        found = self._matches(attributes={"id": self.ids.format(name)})
        return found[0] if found else None

    def _document_of(self, name):
        """The document that holds the control."""
        for doc in self._documents():
            if self._matches(attributes={"id": self.ids.format(name)}, documents=[doc]):
                return doc
        raise AssertionError(f"the {self.role} page has no control {name}")

    def _has(self, acc, *states):
        try:
            acc.clear_cache()
            state_set = acc.get_state_set()
            return all(state_set.contains(s) for s in states)
        except self.GLib.Error:
            return False

    def control(self, name, timeout=LIMIT):
        """Waits until the page shows the control, enabled, and returns its accessible."""
        wait_until(lambda: self.enabled(name), timeout,
                   what=f"the {self.role} page's control {name}")
        return self._element(name)

    def exists(self, name):
        return self._element(name) is not None

    def enabled(self, name):
        """Whether the page shows the control and it takes input now."""
        S = self.atspi.StateType
        element = self._element(name)
        return element is not None and self._has(element, S.VISIBLE, S.ENABLED)

    def _focused(self, doc):
        """The element of the document that has the keyboard focus, or None."""
        Role = self.atspi.Role
        for acc in self._matches(states=[self.atspi.StateType.FOCUSED], documents=[doc]):
            try:
                if acc.get_role() != Role.DOCUMENT_WEB:
                    return acc
            except self.GLib.Error:
                pass
        return None

    def _describe(self, acc):
        if acc is None:
            return "nothing"
        try:
            return (acc.get_attributes() or {}).get("id") or f"{acc.get_role_name()} " \
                f"{acc.get_name()!r}"
        except self.GLib.Error:
            return "a gone element"

    def focus(self, name):
        """Moves the keyboard focus to the control with Tab, in the page's own order."""
        self.control(name)
        doc = self._document_of(name)
        wid = window(self.role, self.pid)
        focus(wid)
        wanted = self.ids.format(name)
        focusable = len(self._matches(states=[self.atspi.StateType.FOCUSABLE], documents=[doc]))
        passed = []
        for _ in range(2 * focusable + 4):
            now = self._focused(doc)
            if now is not None and self._describe(now) == wanted:
                return
            passed.append(self._describe(now))
            x("xdotool", "key", "Tab")
            wait_until(lambda: self._focused(doc) != now,
                       what=f"the focus to leave {passed[-1]}")
        raise AssertionError(f"Tab never reached {wanted} in the {self.role} page; it went "
                             f"through {passed}")

    def press(self, name, *keys):
        """Moves the focus to the control, then presses the keys on it."""
        self.focus(name)
        if keys:
            key(*keys)

    def shows(self, text):
        """Whether the page shows a paragraph or heading that holds the text."""
        A = self.atspi
        for acc in self._matches(roles=[A.Role.PARAGRAPH, A.Role.HEADING, A.Role.STATIC,
                                        A.Role.SECTION]):
            try:
                if text in A.Text.get_text(acc, 0, -1) and self._has(acc, A.StateType.VISIBLE):
                    return True
            except self.GLib.Error:
                pass
        return False


# -------------------------------------------------------------------------------------------------
# Around the program


class Game:
    """Another program's window under the program's windows, in one flat colour, that counts the
    mouse presses reaching it (its role is "game"). By default it leaves a margin of the screen
    free: a window that covers the screen exactly is full screen to the window manager, and a
    full-screen window that has the focus covers even windows kept on top."""

    X, Y = 20, 20

    def __init__(self, colour=(200, 30, 30), at=None, size=None):
        import gi

        gi.require_version("Gdk", "3.0")
        gi.require_version("Gtk", "3.0")
        from gi.repository import Gdk, Gtk

        self.colour = colour
        self.presses = []
        self.at = at or (self.X, self.Y)
        self.window = Gtk.Window(title="The game")
        self.window.set_role("game")
        self.window.set_decorated(False)
        self.window.move(*self.at)
        screen = Gdk.Screen.get_default()
        root = screen.get_root_window()
        self.window.set_default_size(*(size or (root.get_width() - 2 * self.at[0],
                                                root.get_height() - 2 * self.at[1])))
        name = "game-%d-%d-%d" % colour
        css = Gtk.CssProvider()
        css.load_from_data(("#%s { background: rgb(%d, %d, %d); }" % (name, *colour)).encode())
        Gtk.StyleContext.add_provider_for_screen(screen, css,
                                                 Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
        self.window.set_name(name)
        self.window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
        self.window.connect("button-press-event", self._press)
        self.window.show_all()
        self.wid = window("game", os.getpid())
        move(self.wid, *self.at)
        pump(0.5)

    def _press(self, _window, event):
        self.presses.append((int(event.x_root), int(event.y_root)))
        return True

    def close(self):
        self.window.destroy()
        pump(0.2)


class NotificationWatch:
    """Sees each Notify call to the desktop's notification server (desktop.sh --notifications)
    on the session bus, as a bus monitor does; the server shows them on the screen."""

    def __init__(self):
        from gi.repository import Gio

        GLib = _glib()
        self.received = []  # (time, title, body)
        address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.bus.add_filter(self._filter)
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                           GLib.Variant("(asu)", (["type='method_call',"
                                                   "interface='org.freedesktop.Notifications',"
                                                   "member='Notify'"], 0)),
                           None, Gio.DBusCallFlags.NONE, -1, None)

    def _filter(self, _conn, message, incoming):
        # Runs on GDBus's own thread; a monitored call is only seen, never answered.
        if incoming and message.get_member() == "Notify":
            body = message.get_body().unpack()
            self.received.append((time.time(), body[3], body[4]))
            return None
        return message

    def notes(self, text):
        """The notifications so far whose title or body holds the text."""
        return [n for n in self.received if text in n[1] or text in n[2]]

    def close(self):
        self.bus.close_sync(None)


def main(argv):
    if len(argv) >= 3 and argv[0] == "press":
        Page(argv[1]).press(argv[2], *argv[3:])
        return 0
    if len(argv) == 2 and argv[0] == "save-screen":
        save_screen(argv[1])
        return 0
    print(__doc__.rsplit("\n\n", 1)[-1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
