"""Desktop notifications: what the backend sends reaches a notification server on the session
bus (org.freedesktop.Notifications, played here by the test), and its refusal comes back."""

import unittest

from gi.repository import Gio, GLib

import desktop
import e2e

SERVER_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


class NotificationServer:
    def __init__(self, refuse=False):
        self.refuse = refuse
        self.received = []
        self.bus = e2e.session_bus()
        node = Gio.DBusNodeInfo.new_for_xml(SERVER_XML)
        self.reg = self.bus.register_object("/org/freedesktop/Notifications", node.interfaces[0],
                                            self._call, None, None)
        e2e.own_name(self.bus, "org.freedesktop.Notifications")

    def _call(self, conn, sender, path, iface, method, params, invocation):
        if method == "Notify":
            if self.refuse:
                invocation.return_dbus_error("org.freedesktop.Notifications.Error.Refused",
                                             "notifications are switched off")
                return
            self.received.append(params.unpack())
            invocation.return_value(GLib.Variant("(u)", (len(self.received),)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "ct", "1", "1.2")))
        else:
            invocation.return_value(None)

    def close(self):
        e2e.release_name(self.bus, "org.freedesktop.Notifications")
        self.bus.unregister_object(self.reg)


class Notification(unittest.TestCase):
    def test_title_and_body_reach_the_server(self):
        server = NotificationServer()
        try:
            probe = e2e.Probe("ct_services_probe", "notify", "Click-through is on",
                              "Press ⌘⇧L to click the window again.\nsecond line")
            probe.expect("shown")
            self.assertEqual(probe.wait(), 0)
            desktop.wait_until(lambda: server.received, what="Notify")
            app, replaces, _icon, summary, body, actions, _hints, _timeout = server.received[0]
            self.assertEqual((app, replaces, actions), ("Probe", 0, []))
            self.assertEqual(summary, "Click-through is on")
            self.assertEqual(body, "Press ⌘⇧L to click the window again.\nsecond line")
        finally:
            probe.stop()
            server.close()

    def test_a_refusal_comes_back_as_an_error_text(self):
        server = NotificationServer(refuse=True)
        try:
            probe = e2e.Probe("ct_services_probe", "notify", "t", "b")
            line = probe.expect(lambda l: l.startswith("error "))
            self.assertIn("notifications are switched off", line)
            self.assertEqual(probe.wait(), 1)
        finally:
            probe.stop()
            server.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
