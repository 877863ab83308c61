"""The real program's reminders, tray and global shortcuts on the desktop backend.

The panel page fetches a schedule from the local HTTPS test website that holds one event a few
seconds ahead; the note it hands the shell appears once, at its time, as a notification on the
session bus (the notification server is played here). Super+Shift+M hides and shows the Tavrin
window, Super+Shift+L lets a click pass through it to the window below and says so. The tray
registers with a StatusNotifierWatcher (played here); its Activate toggles the window and its
menu items act.

Runs inside private_site.sh (the website) and desktop.sh --wm (X server, window manager, session
bus). Each test starts the program afresh for a person who has chosen English."""

import json
import os
import tempfile
import time
import unittest

import desktop
import e2e
import sni_host
from test_notification import NotificationServer

PROGRAM = os.environ["CT_PROGRAM"]
ORIGIN = os.environ["CT_SITE_ORIGIN"]
TITLE = "Corvel Tavrin"
# Far enough ahead that the program has fetched the schedule by then, even on a loaded machine.
NOTE_AHEAD_MS = 40_000
CLICK = ("document.addEventListener('mousedown', "
         "e => window.__ctBridge.invoke('report', {click: e.button}));")
# The language is chosen, the Tavrin window opens at start; only maintenance notes, at the
# event's instant, no quiet hours.
TYPES = ["boss", "abyss", "ward", "swap", "daily", "weekly", "maint", "update", "deadline",
         "ending", "mission", "digest"]
PREFS = {"v": 1, "r": "kr", "l": "en", "t": {t: (0 if t == "maint" else -1) for t in TYPES},
         "m": False, "s": True, "q": None, "z": 0, "h": 20}


def publish_schedule(at_ms=None, then_ms=None):
    """A schedule with one maintenance at `at_ms` (none without it) and a second one at `then_ms`
    (where given) on the server of English, and an empty digest."""
    once = []
    if at_ms is not None:
        once.append({"id": "e2e", "t": "maint", "at": at_ms, "what": "Server maintenance"})
    if then_ms is not None:
        once.append({"id": "e2e-then", "t": "maint", "at": then_ms, "what": "Later maintenance"})
    plan = {
        "v": 1,
        "servers": {"kr": {
            "tz": 540, "reset": {"hour": 5},
            "once": once,
            "href": {"en": ORIGIN + "/en/"},
        }},
        "copy": {"en": {
            "srv.kr": "KR", "zone.kr": "KST", "u.m": "{n} min", "u.h": "{n} h", "u.d": "{n} d",
            "maint.title": "Maintenance", "maint.now": "{what} starts now ({time} {zone})",
            "maint.soon": "{what} in {lead}", "maint.until": " until {end}",
        }},
    }
    e2e.publish("/alerts/plan.json", json.dumps(plan))
    e2e.publish("/alerts/digest.en.json", json.dumps({"lang": "en", "items": []}))


