"""A minimal StatusNotifierWatcher/host for the tests: accepts item registrations on the session
bus and talks to a registered item and its dbusmenu like a desktop panel does."""

from gi.repository import Gio, GLib

import e2e

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>
"""


class Watcher:
    def __init__(self):
        self.bus = e2e.session_bus()
        self.items = []  # (sender, service)
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.reg = self.bus.register_object("/StatusNotifierWatcher", node.interfaces[0],
                                            self._call, self._get, None)
        e2e.own_name(self.bus, WATCHER)

    def _call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.items.append((sender, params.unpack()[0]))
        invocation.return_value(None)

    def _get(self, conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [s for _, s in self.items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def item(self, pid=None, timeout=e2e.LIMIT):
        """The item registered last by a program that is still connected (by this process, when
        pid is given), once there is one."""
        def live():
            for sender, service in reversed(self.items):
                try:
                    if self._pid_of(sender) == pid or pid is None:
                        return service
                except GLib.Error:
                    continue  # a program that has ended
            return None
        return Item(self.bus, e2e.wait_until(live, timeout, what="the tray icon's registration"))

    def _pid_of(self, sender):
        return e2e.call(self.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus", "GetConnectionUnixProcessID", (sender,), "(s)")[0]

    def close(self):
        e2e.release_name(self.bus, WATCHER)
        self.bus.unregister_object(self.reg)


class Item:
    """A registered item as the host sees it."""

    def __init__(self, bus, service):
        self.bus = bus
        self.name = service
        self.menu_path = self.prop("Menu")

    def prop(self, name):
        return e2e.get_property(self.bus, self.name, "/StatusNotifierItem", ITEM_IFACE, name)

    def activate(self):
        e2e.call(self.bus, self.name, "/StatusNotifierItem", ITEM_IFACE, "Activate", (0, 0),
                 "(ii)")

    def menu(self, method, args=None, sig=None):
        return e2e.call(self.bus, self.name, self.menu_path, MENU_IFACE, method, args, sig)

    def layout(self):
        """The whole menu as (revision, root properties, [(id, properties)])."""
        revision, (root_id, root_props, children) = self.menu("GetLayout", (0, -1, []), "(iias)")
        assert root_id == 0
        return revision, root_props, [(c[0], c[1]) for c in children]

    def id_of(self, label):
        for item_id, props in self.layout()[2]:
            if props.get("label") == label:
                return item_id
        raise AssertionError(f"no menu item labelled {label!r}")

    def click(self, item_id):
        self.menu("Event", (item_id, "clicked", GLib.Variant("s", ""), 0), "(isvu)")
