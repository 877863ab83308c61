"""The real program in a Wayland session, as most players' desktops are today (desktop.sh
--wayland: KWin, headless, with XWayland), checked through what KWin itself reports.

Started as a player starts it, the program runs under the session's XWayland: KWin keeps the
Tavrin window above the game, puts it back where the player left it, and the shortcut switches
click-through while the game, an X11 window as a game run through Wine or Proton is, has the
keyboard. Forced onto Wayland itself (GDK_BACKEND=wayland), where no client may keep itself above
others, place itself or take keys, the panel says so, and the window state keeps no place that
the desktop never reported.

Runs inside private_site.sh (the website) and desktop.sh --wayland --a11y."""

import json
import os
import subprocess
import tempfile
import unittest

# The test's own windows (the game) are X11 windows, under XWayland.
os.environ["GDK_BACKEND"] = "x11"

import desktop  # noqa: E402
import wayland  # noqa: E402

PROGRAM = os.environ["CT_PROGRAM"]
HERE = os.path.dirname(os.path.abspath(__file__))


def panel_texts():
    """The panel's text table, read from its module."""
    module = "file://" + os.path.join(HERE, "..", "..", "frontend", "src", "texts.js")
    script = f"import('{module}').then(m => process.stdout.write(JSON.stringify(m.TEXTS)))"
    out = subprocess.run(["node", "--input-type=module", "-e", script], capture_output=True,
                         text=True, check=True).stdout
    return {key: entry["en"] for key, entry in json.loads(out).items()}


TEXTS = panel_texts()


class WaylandSession(unittest.TestCase):
    def setUp(self):
        self.env = desktop.person(tempfile.mkdtemp(dir=desktop.WORK, prefix="person-"))
        # The program chooses its display by itself, as it does in a player's session.
        self.env.pop("GDK_BACKEND", None)
        desktop.write_settings(self.env, {"locale": "en"})

    def start(self, *args, env=None):
        program = desktop.Program(PROGRAM, env or self.env, *args)
        self.addCleanup(program.stop)
        return program

    def quit(self, program, env=None):
        done = subprocess.run([PROGRAM, "--quit"], env=env or self.env, capture_output=True,
                              text=True, timeout=desktop.LIMIT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(program.wait(), 0, program.log())

    def window_state(self):
        path = os.path.join(self.env["XDG_CONFIG_HOME"], desktop.IDENTIFIER, "window-state.json")
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def test_under_xwayland_the_window_stays_on_top_keeps_its_place_and_hears_the_shortcut(self):
        game = desktop.Game()
        self.addCleanup(game.close)
        program = self.start()
        tavrin = wayland.wait_for(lambda w: w["pid"] == program.pid and w["role"] == "tavrin",
                                  what="the Tavrin window")
        self.assertTrue(tavrin["x11"], tavrin)
        self.assertTrue(tavrin["keepAbove"], tavrin)
        self.assertEqual(tavrin["layer"], wayland.ABOVE, tavrin)

        # The game takes the keyboard, as a click on it does; KWin keeps the window above it.
        game_window = wayland.wait_for(lambda w: w["role"] == "game", what="the game")
        wayland.activate(game_window)
        wayland.settle()
        stacked = {w["role"]: w for w in wayland.windows()}
        self.assertTrue(stacked["game"]["active"])
        self.assertGreater(stacked["tavrin"]["stack"], stacked["game"]["stack"], stacked)

        # The shortcut, pressed while the game (X11) has the keyboard, switches click-through: a
        # click on the window reaches the game under it, and a second press takes it back.
        wid = program.window("tavrin")
        centre = (tavrin["x"] + tavrin["width"] // 2, tavrin["y"] + tavrin["height"] // 2)
        desktop.key("super+shift+l")
        desktop.wait_until(lambda: not wayland.takes_clicks(wid),
                           what="the window letting clicks through")
        desktop.click(*centre)
        desktop.wait_until(lambda: game.presses, what="the click reaching the game")
        desktop.key("super+shift+l")
        desktop.wait_until(lambda: wayland.takes_clicks(wid),
                           what="the window taking clicks again")
        presses = len(game.presses)
        desktop.click(*centre)
        desktop.pump(0.5)
        self.assertEqual(len(game.presses), presses, "a click on the window reached the game")

        # The player puts the window somewhere; after a restart KWin shows it there again.
        wayland.move(wayland.find(tavrin), 200, 50)
        self.quit(program)
        self.assertEqual({k: self.window_state()["tavrin"].get(k) for k in ("x", "y")},
                         {"x": 200, "y": 50})
        again = self.start()
        back = wayland.wait_for(lambda w: w["pid"] == again.pid and w["role"] == "tavrin",
                                what="the Tavrin window after the restart")
        self.assertEqual((back["x"], back["y"]), (200, 50), back)

    def test_forced_onto_wayland_the_panel_says_what_the_desktop_refuses(self):
        env = dict(self.env, GDK_BACKEND="wayland")
        program = self.start("--settings", env=env)
        own = desktop.wait_until(
            lambda: (lambda mine: mine if len(mine) == 2 else None)(
                [w for w in wayland.windows() if w["pid"] == program.pid]),
            what="both windows of the program")
        self.assertFalse(any(w["x11"] for w in own), own)
        # The Tavrin window is the narrower one; KWin does not keep it above anything.
        tavrin = min(own, key=lambda w: w["width"])
        self.assertFalse(tavrin["keepAbove"], tavrin)

        wanted = [TEXTS[k] for k in ("deskLimits", "deskOnTop", "deskPlace", "deskKeys",
                                     "deskHow", "hkDesktop")]
        shown = desktop.wait_until(
            lambda: (lambda texts: texts if all(any(w in t for t in texts) for w in wanted)
                     else None)(wayland.page_texts(program.pid)),
            what="the panel saying what this desktop does not allow")
        self.assertFalse([t for t in shown if TEXTS["hkTaken"] in t], shown)

        # The player drags the window elsewhere; the desktop never tells the program where.
        wayland.move(tavrin, 200, 50)
        self.quit(program, env=env)
        saved = self.window_state()["tavrin"]
        self.assertNotIn("x", saved, saved)
        self.assertNotIn("y", saved, saved)
        self.assertGreater(saved["width"], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