class Desktop(unittest.TestCase):
    def setUp(self):
        self.notes = NotificationServer()
        self.addCleanup(self.notes.close)
        self.watcher = sni_host.Watcher()
        self.addCleanup(self.watcher.close)
        self.env = desktop.person(tempfile.mkdtemp(dir=desktop.WORK, prefix="person-"))
        self.opened = e2e.record_browser(self.env)
        desktop.write_settings(self.env, {"locale": "en", "alertPrefs": PREFS})
        self.config = os.path.dirname(desktop.settings_file(self.env))
        self.since = len(e2e.site_requests())

    def start(self, note_at=None, then_at=None):
        publish_schedule(note_at, then_at)
        self.program = desktop.Program(PROGRAM, self.env)
        self.addCleanup(self.program.stop)
        # The program answers its tray item's calls on its main loop, which runs once set-up is
        # done: the global shortcuts are registered by then. (Its windows show earlier, while
        # set-up still waits for this test's tray watcher to take the item.)
        self.watcher.item(self.program.pid).prop("Id")
        return self.program

    def shown(self, title=None):
        """(summary, body) of every notification so far, or of those with this summary."""
        desktop.pump()
        return [(n[3], n[4]) for n in self.notes.received if title is None or n[3] == title]

    def tavrin(self):
        return self.program.window("tavrin")

    def tavrin_visible(self):
        return self.program.shown("tavrin")

    def test_the_tray_registers_with_its_ten_entries(self):
        self.start()
        item = self.watcher.item()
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

    def test_the_panels_note_appears_once_at_its_time(self):
        note_at = int(time.time() * 1000) + NOTE_AHEAD_MS
        # A second note three seconds later: once it is shown, the notifier has gone past the
        # first one's time by that much, and a second showing of the first would have come.
        self.start(note_at, note_at + 3000)
        desktop.wait_until(lambda: [r for r in e2e.site_requests(self.since)
                                    if r["path"] == "/alerts/plan.json"],
                           what="the panel asking for the schedule")
        asked = next(r["at"] for r in e2e.site_requests(self.since)
                     if r["path"] == "/alerts/plan.json")
        self.assertLess(asked, note_at, "the schedule was asked for after the note's time")
        first = lambda: [n for n in self.shown("KR · Maintenance")  # noqa: E731
                         if n[1].startswith("Server maintenance")]
        desktop.wait_until(first, (note_at - time.time() * 1000) / 1000 + desktop.LIMIT,
                           what="the maintenance note")
        arrived = time.time() * 1000
        # Shown at its time by the notifier's one-second ticks, not before.
        self.assertGreaterEqual(arrived, note_at)
        self.assertLess(arrived, note_at + 5000, f"{arrived - note_at:.0f} ms late")
        self.assertRegex(first()[0][1], r"^Server maintenance starts now \(\d\d:\d\d KST\)$")
        # Under the program's icon: its name, its picture and its desktop entry.
        note = next(n for n in self.notes.received if n[4].startswith("Server maintenance"))
        app, _replaces, icon, _summary, _body, _actions, hints, _timeout = note
        self.assertEqual((app, icon), (TITLE, desktop.IDENTIFIER))
        self.assertEqual(hints.get("desktop-entry"), desktop.IDENTIFIER)
        # The picture's hint has the name of the notification protocol's version that libnotify
        # makes out from the server (image-data, or the older image_data or icon_data).
        image = [hints[k] for k in ("image-data", "image_data", "icon_data") if k in hints]
        self.assertEqual(len(image), 1, sorted(hints))
        width, height, _stride, alpha, bits, channels, pixels = image[0]
        self.assertEqual((width, height, alpha, bits, channels), (32, 32, True, 8, 4))
        self.assertEqual(len(pixels), 32 * 32 * 4)
        desktop.wait_until(lambda: [n for n in self.shown("KR · Maintenance")
                                    if n[1].startswith("Later maintenance")],
                           desktop.LIMIT + 3, what="the later note")
        self.assertEqual(len(first()), 1)

    def test_super_shift_m_hides_and_shows_the_tavrin_window(self):
        self.start()
        self.tavrin()
        desktop.x("xdotool", "key", "super+shift+m")
        desktop.wait_until(lambda: not self.tavrin_visible(), what="the window hidden")
        desktop.x("xdotool", "key", "super+shift+m")
        desktop.wait_until(self.tavrin_visible, what="the window shown")

    def test_super_shift_l_lets_clicks_through_to_the_window_below(self):
        self.start()
        wid = self.tavrin()
        geo = desktop.geometry(wid)
        item = self.watcher.item()
        probe = e2e.WindowProbe()
        self.addCleanup(probe.stop)
        # A page of the probe's own that reports its clicks.
        probe.create("lower", url="index.html", local=True, width=300, height=200)
        probe.expect_event("load", label="lower", kind="finished")
        probe.order("move", label="lower", x=geo["x"], y=geo["y"])
        probe.order("eval", label="lower", script=CLICK)
        x, y = geo["x"] + 150, geo["y"] + 100

        def click_reaches_lower(timeout):
            desktop.x("xdotool", "mousemove", str(x), str(y), "click", "1")
            try:
                probe.expect_event("report", timeout)
                return True
            except AssertionError:
                return False

        def click_through_marked(on):
            return next(p for _, p in item.layout()[2]
                        if p.get("label") == "Click-through").get("toggle-state") == on

        # The Tavrin window stays on top and takes the click.
        self.assertFalse(click_reaches_lower(1.5))
        before = len(self.shown())
        desktop.x("xdotool", "key", "super+shift+l")
        desktop.wait_until(lambda: len(self.shown()) > before,
                           what="the click-through notification")
        self.assertEqual(self.shown()[-1],
                         ("Click-through is on", "Press Super+Shift+L to click the window again."))
        desktop.wait_until(lambda: desktop.takes_clicks(wid) is False,
                           what="the window letting clicks through")
        self.assertTrue(click_reaches_lower(desktop.LIMIT))
        self.assertTrue(self.tavrin_visible())
        desktop.x("xdotool", "key", "super+shift+l")
        desktop.wait_until(lambda: click_through_marked(0), what="click-through off in the tray")
        desktop.wait_until(lambda: desktop.takes_clicks(wid), what="the window taking clicks")
        self.assertFalse(click_reaches_lower(1.5))
        self.assertEqual(len(self.shown()), before + 1)  # no notification when it goes off

    def test_the_trays_activate_toggles_the_window(self):
        self.start()
        self.tavrin()
        item = self.watcher.item()
        item.activate()
        desktop.wait_until(lambda: not self.tavrin_visible(), what="the window hidden")
        item.activate()
        desktop.wait_until(self.tavrin_visible, what="the window shown")

    def test_always_on_top_is_switched_and_saved(self):
        self.start()
        wid = self.tavrin()
        item = self.watcher.item()

        def saved_top():
            return (desktop.read_settings(self.env) or {}).get("alwaysOnTop")

        above = lambda: "_NET_WM_STATE_ABOVE" in desktop.states(wid)  # noqa: E731
        self.assertTrue(above())
        for on in (False, True):
            item.click(item.id_of("Always on top"))
            desktop.wait_until(lambda: saved_top() == on, what=f"alwaysOnTop {on} saved")
            desktop.wait_until(lambda: above() == on, what=f"the window's state {on}")
            top = next(p for _, p in item.layout()[2] if p.get("label") == "Always on top")
            self.assertEqual(top.get("toggle-state"), 1 if on else 0)

    def test_click_through_settings_website_and_update_items(self):
        self.start()
        self.tavrin()
        item = self.watcher.item()
        before = len(self.shown())
        item.click(item.id_of("Click-through"))
        desktop.wait_until(lambda: len(self.shown()) > before,
                           what="the click-through notification")
        click = next(p for _, p in item.layout()[2] if p.get("label") == "Click-through")
        self.assertEqual(click.get("toggle-state"), 1)
        item.click(item.id_of("Click-through"))
        desktop.wait_until(lambda: next(p for _, p in item.layout()[2]
                                        if p.get("label") == "Click-through")
                           .get("toggle-state") == 0, what="click-through off")

        self.assertFalse(self.program.shown("panel"))
        item.click(item.id_of("Settings…"))
        self.program.window("panel")

        item.click(item.id_of("Open website"))
        desktop.wait_until(lambda: ORIGIN + "/en/" in self.opened(),
                           what="the website in the browser")

        # The website has no release: a check from the tray says that it failed.
        before = len(self.shown())
        item.click(item.id_of("Check for updates"))
        desktop.wait_until(lambda: len(self.shown()) > before, what="the check's notification")
        self.assertEqual(self.shown()[-1], (TITLE, "Couldn't check for updates."))

    def test_quit_ends_the_program_with_zero(self):
        self.start()
        self.tavrin()
        item = self.watcher.item()
        item.click(item.id_of("Quit"))
        self.assertEqual(self.program.wait(), 0, self.program.log())
        self.assertTrue(os.path.exists(os.path.join(self.config, "window-state.json")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
