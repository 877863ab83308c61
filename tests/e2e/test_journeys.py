"""Journeys through the real program, driven only as a person drives it: keys and clicks on the
panel's own controls (xdotool), the tray's items over D-Bus as a desktop panel offers them, the
global shortcuts, and launches of the program from its bundle folder.

The program is the build pointed at the local test website (private_site.sh), in a private X
server with a window manager, a compositing manager (so translucency shows), a session bus, a
StatusNotifierWatcher and a notification server played by this test, and a full-screen window of
another program ("the game") underneath. A screenshot of every step is saved in the build folder
(screenshots/journeys/).

Environment: CT_JOURNEY_BUNDLE (the program's bundle folder, built for the site origin that
private_site.sh serves), CT_JOURNEY_RELEASE (what release_fixture.sh made: the program trusting a
test update key at this version and at the next, and the next version's signed release),
CT_JOURNEY_NEXT_VERSION, and those of private_site.sh and xsession.sh.
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import e2e
import journey
import sni_host

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "site"))
import live_plan  # noqa: E402

ROOT = os.environ.get("CT_SITE_ROOT", "")
ORIGIN = os.environ.get("CT_SITE_ORIGIN", "")
BUNDLE = os.environ.get("CT_JOURNEY_BUNDLE", "")
RELEASE = os.environ.get("CT_JOURNEY_RELEASE", "")
NEXT_VERSION = os.environ.get("CT_JOURNEY_NEXT_VERSION", "0.2.0")

# The panel's controls in the order the keyboard reaches them, for a person who picked English
# (the Korean server's schedule of the test site: its swap and abyss rows show disabled, the
# daily summaries are not offered) and with no update pending.
PANEL_TABS = ["showWindow", "locale", "onTop", "opacity", "clickThrough", "notify", "daily",
              "weekly", "maint", "update", "deadline", "dailyAt", "quiet", "test", "download",
              "siteLink", "privacyLink"]


def tab(name, banner=False):
    return PANEL_TABS.index(name) + 1 + (1 if banner else 0)


def publish(path, data):
    full = os.path.join(ROOT, path.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w" if isinstance(data, str) else "wb") as f:
        f.write(data)


def site_requests():
    with open(os.environ["CT_SITE_LOG"], encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Desktop:
    """What a desktop session offers the program, played by this test."""

    def __init__(self):
        self.compositor = subprocess.Popen(["xcompmgr", "-n"], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
        self.watcher = sni_host.Watcher()
        self.notifications = journey.NotificationWatch()
        self.game = journey.Game()

    def tray(self, timeout=20.0):
        e2e.wait_until(lambda: self.watcher.items, timeout, what="the tray icon")
        return sni_host.Item(self.watcher.bus, self.watcher.items[-1][1])

    def notes(self, text):
        """The notifications shown so far whose title or body holds the text."""
        return self.notifications.notes(text)

    def close(self):
        self.game.close()
        self.notifications.close()
        self.watcher.close()
        self.compositor.terminate()
        self.compositor.wait()


class Journey(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.work = tempfile.mkdtemp(dir=e2e.WORK, prefix="journey-")
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            program.stop()

    def start(self, bundle, env):
        program = journey.Program(bundle, env)
        self.programs.append(program)
        return program

    def check_program_output(self, program):
        return f"program output: {program.log()}"

    def publish_schedule(self, events):
        publish("/alerts/plan.json", json.dumps(live_plan.plan(int(time.time() * 1000), events)))
        for lang in ("zh-TW", "ja", "ko", "en"):
            publish(f"/alerts/digest.{lang}.json", json.dumps(live_plan.digest(lang)))


@unittest.skipUnless(BUNDLE and ROOT, "needs the program and the test site")
class FirstWeek(Journey):
    def test_first_run_reminder_translucency_click_through_and_restart(self):
        due = int(time.time() * 1000) + 150_000
        self.publish_schedule([{"id": "j-update", "t": "update", "at": due,
                                "what": "Version 3.3"}])
        env = journey.fresh_env(os.path.join(self.work, "person"))
        program = self.start(BUNDLE, env)

        # First run: the panel asks for a language and server; nothing else is open.
        panel = program.window("panel")
        e2e.pump(2)
        journey.screenshot("01-first-run-panel")
        self.assertFalse(program.shown("tavrin"))

        # Choosing "English · Korean server" (the fourth choice) opens the Tavrin page.
        journey.panel_tab(panel, 4, "space")
        tavrin = program.window("tavrin")
        e2e.wait_until(lambda: any(r["path"] == "/en/tavrin/?app=desktop"
                                   for r in site_requests()), what="the English Tavrin page")
        e2e.wait_until(lambda: (journey.read_settings(env) or {}).get("locale") == "en",
                       what="the choice saved")
        e2e.pump(2)
        journey.screenshot("02-tavrin-page-opens")

        # Reminders: the game update is on by default; the person turns it off, then on again.
        update_select = tab("update")
        journey.panel_tab(panel, update_select, "Up")
        e2e.wait_until(lambda: ((journey.read_settings(env) or {}).get("alertPrefs") or {})
                       .get("t", {}).get("update") == -1, what="game updates off")
        journey.screenshot("03-game-update-reminders-off")
        journey.panel_tab(panel, update_select, "Down")
        e2e.wait_until(lambda: ((journey.read_settings(env) or {}).get("alertPrefs") or {})
                       .get("t", {}).get("update") == 0, what="game updates on")
        journey.screenshot("04-game-update-reminders-on")
        self.assertLess(time.time() * 1000, due - 20_000, "the steps took too long")

        # Opacity: the slider from 100 % down to 70 %; the game shows through the page.
        tg = journey.geometry(tavrin)
        probe_point = (tg["x"] + tg["width"] // 2, tg["y"] + 20)  # the page's blue header
        opaque = journey.pixel(*probe_point)
        journey.panel_tab(panel, tab("opacity"), "Left", "Left", "Left", "Left", "Left", "Left")
        e2e.wait_until(lambda: (journey.read_settings(env) or {}).get("opacity") == 0.7,
                       what="opacity 0.7 saved")
        journey.focus(self.desktop.game.wid)
        e2e.pump(1)
        blended = journey.pixel(*probe_point)
        journey.screenshot("05-opacity-70-over-the-game")
        game = journey.Game.COLOUR
        for c_opaque, c_game, c_blended in zip(opaque, game, blended):
            self.assertAlmostEqual(c_blended, 0.7 * c_opaque + 0.3 * c_game, delta=12,
                                   msg=f"page {opaque}, game {game}, seen {blended}")

        # The reminder arrives at its time, once.
        e2e.wait_until(lambda: self.desktop.notes("Version 3.3"), (due - time.time() * 1000)
                       / 1000 + 10, what="the game update reminder")
        arrived = self.desktop.notes("Version 3.3")[0][0] * 1000
        # The notifier looks once a second; a loaded machine may add a few.
        self.assertGreaterEqual(arrived, due - 1500)
        self.assertLess(arrived, due + 8000)
        journey.screenshot("06-reminder-arrived")

        # Click-through with the shortcut, the game having the focus: a click on the Tavrin
        # window reaches the game underneath; again, and the window takes clicks once more.
        inside = (tg["x"] + tg["width"] // 2, tg["y"] + tg["height"] // 2)
        journey.click(*inside)
        self.assertEqual(self.desktop.game.presses, [])
        journey.focus(self.desktop.game.wid)
        journey.key("super+shift+l")
        e2e.wait_until(lambda: self.desktop.notes("Click-through is on"),
                       what="the click-through notification")
        journey.screenshot("07-click-through-on")
        journey.click(*inside)
        e2e.wait_until(lambda: self.desktop.game.presses, what="the click reaching the game")
        journey.key("super+shift+l")
        e2e.pump(1)
        presses = len(self.desktop.game.presses)
        journey.click(*inside)
        e2e.pump(1)
        self.assertEqual(len(self.desktop.game.presses), presses)

        # The person moves the window aside and quits from the tray.
        e2e.x("xdotool", "windowmove", "--sync", str(tavrin), "700", "60")
        e2e.pump(1)
        moved = journey.geometry(tavrin)
        item = self.desktop.tray()
        item.click(item.id_of("Quit"))
        self.assertEqual(program.wait(), 0, self.check_program_output(program))
        kept = journey.read_settings(env)
        self.assertEqual(kept["locale"], "en")
        self.assertEqual(kept["opacity"], 0.7)
        self.assertEqual(kept["alertPrefs"]["t"]["update"], 0)

        # Started again: no panel, the Tavrin page where it was, as translucent as it was, and
        # the reminder that already fired does not come again.
        reminders = len(self.desktop.notes("Version 3.3"))
        program = self.start(BUNDLE, env)
        tavrin = program.window("tavrin")
        e2e.pump(3)
        again = journey.geometry(tavrin)
        self.assertEqual((again["x"], again["y"], again["width"], again["height"]),
                         (moved["x"], moved["y"], moved["width"], moved["height"]))
        self.assertFalse(program.shown("panel"))
        journey.screenshot("08-started-again")
        self.assertEqual(journey.read_settings(env), kept)
        item = self.desktop.tray()
        item.click(item.id_of("Settings…"))
        panel = program.window("panel")
        e2e.pump(2)
        journey.panel_tab(panel, tab("update"))  # brings the reminder choices into view
        journey.screenshot("09-panel-after-restart")
        self.assertEqual(len(self.desktop.notes("Version 3.3")), reminders)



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
            publish("/dl/corvel-tavrin/updater/latest.json" if name == "latest.json"
                    else f"/dl/corvel-tavrin/{name}", data)
        env = journey.fresh_env(os.path.join(self.work, "person"))
        os.makedirs(os.path.dirname(journey.settings_file(env)))
        with open(journey.settings_file(env), "w") as f:
            json.dump({"locale": "en"}, f)

        loads = sum(r["path"].startswith("/__ct/loaded") for r in site_requests())
        program = self.start(bundle, env)
        program.window("tavrin")
        self.assertFalse(program.shown("panel"))
        e2e.wait_until(lambda: sum(r["path"].startswith("/__ct/loaded")
                                   for r in site_requests()) > loads, what="the Tavrin page loaded")
        e2e.pump(1)
        journey.screenshot("10-installed-version-starts")

        # The check 20 s after the start finds the next version: a notification, and the tray
        # offers it.
        e2e.wait_until(lambda: self.desktop.notes("Update available"), 60,
                       what="the update notification")
        item = self.desktop.tray()
        offer = f"Update to {NEXT_VERSION}…"
        e2e.wait_until(lambda: any(p.get("label") == offer for _, p in item.layout()[2]),
                       what="the tray's update item")
        journey.screenshot("11-update-notification")
        item.click(item.id_of(offer))
        panel = program.window("panel")
        e2e.pump(2)
        journey.screenshot("12-update-banner")

        # "Install and restart", the first control of the panel while an update is pending: the
        # program installs the next version into its bundle folder and starts it in its place
        # (the same process, now running the new executable).
        pages = sum(r["path"] == "/en/tavrin/?app=desktop" for r in site_requests())
        journey.panel_tab(panel, 1, "space")
        e2e.wait_until(lambda: os.path.exists(executable)
                       and sha256(executable) == sha256(next_executable), 60,
                       what="the next version installed")
        e2e.wait_until(lambda: os.readlink(f"/proc/{program.pid}/exe") == executable, 60,
                       what="the program running the next version")
        self.assertTrue(any(r["path"].endswith(".tar.gz") and r["method"] == "GET"
                            for r in site_requests()))
        e2e.wait_until(lambda: sum(r["path"] == "/en/tavrin/?app=desktop"
                                   for r in site_requests()) > pages, 30,
                       what="the next version's Tavrin page")
        program.window("tavrin")
        journey.screenshot("13-restarted-as-the-next-version")

        # The next version's own check, 20 s after its start, finds nothing newer: no banner,
        # and the tray offers a check, not an update.
        checks = sum(r["path"] == "/dl/corvel-tavrin/updater/latest.json"
                     for r in site_requests())
        e2e.wait_until(lambda: sum(r["path"] == "/dl/corvel-tavrin/updater/latest.json"
                                   for r in site_requests()) > checks, 60,
                       what="the next version's update check")
        e2e.pump(2)
        item = self.desktop.tray()
        labels = [p.get("label") for _, p in item.layout()[2]]
        self.assertIn("Check for updates", labels)
        self.assertNotIn(offer, labels)
        item.click(item.id_of("Settings…"))
        panel = program.window("panel")
        e2e.pump(2)
        journey.screenshot("14-panel-of-the-next-version")
        journey.panel_tab(panel, tab("download"))  # brings the version into view
        journey.screenshot("15-version-of-the-next-version")


if __name__ == "__main__":
    unittest.main(verbosity=2)
