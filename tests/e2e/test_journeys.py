"""Journeys through the real program, driven only as a person drives it: keys and clicks on the
panel's own controls (xdotool; the harness finds each control by its name through the
accessibility tree and reaches it with Tab), the tray's items over D-Bus as a desktop panel
offers them, the global shortcuts, and launches of the program from its bundle folder.

The program is the build pointed at the local test website (private_site.sh), in a private
desktop (desktop.sh --wm --compositor --notifications --a11y: X server, window manager,
compositing manager so that translucency shows, notification server, session bus, accessibility
bus), with a StatusNotifierWatcher played by this test, and a window of another program ("the
game") underneath. A screenshot of every step is saved in the build folder
(screenshots/journeys/).

Environment: CT_JOURNEY_BUNDLE (the program's bundle folder, built for the site origin that
private_site.sh serves), CT_JOURNEY_RELEASE (what release_fixture.sh made: the program trusting a
test update key at this version and at the next, and the next version's signed release),
CT_JOURNEY_NEXT_VERSION, and those of private_site.sh and desktop.sh.
"""

import hashlib
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

import desktop
import e2e
import sni_host

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "site"))
import live_plan  # noqa: E402

ROOT = os.environ.get("CT_SITE_ROOT", "")
ORIGIN = os.environ.get("CT_SITE_ORIGIN", "")
BUNDLE = os.environ.get("CT_JOURNEY_BUNDLE", "")
RELEASE = os.environ.get("CT_JOURNEY_RELEASE", "")
NEXT_VERSION = os.environ.get("CT_JOURNEY_NEXT_VERSION", "0.2.0")
GAME = (200, 30, 30)


def shot(name, *drawn):
    """A screenshot of the step, once the windows given have drawn."""
    return desktop.screenshot(os.path.join("journeys", name), after=drawn)


def place(wid):
    g = desktop.geometry(wid)
    return {k: g[k] for k in ("x", "y", "width", "height")}


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def saved(env, *keys):
    """A value of the program's settings file, None while it has none."""
    value = desktop.read_settings(env)
    for k in keys:
        value = value.get(k) if isinstance(value, dict) else None
    return value


class Session:
    """What a desktop session offers the program beside desktop.sh's own parts, played by this
    test: the tray's host, a watch on the notifications, and the game."""

    def __init__(self):
        self.watcher = sni_host.Watcher()
        self.notifications = desktop.NotificationWatch()
        self.game = desktop.Game(GAME)

    def tray(self, pid):
        """The tray icon of this process, once it has registered."""
        return self.watcher.item(pid)

    def notes(self, text):
        """The notifications shown so far whose title or body holds the text."""
        return self.notifications.notes(text)

    def close(self):
        self.game.close()
        self.notifications.close()
        self.watcher.close()


