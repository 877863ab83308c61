"""The real program's reminders, tray and global shortcuts on the desktop backend.

The panel page fetches a schedule from the local HTTPS test website that holds one event a few
seconds ahead; the note it hands the shell appears once, at its time, as a notification on the
session bus (the notification server is played here). Super+Shift+M hides and shows the Tavrin
window, Super+Shift+L lets a click pass through it to the window below and says so. The tray
registers with a StatusNotifierWatcher (played here); its Activate toggles the window and its
menu items act.

Runs inside private_site.sh (the website) and xsession.sh --wm (X server, window manager, session
bus). The steps build on each other and run in order."""

import json
import os
import subprocess
import time
import unittest

import e2e
import sni_host
from test_notification import NotificationServer

PROGRAM = os.environ["CT_PROGRAM"]
ORIGIN = os.environ["CT_SITE_ORIGIN"]
TITLE = "Corvel Tavrin"
TAVRIN_WIDTH = 380
NOTE_AHEAD_MS = 25_000
CLICK = ("document.addEventListener('mousedown', "
         "e => window.__ctBridge.invoke('report', {click: e.button}));")


def publish_schedule(at_ms):
    """A schedule with one maintenance at `at_ms` on the server of English, and an empty digest."""
    plan = {
        "v": 1,
        "servers": {"kr": {
            "tz": 540, "reset": {"hour": 5},
            "once": [{"id": "e2e", "t": "maint", "at": at_ms, "what": "Server maintenance"}],
            "href": {"en": ORIGIN + "/en/"},
        }},
        "copy": {"en": {
            "srv.kr": "KR", "zone.kr": "KST", "u.m": "{n} min", "u.h": "{n} h", "u.d": "{n} d",
            "maint.title": "Maintenance", "maint.now": "{what} starts now ({time} {zone})",
            "maint.soon": "{what} in {lead}", "maint.until": " until {end}",
        }},
    }
    root = os.path.join(os.environ["CT_SITE_ROOT"], "alerts")
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "plan.json"), "w") as f:
        json.dump(plan, f)
    with open(os.path.join(root, "digest.en.json"), "w") as f:
        json.dump({"lang": "en", "items": []}, f)


def visible_windows():
    return e2e.visible_windows(TITLE)


def tavrin_visible():
    return any(g["WIDTH"] == TAVRIN_WIDTH for g in visible_windows().values())


def tavrin_geometry(timeout=30.0):
    return e2e.wait_until(
        lambda: next((g for g in visible_windows().values() if g["WIDTH"] == TAVRIN_WIDTH), None),
        timeout, what="the Tavrin window")


class Desktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.opened = staticmethod(e2e.record_browser())
        cls.notes = NotificationServer()
        cls.watcher = sni_host.Watcher()
        cls.probe = None
        # The language is chosen, the Tavrin window opens at start; only maintenance notes,
        # at the event's instant, no quiet hours.
        types = ["boss", "abyss", "ward", "swap", "daily", "weekly", "maint", "update",
                 "deadline", "ending", "mission", "digest"]
        prefs = {"v": 1, "r": "kr", "l": "en", "t": {t: (0 if t == "maint" else -1) for t in types},
                 "m": False, "s": True, "q": None, "z": 0, "h": 20}
        cls.config = os.path.join(os.environ["XDG_CONFIG_HOME"], "com.drevisk.corveltavrin")
        os.makedirs(cls.config, exist_ok=True)
        with open(os.path.join(cls.config, "settings.json"), "w") as f:
            json.dump({"locale": "en", "alertPrefs": prefs}, f)
        cls.note_at = int(time.time() * 1000) + NOTE_AHEAD_MS
        publish_schedule(cls.note_at)
        cls.program = subprocess.Popen([PROGRAM], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, text=True)

    @classmethod
    def tearDownClass(cls):
        if cls.probe:
            cls.probe.stop()
        if cls.program.poll() is None:
            cls.program.terminate()
            cls.program.wait(timeout=10)
        cls.watcher.close()
        cls.notes.close()

    def shown(self, title=None):
        """(summary, body) of every notification so far, or of those with this summary."""
        e2e.pump()
        return [(n[3], n[4]) for n in self.notes.received if title is None or n[3] == title]

    def item(self):
        e2e.wait_until(lambda: self.watcher.items, 30, what="the tray's registration")
        return sni_host.Item(self.watcher.bus, self.watcher.items[0][1])

    def test_1_the_tray_registers_with_its_ten_entries(self):
        item = self.item()
        self.assertEqual(item.prop("Id"), "main")
        self.assertEqual(item.prop("ToolTip")[2], TITLE)
        self.assertTrue(item.prop("IconPixmap"))
        entries = [(p.get("type", "standard"), p.get("label"), p.get("toggle-state"))
                   for _, p in item.layout()[2]]
        self.assertEqual(entries, [
            ("standard", "Show / hide window", None),
            ("separator", None, None),
            ("standard", "Always on top", 1),
            ("standard", "Click-through", 0),
            ("separator", None, None),
            ("standard", "Settings…", None),
            ("standard", "Open website", None),
            ("standard", "Check for updates", None),
            ("separator", None, None),
            ("standard", "Quit", None),
        ])

    def test_2_the_panels_note_appears_once_at_its_time(self):
        wait = (self.note_at - time.time() * 1000) / 1000 + 15
        e2e.wait_until(lambda: self.shown("KR · Maintenance"), max(wait, 15),
                       what="the maintenance note")
        arrived = time.time() * 1000
        # Shown at its time by the notifier's one-second ticks, not before.
        self.assertGreaterEqual(arrived, self.note_at)
        self.assertLess(arrived, self.note_at + 5000)
        self.assertRegex(self.shown("KR · Maintenance")[0][1],
                         r"^Server maintenance starts now \(\d\d:\d\d KST\)$")
        time.sleep(3)
        self.assertEqual(len(self.shown("KR · Maintenance")), 1)

    def test_3_super_shift_m_hides_and_shows_the_tavrin_window(self):
        tavrin_geometry()
        e2e.x("xdotool", "key", "super+shift+m")
        e2e.wait_until(lambda: not tavrin_visible(), what="the window hidden")
        e2e.x("xdotool", "key", "super+shift+m")
        e2e.wait_until(tavrin_visible, what="the window shown")

    def test_4_super_shift_l_lets_clicks_through_to_the_window_below(self):
        geo = tavrin_geometry()
        Desktop.probe = e2e.WindowProbe()
        # A page of the probe's own that reports its clicks.
        self.probe.create("lower", url="index.html", local=True, width=300, height=200)
        self.probe.expect_event("load", label="lower", kind="finished")
        self.probe.order("move", label="lower", x=geo["X"], y=geo["Y"])
        self.probe.order("eval", label="lower", script=CLICK)
        x, y = geo["X"] + 150, geo["Y"] + 100

        def click_reaches_lower(timeout):
            e2e.x("xdotool", "mousemove", str(x), str(y), "click", "1")
            try:
                self.probe.expect_event("report", timeout)
                return True
            except AssertionError:
                return False

        # The Tavrin window stays on top and takes the click.
        self.assertFalse(click_reaches_lower(1.5))
        before = len(self.shown())
        e2e.x("xdotool", "key", "super+shift+l")
        e2e.wait_until(lambda: len(self.shown()) > before, what="the click-through notification")
        self.assertEqual(self.shown()[-1],
                         ("Click-through is on", "Press ⌘⇧L to click the window again."))
        time.sleep(0.5)
        self.assertTrue(click_reaches_lower(10))
        self.assertTrue(tavrin_visible())
        e2e.x("xdotool", "key", "super+shift+l")
        time.sleep(0.5)
        self.assertFalse(click_reaches_lower(1.5))
        self.assertEqual(len(self.shown()), before + 1)  # no notification when it goes off

    def test_5_the_trays_activate_toggles_the_window(self):
        item = self.item()
        item.activate()
        e2e.wait_until(lambda: not tavrin_visible(), what="the window hidden")
        item.activate()
        e2e.wait_until(tavrin_visible, what="the window shown")

    def test_6_always_on_top_is_switched_and_saved(self):
        item = self.item()
        settings = os.path.join(self.config, "settings.json")

        def saved_top():
            with open(settings) as f:
                return json.load(f).get("alwaysOnTop")

        wid = next(w for w, g in visible_windows().items() if g["WIDTH"] == TAVRIN_WIDTH)
        above = lambda: "_NET_WM_STATE_ABOVE" in e2e.x("xprop", "-id", wid, "_NET_WM_STATE")
        self.assertTrue(above())
        for on in (False, True):
            item.click(item.id_of("Always on top"))
            e2e.wait_until(lambda: saved_top() == on, what=f"alwaysOnTop {on} saved")
            e2e.wait_until(lambda: above() == on, what=f"the window's state {on}")
            top = next(p for _, p in item.layout()[2] if p.get("label") == "Always on top")
            self.assertEqual(top.get("toggle-state"), 1 if on else 0)

    def test_7_click_through_settings_website_and_update_items(self):
        item = self.item()
        before = len(self.shown())
        item.click(item.id_of("Click-through"))
        e2e.wait_until(lambda: len(self.shown()) > before, what="the click-through notification")
        click = next(p for _, p in item.layout()[2] if p.get("label") == "Click-through")
        self.assertEqual(click.get("toggle-state"), 1)
        item.click(item.id_of("Click-through"))
        e2e.wait_until(lambda: next(p for _, p in item.layout()[2]
                                    if p.get("label") == "Click-through").get("toggle-state") == 0,
                       what="click-through off")

        self.assertFalse([g for g in visible_windows().values() if g["WIDTH"] == 440])
        item.click(item.id_of("Settings…"))
        e2e.wait_until(lambda: [g for g in visible_windows().values() if g["WIDTH"] == 440],
                       what="the panel")

        item.click(item.id_of("Open website"))
        e2e.wait_until(lambda: ORIGIN + "/en/" in self.opened(), what="the website in the browser")

        # The website has no release: a check from the tray says that it failed.
        before = len(self.shown())
        item.click(item.id_of("Check for updates"))
        e2e.wait_until(lambda: len(self.shown()) > before, 30, what="the check's notification")
        self.assertEqual(self.shown()[-1], (TITLE, "Couldn't check for updates."))

    def test_8_quit_ends_the_program_with_zero(self):
        item = self.item()
        item.click(item.id_of("Quit"))
        self.assertEqual(self.program.wait(timeout=20), 0)
        self.assertTrue(os.path.exists(os.path.join(self.config, "window-state.json")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
