"""The real program on a desktop without a tray host (as stock GNOME is): every tray action is
reached by a launch instead. A second launch with --settings reveals the panel, --toggle hides and
shows the Tavrin window, a plain one brings back both windows, --quit ends the program with 0;
--help, --version and a mistake are answered by the launch itself, with no display. A launch
without a display (ssh, a text console, a service) hands its option to the running program all
the same; with none running, it says so and ends with 1 (--quit: 0, nothing to quit). Both windows
carry the program's application id and icon, so that docks group them under its desktop entry.
The first start without a tray says in a notification where the panel and Quit are.

Runs inside private_site.sh (the website) and desktop.sh --wm (X server, window manager, session
bus, and no StatusNotifierWatcher). Each test starts the program afresh for a person who has
chosen English."""

import os
import subprocess
import tempfile
import unittest

import desktop
from test_notification import NotificationServer

PROGRAM = os.environ["CT_PROGRAM"]


class NoTray(unittest.TestCase):
    def setUp(self):
        self.env = desktop.person(tempfile.mkdtemp(dir=desktop.WORK, prefix="person-"))
        desktop.write_settings(self.env, {"locale": "en"})

    def launch(self, *args, env=None):
        """A later launch, which hands its option over and ends."""
        done = subprocess.run([PROGRAM, *args], env=env or self.env, capture_output=True,
                              text=True, timeout=desktop.LIMIT)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def start(self):
        program = desktop.Program(PROGRAM, self.env)
        self.addCleanup(program.stop)
        program.window("tavrin")
        desktop.wait_until(lambda: "tray unavailable: " in program.log(),
                           what="the program saying it has no tray")
        self.assertFalse(program.shown("panel"))
        return program

    def assert_dressed(self, wid):
        wm_class, icons = desktop.identity(wid)
        self.assertEqual(wm_class, (desktop.IDENTIFIER, desktop.IDENTIFIER))
        self.assertIn((32, 32), icons)

    def test_every_tray_action_is_reached_by_a_launch(self):
        program = self.start()
        tavrin = program.window("tavrin")
        self.assert_dressed(tavrin)

        self.launch("--settings")
        panel = program.window("panel")
        self.assert_dressed(panel)

        self.launch("--toggle")
        desktop.wait_until(lambda: not program.shown("tavrin"), what="the Tavrin window hidden")
        self.launch("--toggle")
        program.window("tavrin")

        # With both windows closed, a plain launch brings both back: without a tray the panel
        # would be out of reach otherwise.
        desktop.close(panel)
        desktop.close(tavrin)
        desktop.wait_until(lambda: not program.shown("panel") and not program.shown("tavrin"),
                           what="both windows hidden")
        self.launch()
        program.window("tavrin")
        program.window("panel")

        self.launch("--quit")
        self.assertEqual(program.wait(), 0, program.log())
        self.assertFalse(desktop.windows(pid=program.pid, mapped=None))

    def test_the_first_start_without_a_tray_says_where_the_panel_and_quit_are(self):
        server = NotificationServer()
        self.addCleanup(server.close)
        program = self.start()
        desktop.wait_until(lambda: server.received, what="the notice")
        (app, _, _, title, body, *_), = server.received
        self.assertEqual((app, title), ("Corvel Tavrin", "Corvel Tavrin is running"))
        self.assertIn("right-click the program in your list of applications", body)
        program.stop()
        # Told once: the next start says nothing.
        program = self.start()
        desktop.pump(2)
        self.assertEqual(len(server.received), 1)

    def test_quit_with_nothing_running_starts_nothing(self):
        done = self.launch("--quit")
        self.assertEqual(done.stdout, "")
        self.assertFalse(desktop.windows("tavrin") or desktop.windows("panel"))

    def bare(self):
        """The person's environment without a display."""
        return {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}

    def test_a_launch_without_a_display_reaches_the_running_program(self):
        program = self.start()
        self.launch("--toggle", env=self.bare())
        desktop.wait_until(lambda: not program.shown("tavrin"), what="the Tavrin window hidden")
        self.launch("--settings", env=self.bare())
        program.window("panel")
        self.launch("--quit", env=self.bare())
        self.assertEqual(program.wait(), 0, program.log())

    def test_without_a_display_and_nothing_running_the_launch_says_so(self):
        for args in (["--settings"], ["--toggle"], []):
            done = subprocess.run([PROGRAM, *args], env=self.bare(), capture_output=True,
                                  text=True, timeout=desktop.LIMIT)
            self.assertEqual(done.returncode, 1, f"{args}: {done.stderr}")
            self.assertEqual(done.stderr, "corvel-tavrin: Corvel Tavrin is not running, and no "
                             "display could be opened to start it on (DISPLAY and WAYLAND_DISPLAY "
                             "name none that answers)\n", args)
        # Nothing to quit is no failure.
        self.assertEqual(self.launch("--quit", env=self.bare()).stderr, "")

    def test_help_version_and_mistakes_need_no_display(self):
        bare = self.bare()
        self.assertIn("--settings", self.launch("--help", env=bare).stdout)
        self.assertRegex(self.launch("--version", env=bare).stdout, r"^Corvel Tavrin \d+\.\d+\.\d+")
        wrong = subprocess.run([PROGRAM, "--bogus"], env=bare, capture_output=True, text=True,
                               timeout=desktop.LIMIT)
        self.assertEqual(wrong.returncode, 2)
        self.assertTrue(wrong.stderr.startswith("corvel-tavrin: unknown argument: --bogus\n"))
        self.assertIn("Usage: corvel-tavrin", wrong.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