class Journey(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        self.work = tempfile.mkdtemp(dir=desktop.WORK, prefix="journey-")

    def start(self, executable, env):
        program = desktop.Program(executable, env)
        self.addCleanup(program.stop)
        return program

    def check_program_output(self, program):
        return f"program output: {program.log()}"

    def publish_schedule(self, events):
        e2e.publish("/alerts/plan.json",
                    json.dumps(live_plan.plan(int(time.time() * 1000), events)))
        for lang in ("zh-TW", "ja", "ko", "en"):
            e2e.publish(f"/alerts/digest.{lang}.json", json.dumps(live_plan.digest(lang)))


@unittest.skipUnless(BUNDLE and ROOT, "needs the program and the test site")
class FirstWeek(Journey):
    def test_first_run_reminder_translucency_click_through_and_restart(self):
        env = desktop.person(os.path.join(self.work, "person"))
        executable = os.path.join(BUNDLE, "corvel-tavrin")
        since = len(e2e.site_requests())
        program = self.start(executable, env)

        # First run: the panel asks for a language and server; nothing else is open.
        panel_window = program.window("panel")
        panel = program.panel()
        panel.control("choice-en")
        shot("01-first-run-panel", panel_window)
        self.assertFalse(program.shown("tavrin"))

        # A game update 150 s ahead. The panel asks for the schedule once a language is chosen.
        due = int(time.time() * 1000) + 150_000
        self.publish_schedule([{"id": "j-update", "t": "update", "at": due,
                                "what": "Version 3.3"}])

        # Choosing "English · Korean server" opens the Tavrin page.
        panel.press("choice-en", "space")
        tavrin = program.window("tavrin")
        desktop.wait_until(lambda: any(r["path"] == "/en/tavrin/?app=desktop"
                                       for r in e2e.site_requests(since)),
                           what="the English Tavrin page")
        desktop.wait_until(lambda: saved(env, "locale") == "en", what="the choice saved")
        desktop.wait_until(lambda: any(r["path"].startswith("/__ct/loaded")
                                       for r in e2e.site_requests(since)),
                           what="the Tavrin page loaded")
        shot("02-tavrin-page-opens", panel_window, tavrin)

        # Reminders: the game update is on by default; the person turns it off, then on again.
        panel.press("type-update", "Up")
        desktop.wait_until(lambda: saved(env, "alertPrefs", "t", "update") == -1,
                           what="game updates off")
        shot("03-game-update-reminders-off", panel_window)
        panel.press("type-update", "Down")
        desktop.wait_until(lambda: saved(env, "alertPrefs", "t", "update") == 0,
                           what="game updates on")
        shot("04-game-update-reminders-on", panel_window)
        self.assertLess(time.time() * 1000, due - 20_000, "the steps took too long")

        # Opacity: the slider from 100 % down to 70 %; the game shows through the page.
        tg = desktop.geometry(tavrin)
        probe_point = (tg["x"] + tg["width"] // 2, tg["y"] + 20)  # the page's blue header
        desktop.wait_until(lambda: any(abs(c - g) > 12 for c, g in
                                       zip(desktop.pixel(*probe_point), GAME)),
                           what="the page drawn over the game")
        opaque = desktop.pixel(*probe_point)
        panel.press("opacity", "Left", "Left", "Left", "Left", "Left", "Left")
        desktop.wait_until(lambda: saved(env, "opacity") == 0.7, what="opacity 0.7 saved")
        desktop.focus(self.session.game.wid)
        want = [0.7 * c_opaque + 0.3 * c_game for c_opaque, c_game in zip(opaque, GAME)]
        desktop.wait_until(lambda: all(abs(c - w) <= 12 for c, w in
                                       zip(desktop.pixel(*probe_point), want)),
                           what=f"the page blended like {want} over the game")
        blended = desktop.pixel(*probe_point)
        shot("05-opacity-70-over-the-game")
        for c_opaque, c_game, c_blended in zip(opaque, GAME, blended):
            self.assertAlmostEqual(c_blended, 0.7 * c_opaque + 0.3 * c_game, delta=12,
                                   msg=f"page {opaque}, game {GAME}, seen {blended}")

        # The person closes the panel. Hidden, it gives back the memory it took while shown: a
        # fresh copy of its page takes the place of the shown one, in a web process of its own,
        # and the reminders must still come.
        pages = desktop.web_processes(program.pid)
        desktop.close(panel_window)
        desktop.wait_until(lambda: not program.shown("panel"), what="the panel hidden")
        desktop.wait_until(lambda: (desktop.web_processes(program.pid) - pages)
                           and (pages - desktop.web_processes(program.pid)),
                           what="the hidden panel's page in a fresh web process")
        self.assertFalse(program.shown("panel"))

        # The reminder arrives at its time, once.
        desktop.wait_until(lambda: self.session.notes("Version 3.3"),
                           (due - time.time() * 1000) / 1000 + desktop.LIMIT,
                           what="the game update reminder")
        arrived = self.session.notes("Version 3.3")[0][0] * 1000
        # The notifier wakes at the note's time; a loaded machine may add a few seconds.
        self.assertGreaterEqual(arrived, due - 1500)
        self.assertLess(arrived, due + 8000)
        shot("06-reminder-arrived")

        # Click-through with the shortcut, the game having the focus: a click on the Tavrin
        # window reaches the game underneath; again, and the window takes clicks once more.
        item = self.session.tray(program.pid)
        inside = (tg["x"] + tg["width"] // 2, tg["y"] + tg["height"] // 2)
        desktop.click(*inside)
        self.assertEqual(self.session.game.presses, [])
        desktop.focus(self.session.game.wid)
        desktop.key("super+shift+l")
        desktop.wait_until(lambda: self.session.notes("Click-through is on"),
                           what="the click-through notification")
        shot("07-click-through-on")
        desktop.wait_until(lambda: desktop.takes_clicks(tavrin) is False,
                           what="the Tavrin window letting clicks through")
        desktop.click(*inside)
        desktop.wait_until(lambda: self.session.game.presses, what="the click reaching the game")
        desktop.key("super+shift+l")
        # Off once the program has switched it back, which its tray mark shows.
        desktop.wait_until(lambda: next(p for _, p in item.layout()[2]
                                        if p.get("label") == "Click-through")
                           .get("toggle-state") == 0, what="click-through off")
        desktop.wait_until(lambda: desktop.takes_clicks(tavrin), what="the window taking clicks")
        desktop.pump(1)
        presses = len(self.session.game.presses)
        desktop.click(*inside)
        desktop.pump(1)
        self.assertEqual(len(self.session.game.presses), presses)

        # The person moves the window aside and quits from the tray.
        desktop.move(tavrin, 700, 60)
        desktop.pump(1)
        moved = desktop.geometry(tavrin)
        item.click(item.id_of("Quit"))
        self.assertEqual(program.wait(), 0, self.check_program_output(program))
        kept = desktop.read_settings(env)
        self.assertEqual(kept["locale"], "en")
        self.assertEqual(kept["opacity"], 0.7)
        self.assertEqual(kept["alertPrefs"]["t"]["update"], 0)

        # Started again: no panel, the Tavrin page where it was, as translucent as it was, and
        # the reminder that already fired does not come again.
        reminders = len(self.session.notes("Version 3.3"))
        program = self.start(executable, env)
        tavrin = program.window("tavrin")
        place = lambda g: (g["x"], g["y"], g["width"], g["height"])  # noqa: E731
        desktop.wait_until(lambda: place(desktop.geometry(tavrin)) == place(moved),
                           what=f"the Tavrin window at {place(moved)}")
        again = desktop.geometry(tavrin)
        self.assertEqual(place(again), place(moved))
        self.assertFalse(program.shown("panel"))
        shot("08-started-again", tavrin)
        self.assertEqual(desktop.read_settings(env), kept)
        item = self.session.tray(program.pid)
        item.click(item.id_of("Settings…"))
        panel_window = program.window("panel")
        program.panel().press("type-update")  # brings the reminder choices into view
        shot("09-panel-after-restart", panel_window)
        self.assertEqual(len(self.session.notes("Version 3.3")), reminders)


@unittest.skipUnless(RELEASE and ROOT, "needs the release fixture and the test site")
class Update(Journey):
    def test_update_offered_installed_and_restarted_as_the_next_version(self):
        # The program as installed for this person: a bundle folder of their own, built with
        # the update key of this run, the language chosen long ago.
        apps = os.path.join(self.work, "apps")
        os.makedirs(apps)
        bundle = os.path.join(apps, "corvel-tavrin")
        shutil.copytree(os.path.join(RELEASE, "old", "corvel-tavrin"), bundle, symlinks=True)
        executable = os.path.join(bundle, "corvel-tavrin")
        next_executable = os.path.join(RELEASE, "next", "corvel-tavrin", "corvel-tavrin")
        self.assertNotEqual(sha256(executable), sha256(next_executable))
        self.publish_schedule([])
        release = os.path.join(RELEASE, "release")
        for name in os.listdir(release):
            with open(os.path.join(release, name), "rb") as f:
                data = f.read()
            e2e.publish("/dl/corvel-tavrin/updater/latest.json" if name == "latest.json"
                        else f"/dl/corvel-tavrin/{name}", data)
        env = desktop.person(os.path.join(self.work, "person"))
        desktop.write_settings(env, {"locale": "en"})

        since = len(e2e.site_requests())
        requests = lambda: e2e.site_requests(since)  # noqa: E731
        program = self.start(executable, env)
        tavrin = program.window("tavrin")
        self.assertFalse(program.shown("panel"))
        desktop.wait_until(lambda: any(r["path"].startswith("/__ct/loaded") for r in requests()),
                           what="the Tavrin page loaded")
        shot("10-installed-version-starts", tavrin)

        # The check 20 s after the start finds the next version: a notification, and the tray
        # offers it.
        desktop.wait_until(lambda: self.session.notes("Update available"),
                           what="the update notification")
        item = self.session.tray(program.pid)
        offer = f"Update to {NEXT_VERSION}…"
        desktop.wait_until(lambda: any(p.get("label") == offer for _, p in item.layout()[2]),
                           what="the tray's update item")
        shot("11-update-notification")
        item.click(item.id_of(offer))
        panel_window = program.window("panel")
        panel = program.panel()
        panel.control("install")
        # The person moves the panel aside; it comes back there after the restart.
        desktop.move(panel_window, 640, 40)
        desktop.pump(0.5)
        panel_place = place(panel_window)
        shot("12-update-banner", panel_window)

        # "Install and restart" on the panel's banner: the program installs the next version
        # into its bundle folder and starts it in its place (the same process, now running the
        # new executable). What the old program started (the web engine's processes and their
        # sandboxes) ends with it: by the time the new one runs, none of them is left, running
        # or waiting to be reaped.
        pages = sum(r["path"] == "/en/tavrin/?app=desktop" for r in requests())
        old_helpers = desktop.snapshot(program.pid)[1:]
        self.assertTrue(old_helpers, "the web engine's processes of the old program")
        panel.press("install", "space")
        desktop.wait_until(lambda: os.path.exists(executable)
                           and sha256(executable) == sha256(next_executable),
                           what="the next version installed")
        def runs_next_or_ended():
            try:
                return os.readlink(f"/proc/{program.pid}/exe") == executable
            except OSError:  # the process has ended
                return True

        desktop.wait_until(runs_next_or_ended, what="the program running the next version")
        self.assertIsNone(program.proc.poll(), self.check_program_output(program))
        self.assertEqual(desktop.still_there(old_helpers), [], self.check_program_output(program))
        self.assertEqual(desktop.defunct(program.pid), [])
        self.assertTrue(any(r["path"].endswith(".tar.gz") and r["method"] == "GET"
                            for r in requests()))
        desktop.wait_until(lambda: sum(r["path"] == "/en/tavrin/?app=desktop"
                                       for r in requests()) > pages,
                           what="the next version's Tavrin page")
        shot("13-restarted-as-the-next-version", program.window("tavrin"))
        self.assertEqual(desktop.defunct(program.pid), [])
        self.assertEqual(desktop.still_there(old_helpers), [])

        # The next version's own check, 20 s after its start, finds nothing newer: no banner,
        # and the tray offers a check, not an update.
        checks = sum(r["path"] == "/dl/corvel-tavrin/updater/latest.json" for r in requests())
        desktop.wait_until(lambda: sum(r["path"] == "/dl/corvel-tavrin/updater/latest.json"
                                       for r in requests()) > checks,
                           what="the next version's update check")
        desktop.pump(2)
        item = self.session.tray(program.pid)
        labels = [p.get("label") for _, p in item.layout()[2]]
        self.assertIn("Check for updates", labels)
        self.assertNotIn(offer, labels)
        item.click(item.id_of("Settings…"))
        panel_window = program.window("panel")
        self.assertEqual(place(panel_window), panel_place)
        panel = program.panel()
        panel.control("check")
        self.assertFalse(panel.exists("install"))
        shot("14-panel-of-the-next-version", panel_window)
        panel.press("check")  # brings the version into view
        shot("15-version-of-the-next-version", panel_window)


@unittest.skipUnless(BUNDLE and ROOT, "needs the program and the test site")
class Offline(Journey):
    def test_an_unreachable_site_is_said_and_its_page_comes_back_on_its_own(self):
        # The person starts the program while its website cannot be reached: every connection
        # for the Tavrin page is closed before any answer.
        env = desktop.person(os.path.join(self.work, "person"))
        desktop.write_settings(env, {"locale": "en"})
        self.publish_schedule([])
        e2e.publish("/.faults.json", json.dumps({"/en/tavrin/": "gone"}))
        since = len(e2e.site_requests())
        attempts = lambda: sum(r["path"] == "/en/tavrin/?app=desktop"  # noqa: E731
                               for r in e2e.site_requests(since))
        program = self.start(os.path.join(BUNDLE, "corvel-tavrin"), env)
        tavrin = program.window("tavrin")
        page = program.page("tavrin")

        # The window says so in the person's language, on a background of its own: neither the
        # game under the translucent window nor a black rectangle.
        desktop.wait_until(lambda: page.shows("Can't reach the website"),
                           what="the unreachable site said")
        self.assertTrue(page.shows(
            "The page will load again on its own once the connection is back."))
        shot("20-site-unreachable", tavrin)
        g = desktop.geometry(tavrin)
        seen = desktop.pixel(g["x"] + 8, g["y"] + 8)
        for c, want in zip(seen, (0xF4, 0xF1, 0xEA)):
            self.assertAlmostEqual(c, want, delta=12, msg=f"the message's background is {seen}")

        # It tries again on its own, and once the site answers the page is there.
        desktop.wait_until(lambda: attempts() >= 2, what="a second attempt")
        e2e.publish("/.faults.json", "{}")
        desktop.wait_until(lambda: any(r["path"].startswith("/__ct/loaded")
                                       for r in e2e.site_requests(since)),
                           what="the Tavrin page loaded once the site answers")
        desktop.wait_until(lambda: page.shows("Tavrin") and not page.shows(
            "Can't reach the website"), what="the page in place of the message")
        shot("21-site-back", tavrin)
        seen = desktop.pixel(g["x"] + g["width"] // 2, g["y"] + 20)  # the page's blue header
        self.assertGreater(seen[2], seen[0] + 40, f"the page's blue header is {seen}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
