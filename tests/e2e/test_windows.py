"""Windows on the GTK backend as the X server and the window manager see them: attributes,
operations, close requests, and click-through by an empty input shape."""

import unittest

import desktop
import e2e

CLICK = ("document.addEventListener('mousedown', "
         "e => window.__ctBridge.invoke('report', {click: e.button}));")


def info(wid):
    g = desktop.geometry(wid)
    return {"width": g["width"], "height": g["height"], "depth": g["depth"],
            "map": "IsViewable" if g["mapped"] else "IsUnMapped"}


class Windows(unittest.TestCase):
    def setUp(self):
        self.probe = e2e.WindowProbe()
        self.addCleanup(self.probe.stop)

    def create(self, label, **spec):
        self.probe.create(label, url="index.html", local=True, **spec)
        self.probe.expect_event("load", label=label, kind="finished")

    def xid(self, label):
        """The X window of the window with this label: the framework gives it the label as its
        role."""
        return desktop.window(label, self.probe.proc.pid, mapped=False)

    def test_attributes_as_the_x_server_sees_them(self):
        self.create("tavrin", title="Corvel Tavrin", width=380, height=680, min=[300, 400],
                    transparent=True, top=True)
        self.create("plain", width=440, height=680, resizable=False, decorations=False)
        tavrin, plain = self.xid("tavrin"), self.xid("plain")
        self.assertEqual((desktop.role_of(tavrin), desktop.role_of(plain)), ("tavrin", "plain"))

        self.assertEqual(info(tavrin), {"width": 380, "height": 680, "depth": 32,
                                        "map": "IsViewable"})
        self.assertIn("_NET_WM_STATE_ABOVE", desktop.states(tavrin))
        hints = desktop.x("xprop", "-id", str(tavrin), "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 300 by 400", hints)
        self.assertNotIn("maximum size", hints)
        # A plain window: ordinary visual, not on top, fixed size, no decorations.
        self.assertEqual(info(plain), {"width": 440, "height": 680, "depth": 24,
                                       "map": "IsViewable"})
        self.assertNotIn("_NET_WM_STATE_ABOVE", desktop.states(plain))
        plain_hints = desktop.x("xprop", "-id", str(plain), "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 440 by 680", plain_hints)
        self.assertIn("maximum size: 440 by 680", plain_hints)
        motif = desktop.x("xprop", "-id", str(plain), "_MOTIF_WM_HINTS")
        self.assertRegex(motif, r"= 0x2, 0x0, 0x0")  # decorations flag set, no decorations
        self.assertEqual(self.probe.order("size", label="tavrin")["value"], [380, 680])

    def test_hidden_at_creation_then_shown_and_hidden(self):
        self.create("hidden", visible=False)
        self.assertEqual(desktop.windows("hidden", self.probe.proc.pid), [])
        self.assertFalse(self.probe.order("visible", label="hidden")["value"])
        self.assertTrue(self.probe.order("show", label="hidden")["ok"])
        wid = self.xid("hidden")
        desktop.wait_until(lambda: info(wid)["map"] == "IsViewable", what="mapped")
        self.assertTrue(self.probe.order("visible", label="hidden")["value"])
        self.probe.order("hide", label="hidden")
        desktop.wait_until(lambda: info(wid)["map"] == "IsUnMapped", what="unmapped")
        # Asked from a runtime worker, the question is answered on the main thread.
        self.probe.send(op="worker_visible", label="hidden")
        self.assertEqual(self.probe.expect_event("result", op="worker_visible")["value"], False)

    def test_always_on_top_minimize_and_focus(self):
        self.create("ops")
        wid = self.xid("ops")
        self.probe.order("top", label="ops", on=True)
        desktop.wait_until(lambda: "_NET_WM_STATE_ABOVE" in desktop.states(wid), what="above")
        self.probe.order("top", label="ops", on=False)
        desktop.wait_until(lambda: "_NET_WM_STATE_ABOVE" not in desktop.states(wid),
                           what="not above")

        desktop.minimize(wid)
        desktop.wait_until(lambda: self.probe.order("minimized", label="ops")["value"],
                           what="minimized")
        self.assertTrue(self.probe.order("visible", label="ops")["value"])
        self.probe.order("unminimize", label="ops")
        desktop.wait_until(lambda: not self.probe.order("minimized", label="ops")["value"],
                           what="unminimized")
        desktop.wait_until(lambda: info(wid)["map"] == "IsViewable", what="mapped")

        self.create("other")
        other = self.xid("other")
        desktop.wait_until(lambda: desktop.active_window() == other, what="the new window active")
        self.assertTrue(self.probe.order("focus", label="ops")["ok"])
        desktop.wait_until(lambda: desktop.active_window() == wid, what="focus")
        self.probe.order("hide", label="other")
        self.assertEqual(self.probe.order("focus", label="other"),
                         {"ev": "result", "op": "focus", "label": "other", "ok": False,
                          "error": "the window is hidden"})

    def test_close_request_can_be_prevented(self):
        self.create("keep", keep_open=True)
        self.create("gone")
        for label, close_kept in (("keep", True), ("gone", False)):
            wid = self.xid(label)
            desktop.close(wid)
            self.probe.expect_event("close_requested", label=label)
            if close_kept:
                desktop.wait_until(lambda: info(wid)["map"] == "IsUnMapped", what="hidden")
                self.assertEqual(self.probe.order("visible", label=label)["value"], False)
            else:
                self.probe.expect_event("destroyed", label=label)
                self.assertEqual(self.probe.order("visible", label=label)["error"], "no window")

    def test_click_through_reaches_the_window_below(self):
        for label, on_top in (("lower", False), ("upper", True)):
            self.create(label, width=300, height=200, top=on_top, transparent=on_top)
            self.probe.order("move", label=label, x=600, y=300)
            self.probe.order("eval", label=label, script=CLICK)
        lower, upper = self.xid("lower"), self.xid("upper")
        place = lambda wid: {k: v for k, v in desktop.geometry(wid).items()  # noqa: E731
                             if k in ("x", "y", "width", "height")}
        desktop.wait_until(lambda: place(lower) == place(upper), what="windows on the same place")

        def clicked():
            desktop.x("xdotool", "mousemove", "750", "420", "click", "1")
            return self.probe.expect_event("report")["caller"]["window"]

        self.assertEqual(clicked(), "upper")
        self.probe.order("ignore", label="upper", on=True)
        desktop.wait_until(lambda: desktop.takes_clicks(upper) is False,
                           what="an empty input shape")
        self.assertEqual(clicked(), "lower")
        # The window stays where it is, on top and visible, while clicks pass through it.
        self.assertEqual(info(upper)["map"], "IsViewable")
        self.assertIn("_NET_WM_STATE_ABOVE", desktop.states(upper))
        self.probe.order("ignore", label="upper", on=False)
        desktop.wait_until(lambda: desktop.takes_clicks(upper), what="the input shape back")
        self.assertEqual(clicked(), "upper")


if __name__ == "__main__":
    unittest.main(verbosity=2)
