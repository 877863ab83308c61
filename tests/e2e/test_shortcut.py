"""Global shortcuts: a key combination pressed on the X server (xdotool, through XTEST) reaches
the press handler and its release the release handler; other combinations do not; a second
program asking for a taken combination gets an error text."""

import unittest

import desktop
import e2e

TOGGLE = "Shift+Meta+KeyM"
CLICK = "Shift+Meta+KeyL"


class Shortcut(unittest.TestCase):
    def setUp(self):
        self.probe = e2e.Probe("ct_services_probe", "shortcut", TOGGLE, CLICK)
        self.probe.expect("ready")
        self.assertEqual(self.probe.seen, [f"bound {TOGGLE}", f"bound {CLICK}", "ready"])

    def tearDown(self):
        self.probe.stop()

    def test_press_and_release_reach_their_handlers(self):
        desktop.x("xdotool", "keydown", "super+shift+m")
        self.probe.expect(f"press {TOGGLE}")
        self.probe.quiet_for(0.3, lambda l: l.startswith("release"))
        desktop.x("xdotool", "keyup", "m")
        self.probe.expect(f"release {TOGGLE}")
        desktop.x("xdotool", "keyup", "super+shift")
        desktop.x("xdotool", "key", "super+shift+l")
        self.probe.expect(f"press {CLICK}")
        self.probe.expect(f"release {CLICK}")

    def test_other_combinations_are_not_delivered(self):
        for keys in ("super+shift+alt+m", "shift+m", "super+m", "super+shift+k"):
            desktop.x("xdotool", "key", keys)
        self.probe.quiet_for(0.5, lambda l: l.startswith(("press", "release")))
        desktop.x("xdotool", "key", "super+shift+m")
        self.probe.expect(f"press {TOGGLE}")

    def test_a_taken_combination_is_refused_with_a_text(self):
        second = e2e.Probe("ct_services_probe", "shortcut", TOGGLE, "Shift+Meta+KeyK",
                           "Meta+NoSuchKey")
        try:
            second.expect("ready")
            self.assertEqual(second.seen, [
                f"refused {TOGGLE}: the shortcut <Shift><Super>m is taken by another program",
                "bound Shift+Meta+KeyK",
                "refused Meta+NoSuchKey: unknown key code NoSuchKey",
                "ready",
            ])
            # The first program keeps its grab.
            desktop.x("xdotool", "key", "super+shift+m")
            self.probe.expect(f"press {TOGGLE}")
            second.quiet_for(0.3, lambda l: l.startswith("press"))
        finally:
            second.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
