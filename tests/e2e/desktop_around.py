"""Around the program: Game (another program's window under the program's),
NotificationWatch."""

import os
import time

from desktop_input import move
from desktop_waiting import _glib, pump
from desktop_windows import window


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
