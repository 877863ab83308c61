"""The real program on the desktop backend, against the local HTTPS test website: the first run
shows the panel; choosing a language in the panel opens the Tavrin window on the site's page for
it, translucent at the saved opacity; links of other sites reach the browser hand-off and do not
load, and a frame of a host that no rule admits neither loads nor reaches the browser; closing
hides; a second launch ends with 0 and brings the window back; quitting and starting again (the
tray's quit) keeps the language and the window's size and position.

Runs inside private_site.sh (the website and its hosts) and desktop.sh --wm --compositor --a11y
(X server, window manager, compositing manager so that translucent windows show what lies under
them, session bus, the accessibility bus through which the harness finds the pages' controls).
Each test starts the program afresh with a person's folders of its own."""

import os
import subprocess
import tempfile
import unittest

import desktop
import e2e
import sni_host

PROGRAM = os.environ["CT_PROGRAM"]
ORIGIN = os.environ["CT_SITE_ORIGIN"]
SITE_HOST = ORIGIN.split("://", 1)[1].split(":")[0]
AMBER = (0xE8, 0xA3, 0x3D)  # the test page's body
BLUE = (0, 0, 255)  # the window under the Tavrin window
OPACITY = 0.6
JA_PAGE = (SITE_HOST, "/ja/tavrin/?app=desktop")


def requests(since=0):
    return [(r["host"], r["path"]) for r in e2e.site_requests(since)]


def place(wid):
    g = desktop.geometry(wid)
    return {k: g[k] for k in ("x", "y", "width", "height")}


