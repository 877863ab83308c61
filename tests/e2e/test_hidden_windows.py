"""The program's windows hidden and shown again, as a person hides them (the close button,
Super+Shift+M) and brings them back (a launch): the Tavrin window comes back where the person put
it, at its size, and keeps that place across a restart; the panel's page, renewed while the
panel is hidden, is laid out at the window's size when it shows, is kept when the panel shows
again within the renewal's delay, and is not renewed while a call it made awaits its answer.
The Tavrin window paints a background of its own until its page has drawn.

Runs inside private_site.sh (the website) and desktop.sh --wm --compositor --a11y (X server,
window manager, compositing manager, session bus, accessibility bus). Each test starts the
program afresh for a person who has chosen English. Screenshots: screenshots/hidden-windows/.
"""

import json
import os
import subprocess
import tempfile
import time
import unittest

import desktop
import e2e
import sni_host

PROGRAM = os.environ["CT_PROGRAM"]
MANIFEST = "/dl/corvel-tavrin/updater/latest.json"
GAME = (200, 30, 30)
# How long a hidden panel waits before its page is renewed (the GTK window's renewal delay).
RENEW_DELAY = 5.0


def place(wid):
    g = desktop.geometry(wid)
    return {k: g[k] for k in ("x", "y", "width", "height")}


def misbehave(faults):
    e2e.publish("/.faults.json", json.dumps(faults))


