"""The tray icon as a StatusNotifierItem: registration with the watcher, left click (Activate),
tooltip and icon, and the dbusmenu menu driven over the session bus like a desktop panel does."""

import unittest

from gi.repository import GLib

import desktop
import e2e
import sni_host


class TrayWithoutWatcher(unittest.TestCase):
    def test_building_fails_with_a_text(self):
        probe = e2e.Probe("ct_services_probe", "tray")
        try:
            line = probe.expect(lambda l: l.startswith("error "))
            self.assertEqual(line, "error no StatusNotifierWatcher on the session bus")
            self.assertEqual(probe.wait(), 1)
        finally:
            probe.stop()


class Tray(unittest.TestCase):
    def setUp(self):
        self.watcher = sni_host.Watcher()
        self.addCleanup(self.watcher.close)
        self.probe = e2e.Probe("ct_services_probe", "tray")
        self.addCleanup(self.probe.stop)
        self.probe.expect("ready")
        desktop.wait_until(lambda: self.watcher.items, what="registration")
        self.item = sni_host.Item(self.watcher.bus, self.watcher.items[0][1])

    def test_registration_properties_icon_and_tooltip(self):
        self.assertTrue(self.item.name.startswith("org.kde.StatusNotifierItem-"))
        self.assertEqual(self.item.prop("Id"), "main")
        self.assertEqual(self.item.prop("Status"), "Active")
        self.assertFalse(self.item.prop("ItemIsMenu"))
        self.assertEqual(self.item.prop("ToolTip")[2], "Probe Tray")
        # RGBA (255,0,0,128) (0,0,255,255) as ARGB32 in network byte order.
        self.assertEqual(self.item.prop("IconPixmap"),
                         [(2, 1, [128, 255, 0, 0, 255, 0, 0, 255])])

    def test_clicks_on_the_icon_reach_their_handlers(self):
        # The host reports a whole click: the program sees the press and the release.
        self.item.activate()
        self.probe.expect("click left up")
        e2e.call(self.item.bus, self.item.name, "/StatusNotifierItem", sni_host.ITEM_IFACE,
                 "SecondaryActivate", (0, 0), "(ii)")
        self.probe.expect("click middle up")
        self.assertEqual(self.probe.seen[1:], ["click left down", "click left up",
                                               "click middle down", "click middle up"])

    def test_menu_layout(self):
        _, root, items = self.item.layout()
        self.assertEqual(root.get("children-display"), "submenu")
        summary = [(p.get("type", "standard"), p.get("label"), p.get("toggle-type"),
                    p.get("toggle-state")) for _, p in items]
        self.assertEqual(summary, [
            ("standard", "Show__window", None, None),  # a literal "_" is doubled for dbusmenu
            ("separator", None, None, None),
            ("standard", "On top", "checkmark", 1),
            ("standard", "Click-through", "checkmark", 0),
            ("standard", "Disabled", None, None),
            ("separator", None, None, None),
            ("standard", "Quit", None, None),
        ])
        self.assertEqual([p.get("enabled", True) for _, p in items],
                         [True, True, True, True, False, True, True])
        self.assertFalse(self.item.menu("AboutToShow", (0,), "(i)")[0])
        self.assertEqual(self.item.menu("GetProperty", (self.item.id_of("Quit"), "label"),
                                        "(is)")[0], "Quit")

    def test_menu_events_reach_the_handler_and_changes_reach_the_host(self):
        updates = []
        self.watcher.bus.signal_subscribe(
            self.item.name, sni_host.MENU_IFACE, "ItemsPropertiesUpdated", self.item.menu_path,
            None, 0, lambda *a: updates.append(a[5].unpack()[0]))
        top = self.item.id_of("On top")
        self.item.click(top)
        self.probe.expect("menu top")
        desktop.wait_until(lambda: updates, what="ItemsPropertiesUpdated")
        self.assertEqual(updates[0], [(top, {"toggle-state": 0})])
        props = dict(self.item.layout()[2])
        self.assertEqual(props[top]["toggle-state"], 0)

        show = self.item.id_of("Show__window")
        self.item.menu("EventGroup", ([(show, "clicked", GLib.Variant("s", ""), 0)],),
                       "(a(isvu))")
        self.probe.expect("menu show")
        self.probe.expect("relabelled")  # from a worker thread, done on the main thread
        self.assertEqual(dict(self.item.layout()[2])[show]["label"], "Shown 1")

        # Hovering and opening are events too, but only "clicked" is a menu action, and a
        # disabled item does nothing.
        self.item.menu("Event", (top, "hovered", GLib.Variant("s", ""), 0), "(isvu)")
        self.item.click(self.item.id_of("Disabled"))
        self.item.click(self.item.id_of("Quit"))
        self.probe.expect("menu quit")
        self.assertEqual(self.probe.wait(), 0)
        self.assertEqual(self.probe.seen[1:], ["menu top", "menu show", "relabelled",
                                               "menu quit"])

    def test_unknown_menu_ids_are_errors_to_the_host(self):
        with self.assertRaises(GLib.Error):
            self.item.click(99)
        with self.assertRaises(GLib.Error):
            self.item.menu("GetLayout", (42, -1, []), "(iias)")
        self.assertEqual(self.item.menu("EventGroup",
                                        ([(77, "clicked", GLib.Variant("s", ""), 0)],),
                                        "(a(isvu))")[0], [77])
        self.assertEqual(self.item.menu("AboutToShowGroup", ([0, 55],), "(ai)"), ([], [55]))
        self.probe.quiet_for(0.3, lambda l: l.startswith("menu"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
