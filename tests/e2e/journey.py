"""What the journeys need to use the real program as a person would: start it from a bundle
folder, find its two windows on the X server, press keys and click with xdotool, read the screen,
and a window of another program ("the game") under the Tavrin window."""

import json
import os
import re
import shutil
import subprocess
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

import e2e  # noqa: E402

IDENTIFIER = "com.drevisk.corveltavrin"
TITLE = "Corvel Tavrin"
SHOTS = os.path.join(os.environ.get("CT_BINARY_DIR", e2e.WORK), "screenshots", "journeys")


def screenshot(name):
    """Saves the whole screen as screenshots/journeys/<name>.png in the build folder."""
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, name + ".png")
    e2e.pump(0.3)
    subprocess.run(["import", "-window", "root", path], check=True, timeout=30)
    return path


def pixel(x, y):
    """The colour (r, g, b) the screen shows at a point."""
    root = Gdk.get_default_root_window()
    shot = Gdk.pixbuf_get_from_window(root, x, y, 1, 1)
    data = shot.get_pixels()
    return data[0], data[1], data[2]


def key(*names):
    """Presses keys, each pressed and released in turn, on whatever has the keyboard focus."""
    e2e.x("xdotool", "key", "--delay", "60", *names)
    e2e.pump(0.25)


def click(x, y, button=1):
    e2e.x("xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button))
    e2e.pump(0.25)


def geometry(wid):
    """Position on the screen, size and map state of an X window, with its depth."""
    text = e2e.x("xwininfo", "-id", str(wid))
    field = lambda name: re.search(rf"{name}:\s+(-?\S+)", text).group(1)  # noqa: E731
    return {"x": int(field("Absolute upper-left X")), "y": int(field("Absolute upper-left Y")),
            "width": int(field("Width")), "height": int(field("Height")),
            "depth": int(field("Depth")), "mapped": field("Map State") == "IsViewable"}


class Program:
    """The program, started from its bundle folder with the journey's configuration folders."""

    def __init__(self, bundle, env):
        self.bundle = bundle
        self.env = env
        self.proc = subprocess.Popen([os.path.join(bundle, "corvel-tavrin")], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.output = []
        import threading

        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.output.append(line)

    @property
    def pid(self):
        return self.proc.pid

    def windows(self, pid=None):
        """The program's windows titled "Corvel Tavrin", mapped or not."""
        found = e2e.x("xdotool", "search", "--all", "--pid", str(pid or self.pid), "--name",
                      f"^{TITLE}$", check=False).split()
        return [int(w) for w in found]

    def window(self, which, timeout=30.0, mapped=True, pid=None):
        """The Tavrin window (its transparent visual has depth 32) or the panel (depth 24)."""
        depth = 32 if which == "tavrin" else 24

        def find():
            for wid in self.windows(pid):
                g = geometry(wid)
                if g["depth"] == depth and (g["mapped"] or not mapped):
                    return wid
            return None
        return e2e.wait_until(find, timeout, what=f"the {which} window"
                              + (" shown" if mapped else ""))

    def shown(self, which):
        return any(geometry(w)["mapped"] and geometry(w)["depth"] == (32 if which == "tavrin"
                                                                       else 24)
                   for w in self.windows())

    def wait(self, timeout=30.0):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def log(self):
        return "".join(self.output)[-4000:]


def focus(wid):
    e2e.x("xdotool", "windowactivate", "--sync", str(wid), check=False)
    e2e.wait_until(lambda: e2e.x("xdotool", "getactivewindow", check=False).strip() == str(wid),
                   10, what=f"window {wid} focused")
    e2e.pump(0.3)


def panel_tab(panel, count, *then):
    """In the panel: moves the keyboard focus to its count-th control, in page order, and presses
    the given keys. A click on the page's left margin (never a control) first puts the start of
    the tab order at the top of the page, as it is after a fresh render."""
    focus(panel)
    g = geometry(panel)
    click(g["x"] + 4, g["y"] + g["height"] // 2)
    key(*(["Tab"] * count))
    if then:
        key(*then)


def settings_file(env):
    return os.path.join(env["XDG_CONFIG_HOME"], IDENTIFIER, "settings.json")


def read_settings(env):
    try:
        with open(settings_file(env), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def fresh_env(root):
    """Empty home, configuration, data and cache folders for a person who has never run it."""
    env = dict(os.environ)
    shutil.rmtree(root, ignore_errors=True)
    for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache")):
        env[var] = os.path.join(root, sub)
        os.makedirs(env[var])
    return env


class Game:
    """Another program's window under the Tavrin window, in one flat colour, that counts the mouse
    presses reaching it. It leaves a margin of the screen free: a window that covers the screen
    exactly is full screen to the window manager, and a full-screen window that has the focus
    covers even windows kept on top (the panel says so: on top of a game in a window)."""

    COLOUR = (200, 30, 30)
    X, Y = 20, 20

    def __init__(self):
        self.presses = []
        self.window = Gtk.Window(title="The game")
        self.window.set_decorated(False)
        self.window.move(self.X, self.Y)
        screen = Gdk.Screen.get_default()
        root = screen.get_root_window()
        self.window.set_default_size(root.get_width() - 2 * self.X, root.get_height() - 2 * self.Y)
        css = Gtk.CssProvider()
        css.load_from_data(("#game { background: rgb(%d, %d, %d); }" % self.COLOUR).encode())
        Gtk.StyleContext.add_provider_for_screen(screen, css,
                                                 Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
        self.window.set_name("game")
        self.window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
        self.window.connect("button-press-event", self._press)
        self.window.show_all()
        self.wid = int(e2e.wait_until(lambda: e2e.x("xdotool", "search", "--onlyvisible",
                                                    "--name", "^The game$", check=False).split(),
                                      what="the game's window")[0])
        e2e.x("xdotool", "windowmove", "--sync", str(self.wid), str(self.X), str(self.Y),
              check=False)
        e2e.pump(0.5)

    def _press(self, _window, event):
        self.presses.append((int(event.x_root), int(event.y_root)))
        return True

    def close(self):
        self.window.destroy()
        e2e.pump(0.2)


class NotificationWatch:
    """The desktop's own notification server (notification-daemon) shows the notifications on the
    screen, and this watch sees each Notify call on the session bus as a bus monitor does."""

    def __init__(self):
        self.received = []  # (time, title, body)
        self.daemon = subprocess.Popen(["/usr/lib/notification-daemon/notification-daemon",
                                        "--replace"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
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
        e2e.wait_until(lambda: e2e.call(e2e.session_bus(), "org.freedesktop.DBus",
                                        "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "NameHasOwner", ("org.freedesktop.Notifications",),
                                        "(s)")[0], what="the notification server")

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
        self.daemon.terminate()
        self.daemon.wait()