class Program(unittest.TestCase):
    def setUp(self):
        self.env = desktop.person(tempfile.mkdtemp(dir=desktop.WORK, prefix="person-"))
        # The desktop's default handlers of web and mail addresses record what they are given.
        self.opened = e2e.record_browser(self.env)
        # A tray host, as a desktop panel would be.
        self.watcher = sni_host.Watcher()
        self.addCleanup(self.watcher.close)
        self.since = len(e2e.site_requests())

    def start(self, settings):
        desktop.write_settings(self.env, settings)
        program = desktop.Program(PROGRAM, self.env)
        self.addCleanup(program.stop)
        return program

    def start_in_japanese(self):
        """The program of a person who chose Japanese, once its Tavrin page and the page's frames
        have loaded."""
        program = self.start({"locale": "ja", "opacity": OPACITY})
        tavrin = program.window("tavrin")
        desktop.wait_until(lambda: JA_PAGE in requests(self.since), what="the Japanese Tavrin page")
        self.wait_for_frames()
        # The page reports its load event, once its frames are in; the hidden panel asks for the
        # schedule.
        desktop.wait_until(lambda: any(p.startswith("/__ct/loaded") for _, p in
                                       requests(self.since)), what="the Tavrin page loaded")
        desktop.wait_until(lambda: (SITE_HOST, "/alerts/plan.json") in requests(self.since),
                           what="the panel asking for the schedule")
        return program, tavrin

    def wait_for_frames(self):
        embed = (os.environ["CT_EMBED_HOST"], "/embed/ct-e2e")
        listed = (os.environ["CT_LISTED_HOST"], "/ad.html")
        service = (SITE_HOST, "/cdn-cgi/challenge.html")
        desktop.wait_until(lambda: {embed, listed, service} <= set(requests(self.since)),
                           what="the frames of listed hosts")
        # The page's load event waits for every frame, the unlisted one's cancelled navigation
        # too: by then nothing reached the browser without a click.
        desktop.wait_until(lambda: any(p.startswith("/__ct/loaded") for _, p in
                                       requests(self.since)), what="the Tavrin page loaded")
        self.assertEqual(self.opened(), [])

    def test_the_first_run_shows_the_panel_alone(self):
        program = self.start({"locale": None, "opacity": OPACITY})
        panel = program.window("panel")
        self.assertEqual(desktop.windows(pid=program.pid), [panel])
        self.assertEqual(desktop.geometry(panel)["height"], 680)
        self.assertFalse([r for r in requests(self.since) if r[1].endswith("/tavrin/?app=desktop")])

    def test_choosing_a_language_opens_the_tavrin_page_translucent(self):
        program = self.start({"locale": None, "opacity": OPACITY})
        program.window("panel")
        # The first-run choice of Japanese, with the keyboard.
        program.panel().press("choice-ja", "Return")
        tavrin = program.window("tavrin")
        self.assertEqual(desktop.geometry(tavrin)["height"], 680)
        desktop.wait_until(lambda: JA_PAGE in requests(self.since),
                           what="the Japanese Tavrin page")
        self.wait_for_frames()
        self.assertNotIn(os.environ["CT_UNLISTED_HOST"], {h for h, _ in requests(self.since)})
        saved = desktop.read_settings(self.env)
        self.assertEqual(saved["locale"], "ja")
        self.assertEqual(saved["opacity"], OPACITY)

        # Over a blue window the amber page shows blended at the saved opacity.
        under = desktop.Game(BLUE, at=(0, 0), size=(700, 800))
        self.addCleanup(under.close)
        desktop.focus(tavrin)
        desktop.move(tavrin, 100, 60)
        geo = desktop.geometry(tavrin)
        # Well inside the page's amber body, left of the frames.
        at = (geo["x"] + 8, geo["y"] + 600)
        want = [round(OPACITY * a + (1 - OPACITY) * b) for a, b in zip(AMBER, BLUE)]
        blended = lambda: all(abs(g - w) <= 12  # noqa: E731
                              for g, w in zip(desktop.pixel(*at), want))
        desktop.wait_until(blended, what=f"the page blended like {want} over the blue window")
        path = desktop.screenshot("e2e-tavrin-translucent")
        got = desktop.Image(path).pixel(*at)
        for g, w in zip(got, want):
            self.assertLessEqual(abs(g - w), 12, f"{got} is no blend like {want}")

    def test_links_to_other_sites_go_to_the_browser(self):
        program, tavrin = self.start_in_japanese()
        page = program.page("tavrin")
        before = len(requests(self.since))
        elsewhere = f"https://{os.environ['CT_ELSEWHERE_HOST']}"
        page.press("elsewhere", "Return")
        desktop.wait_until(lambda: f"{elsewhere}/news" in self.opened(),
                           what="the link's hand-off")
        page.press("popup", "Return")
        desktop.wait_until(lambda: f"{elsewhere}/popup" in self.opened(),
                           what="the new-window link's hand-off")
        # A third gesture on the same page, after both: its hand-off comes once the page has
        # taken the two before it, with whatever they would have loaded asked for by then.
        page.press("mail", "Return")
        desktop.wait_until(lambda: any(u.startswith("mailto:") for u in self.opened()),
                           what="the mail link's hand-off")
        self.assertNotIn(os.environ["CT_ELSEWHERE_HOST"], {h for h, _ in requests(self.since)})
        # The page stayed: nothing of the site was fetched again (the updater's own check may
        # come at any time and is not the page's).
        fetched = [r for r in requests(self.since)[before:] if not r[1].endswith("/latest.json")]
        self.assertEqual(fetched, [])
        self.assertIn(tavrin, desktop.windows("tavrin", program.pid))

    def test_closing_hides_and_a_second_launch_brings_it_back(self):
        program, tavrin = self.start_in_japanese()
        desktop.close(tavrin)
        desktop.wait_until(lambda: not program.shown("tavrin"), what="the window hidden")
        self.assertIsNone(program.proc.poll())
        second = subprocess.run([PROGRAM], env=self.env, capture_output=True, text=True,
                                timeout=desktop.LIMIT)
        self.assertEqual(second.returncode, 0, second.stderr)
        desktop.wait_until(lambda: tavrin in desktop.windows("tavrin", program.pid),
                           what="the window back")

    def test_quitting_and_starting_again_keeps_the_language_size_and_place(self):
        program, tavrin = self.start_in_japanese()
        desktop.resize(tavrin, 400, 700)
        desktop.move(tavrin, 210, 40)
        desktop.wait_until(lambda: (place(tavrin)["width"], place(tavrin)["height"]) == (400, 700),
                           what="the window's new size")
        before = place(tavrin)
        item = self.watcher.item()
        item.click(item.id_of("終了"))  # "Quit", in the shell's Japanese
        self.assertEqual(program.wait(), 0, program.log())
        desktop.wait_until(lambda: not desktop.windows("tavrin") and not desktop.windows("panel"),
                           what="every window gone")

        loads = requests(self.since).count(JA_PAGE)
        again = desktop.Program(PROGRAM, self.env)
        self.addCleanup(again.stop)
        tavrin = again.window("tavrin")
        self.assertEqual(desktop.windows(pid=again.pid), [tavrin])  # the panel stays hidden
        desktop.wait_until(lambda: requests(self.since).count(JA_PAGE) == loads + 1,
                           what="the Japanese page again")
        self.assertEqual(place(tavrin), before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
