"""Desktop notifications: what the backend sends reaches a notification server on the session
bus (org.freedesktop.Notifications, played here by the test), and its refusal comes back. Texts
show exactly as given: a server that reads the body as markup gets it escaped."""

import re
import unittest

import gi

gi.require_version("Pango", "1.0")
from gi.repository import Gio, GLib, Pango  # noqa: E402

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
    def __init__(self, refuse=False, caps=("body",)):
        self.refuse = refuse
        self.caps = list(caps)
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
            invocation.return_value(GLib.Variant("(as)", (self.caps,)))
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

    def test_texts_show_as_they_are_written_never_as_markup(self):
        # Texts from the website's schedule document: markup in them must not be laid out, and
        # "&" and "<" must not break them.
        title = 'Boss & <b>Ward</b> in 5 < 10 min'
        body = ('<span foreground="red" size="xx-large">big</span> & <a href="https://x.test">'
                'link</a>\n"quoted" \'single\' 1 < 2 > 0 &amp; &#x41; <i>\ttab \x01')
        for caps, markup in ((["body", "body-markup"], True), (["body"], False)):
            server = NotificationServer(caps=caps)
            try:
                probe = e2e.Probe("ct_services_probe", "notify", title, body)
                probe.expect("shown")
                self.assertEqual(probe.wait(), 0)
                e2e.wait_until(lambda: server.received, what="Notify")
                summary, sent = server.received[0][3], server.received[0][4]
                # The summary is plain text to every server.
                self.assertEqual(summary, title)
                if markup:
                    # Laid out as markup, the body is exactly the text, without any attribute:
                    # read as it stands, and as GNOME Shell reads it, which keeps only the five
                    # named entities and escapes every other "&" (so "&#39;" would show as such).
                    gnome = re.sub(r"&(?!amp;|quot;|apos;|lt;|gt;)", "&amp;", sent)
                    for shown in (sent, gnome):
                        ok, attributes, text, _ = Pango.parse_markup(shown, -1, "\0")
                        self.assertTrue(ok, shown)
                        self.assertEqual(text, body)
                        self.assertEqual(attributes.get_attributes(), [])
                else:
                    self.assertEqual(sent, body)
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
