"""Windows on the GTK backend as the X server and the window manager see them: attributes,
operations, close requests, and click-through by an empty input shape."""

import re
import time
import unittest

import e2e

CLICK = ("document.addEventListener('mousedown', "
         "e => window.__ctBridge.invoke('report', {click: e.button}));")


def xid(title):
    """The X window with this title (the client window, inside the manager's frame)."""
    ids = e2e.wait_until(lambda: e2e.x("xdotool", "search", "--name", f"^{title}$",
                                       check=False).split(), what=f"window {title}")
    return ids[0]


def info(wid):
    text = e2e.x("xwininfo", "-id", wid)
    field = lambda name: re.search(rf"{name}:\s+(\S+)", text).group(1)
    return {"width": int(field("Width")), "height": int(field("Height")),
            "depth": int(field("Depth")), "map": field("Map State")}


def states(wid):
    return e2e.x("xprop", "-id", wid, "_NET_WM_STATE").split("=", 1)[-1]


class Windows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.probe = e2e.WindowProbe()

    @classmethod
    def tearDownClass(cls):
        cls.probe.stop()

    def create(self, label, **spec):
        self.probe.create(label, url="index.html", local=True, **spec)
        self.probe.expect_event("load", label=label, kind="finished")

    def test_attributes_as_the_x_server_sees_them(self):
        self.create("tavrin", title="Corvel Tavrin", width=380, height=680, min=[300, 400],
                    transparent=True, top=True)
        self.create("plain", width=440, height=680, resizable=False, decorations=False)
        tavrin, plain = xid("Corvel Tavrin"), xid("Probe plain")

        self.assertEqual(info(tavrin), {"width": 380, "height": 680, "depth": 32,
                                        "map": "IsViewable"})
        self.assertIn("_NET_WM_STATE_ABOVE", states(tavrin))
        hints = e2e.x("xprop", "-id", tavrin, "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 300 by 400", hints)
        self.assertNotIn("maximum size", hints)
        # A plain window: ordinary visual, not on top, fixed size, no decorations.
        self.assertEqual(info(plain), {"width": 440, "height": 680, "depth": 24,
                                       "map": "IsViewable"})
        self.assertNotIn("_NET_WM_STATE_ABOVE", states(plain))
        plain_hints = e2e.x("xprop", "-id", plain, "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 440 by 680", plain_hints)
        self.assertIn("maximum size: 440 by 680", plain_hints)
        motif = e2e.x("xprop", "-id", plain, "_MOTIF_WM_HINTS")
        self.assertRegex(motif, r"= 0x2, 0x0, 0x0")  # decorations flag set, no decorations
        self.assertEqual(self.probe.order("size", label="tavrin")["value"], [380, 680])

    def test_hidden_at_creation_then_shown_and_hidden(self):
        self.create("hidden", visible=False)
        self.assertEqual(e2e.x("xdotool", "search", "--onlyvisible", "--name", "^Probe hidden$",
                               check=False).strip(), "")
        self.assertFalse(self.probe.order("visible", label="hidden")["value"])
        self.assertTrue(self.probe.order("show", label="hidden")["ok"])
        wid = xid("Probe hidden")
        e2e.wait_until(lambda: info(wid)["map"] == "IsViewable", what="mapped")
        self.assertTrue(self.probe.order("visible", label="hidden")["value"])
        self.probe.order("hide", label="hidden")
        e2e.wait_until(lambda: info(wid)["map"] == "IsUnMapped", what="unmapped")
        # Asked from a runtime worker, the question is answered on the main thread.
        self.probe.send(op="worker_visible", label="hidden")
        self.assertEqual(self.probe.expect_event("result", op="worker_visible")["value"], False)

    def test_always_on_top_minimize_and_focus(self):
        self.create("ops")
        wid = xid("Probe ops")
        self.probe.order("top", label="ops", on=True)
        e2e.wait_until(lambda: "_NET_WM_STATE_ABOVE" in states(wid), what="above")
        self.probe.order("top", label="ops", on=False)
        e2e.wait_until(lambda: "_NET_WM_STATE_ABOVE" not in states(wid), what="not above")

        e2e.x("xdotool", "windowminimize", "--sync", wid)
        e2e.wait_until(lambda: self.probe.order("minimized", label="ops")["value"],
                       what="minimized")
        self.assertTrue(self.probe.order("visible", label="ops")["value"])
        self.probe.order("unminimize", label="ops")
        e2e.wait_until(lambda: not self.probe.order("minimized", label="ops")["value"],
                       what="unminimized")
        e2e.wait_until(lambda: info(wid)["map"] == "IsViewable", what="mapped")

        self.create("other")
        other = xid("Probe other")
        e2e.wait_until(lambda: e2e.x("xdotool", "getactivewindow").strip() == other,
                       what="the new window active")
        self.assertTrue(self.probe.order("focus", label="ops")["ok"])
        e2e.wait_until(lambda: e2e.x("xdotool", "getactivewindow").strip() == wid,
                       what="focus")
        self.probe.order("hide", label="other")
        self.assertEqual(self.probe.order("focus", label="other"),
                         {"ev": "result", "op": "focus", "label": "other", "ok": False,
                          "error": "the window is hidden"})

    def test_close_request_can_be_prevented(self):
        self.create("keep", keep_open=True)
        self.create("gone")
        for label, close_kept in (("keep", True), ("gone", False)):
            wid = xid(f"Probe {label}")
            e2e.close_window(wid)
            self.probe.expect_event("close_requested", label=label)
            if close_kept:
                e2e.wait_until(lambda: info(wid)["map"] == "IsUnMapped", what="hidden")
                self.assertEqual(self.probe.order("visible", label=label)["value"], False)
            else:
                self.probe.expect_event("destroyed", label=label)
                self.assertEqual(self.probe.order("visible", label=label)["error"], "no window")

    def test_click_through_reaches_the_window_below(self):
        for label, on_top in (("lower", False), ("upper", True)):
            self.create(label, width=300, height=200, top=on_top, transparent=on_top)
            self.probe.order("move", label=label, x=600, y=300)
            self.probe.order("eval", label=label, script=CLICK)
        lower, upper = xid("Probe lower"), xid("Probe upper")
        e2e.wait_until(lambda: e2e.x("xdotool", "getwindowgeometry", lower)
                       == e2e.x("xdotool", "getwindowgeometry", upper).replace(upper, lower),
                       what="windows on the same place")

        def clicked():
            e2e.x("xdotool", "mousemove", "750", "420", "click", "1")
            return self.probe.expect_event("report")["caller"]["window"]

        self.assertEqual(clicked(), "upper")
        self.probe.order("ignore", label="upper", on=True)
        time.sleep(0.3)
        self.assertEqual(clicked(), "lower")
        # The window stays where it is, on top and visible, while clicks pass through it.
        self.assertEqual(info(upper)["map"], "IsViewable")
        self.assertIn("_NET_WM_STATE_ABOVE", states(upper))
        self.probe.order("ignore", label="upper", on=False)
        time.sleep(0.3)
        self.assertEqual(clicked(), "upper")


if __name__ == "__main__":
    unittest.main(verbosity=2)