class HiddenWindows(unittest.TestCase):
    def setUp(self):
        self.env = desktop.person(tempfile.mkdtemp(dir=desktop.WORK, prefix="person-"))
        desktop.write_settings(self.env, {"locale": "en"})
        e2e.publish("/alerts/plan.json", json.dumps({"v": 1, "servers": {}, "copy": {}}))
        misbehave({})
        self.addCleanup(misbehave, {})
        self.since = len(e2e.site_requests())
        # A tray host, as a desktop panel would be.
        self.watcher = sni_host.Watcher()
        self.addCleanup(self.watcher.close)

    def start(self):
        """The program, once its set-up is done (its tray item answers on its main loop): the
        global shortcuts are registered by then."""
        program = desktop.Program(PROGRAM, self.env)
        self.addCleanup(program.stop)
        program.window("tavrin")
        self.watcher.item(program.pid).prop("Id")
        return program

    def launch(self, *args):
        done = subprocess.run([PROGRAM, *args], env=self.env, capture_output=True, text=True,
                              timeout=desktop.LIMIT)
        self.assertEqual(done.returncode, 0, done.stderr)

    def asked(self, path):
        return sum(r["path"] == path for r in e2e.site_requests(self.since))

    def open_panel(self, program):
        """The panel shown by a launch with --settings, once its page shows the language
        select; the window and the select's extents on the screen."""
        self.launch("--settings")
        wid = program.window("panel")
        select = program.panel().control("locale")
        from gi.repository import Atspi

        box = select.get_extents(Atspi.CoordType.SCREEN)
        return wid, (box.x, box.y, box.width, box.height)

    def close(self, program, wid, role):
        desktop.close(wid)
        desktop.wait_until(lambda: not program.shown(role), what=f"the {role} window hidden")

    def test_the_tavrin_window_comes_back_where_the_person_put_it(self):
        program = self.start()
        tavrin = program.window("tavrin")
        desktop.move(tavrin, 800, 100)
        desktop.resize(tavrin, 400, 620)
        desktop.pump(0.5)
        before = place(tavrin)
        self.assertEqual((before["width"], before["height"]), (400, 620))

        # Super+Shift+M twice, then the close button and a launch.
        desktop.x("xdotool", "key", "super+shift+m")
        desktop.wait_until(lambda: not program.shown("tavrin"), what="the window hidden")
        desktop.x("xdotool", "key", "super+shift+m")
        program.window("tavrin")
        desktop.pump(0.5)
        self.assertEqual(place(tavrin), before)
        self.close(program, tavrin, "tavrin")
        self.launch()
        program.window("tavrin")
        desktop.pump(0.5)
        self.assertEqual(place(tavrin), before)

        # Quit and start again: the window state kept that place.
        self.launch("--quit")
        self.assertEqual(program.wait(), 0, program.log())
        again = self.start()
        tavrin = again.window("tavrin")
        desktop.pump(0.5)
        self.assertEqual(place(tavrin), before)

    def test_a_panel_renewed_while_hidden_is_laid_out_at_its_size_when_shown(self):
        # A schedule that is no schedule is never cached: each load of the page asks for it.
        misbehave({"/alerts/plan.json": "garbage"})
        program = self.start()
        panel, select = self.open_panel(program)
        self.assertEqual(desktop.x("xprop", "-id", str(panel), "_NET_WM_NAME").split(" = ")[1],
                         '"Corvel Tavrin Settings"\n')
        pages = desktop.web_processes(program.pid)
        plans = self.asked("/alerts/plan.json")

        # Hidden past the renewal's delay: a fresh page in a web process of its own, which loads
        # (and asks for the schedule) while the window is hidden.
        hidden = time.monotonic()
        self.close(program, panel, "panel")
        desktop.wait_until(lambda: not pages <= desktop.web_processes(program.pid),
                           what="the panel's page renewed")
        self.assertGreaterEqual(time.monotonic() - hidden, RENEW_DELAY - 0.5)
        desktop.wait_until(lambda: self.asked("/alerts/plan.json") > plans,
                           what="the renewed page loaded")
        desktop.pump(1)

        # Shown again: the select as wide as it was, and where it was.
        shown_panel, renewed = self.open_panel(program)
        self.assertEqual(shown_panel, panel)
        for was, now, what in zip(select, renewed, ("x", "y", "width", "height")):
            self.assertLessEqual(abs(was - now), 1, f"the select's {what}: {select} → {renewed}")
        # Wide enough for its language's name ("English"), not just its padding.
        self.assertGreater(renewed[2], 60)
        path = desktop.screenshot("hidden-windows/panel-after-renewal", after=[panel])
        # The select shows its language: its text is dark on the light select.
        shot = desktop.Image(path)
        x, y, width, height = renewed
        dark = [p for p in shot.pixels({"x": x, "y": y, "width": width, "height": height}, 3)
                if max(p) < 110]
        self.assertGreater(len(dark), 20, "no text in the select")

    def test_a_panel_shown_again_within_the_delay_keeps_its_page(self):
        program = self.start()
        panel, _ = self.open_panel(program)
        pages = desktop.web_processes(program.pid)
        self.close(program, panel, "panel")
        time.sleep(RENEW_DELAY / 2)
        self.launch("--settings")
        program.window("panel")
        # Past the time the renewal would have come, and longer: the same page.
        time.sleep(RENEW_DELAY + 2)
        self.assertEqual(desktop.web_processes(program.pid), pages)
        self.assertTrue(program.panel().enabled("locale"))

    def test_a_check_the_page_asked_for_holds_the_renewal_until_it_answers(self):
        program = self.start()
        panel, _ = self.open_panel(program)
        # The update site takes the check's request and never answers: the updater gives up
        # after 30 silent seconds.
        misbehave({MANIFEST: "stall"})
        checks = self.asked(MANIFEST)
        program.panel().press("check", "space")
        desktop.wait_until(lambda: self.asked(MANIFEST) > checks, what="the panel's check")
        asked = time.monotonic()
        pages = desktop.web_processes(program.pid)
        self.close(program, panel, "panel")
        time.sleep(RENEW_DELAY * 2)
        self.assertEqual(desktop.web_processes(program.pid), pages,
                         "renewed while the check ran")
        # Once the check has answered (it failed), the hidden page is renewed.
        desktop.wait_until(lambda: not pages <= desktop.web_processes(program.pid),
                           what="the panel's page renewed after the answer")
        self.assertGreater(time.monotonic() - asked, 30)

    def test_the_tavrin_window_paints_a_background_until_its_page_has_drawn(self):
        game = desktop.Game(GAME)
        self.addCleanup(game.close)
        # The site takes the page's request and never answers: the page never draws.
        misbehave({"/en/tavrin/": "stall"})
        program = self.start()
        tavrin = program.window("tavrin")
        desktop.wait_until(lambda: self.asked("/en/tavrin/?app=desktop") > 0,
                           what="the page asked for")
        desktop.pump(2)
        g = desktop.geometry(tavrin)
        path = desktop.screenshot("hidden-windows/tavrin-before-its-page")
        shot = desktop.Image(path)
        inside = list(shot.pixels(g, 4))
        # Neither black nor the game under the window: the window's own light background.
        self.assertTrue(all(min(p) > 200 for p in inside),
                        f"the window shows {sorted(set(inside))[:5]}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
