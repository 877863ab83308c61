"""The real program on the desktop backend, against the local HTTPS test website: the first run
shows the panel; choosing a language in the panel opens the Tavrin window on the site's page for
it, translucent at the saved opacity; links and frames of other sites reach the browser hand-off
and do not load; closing hides; a second launch ends with 0 and brings the window back; quitting
and starting again (the tray's quit) keeps the language and the window's size and position.

Runs inside private_site.sh (the website and its hosts) and xsession.sh --wm (X server, window
manager, session bus). The steps build on each other and run in order."""

import json
import os
import subprocess
import time
import unittest

import e2e
import sni_host

PROGRAM = os.environ["CT_PROGRAM"]
ORIGIN = os.environ["CT_SITE_ORIGIN"]
SITE_HOST = ORIGIN.split("://", 1)[1].split(":")[0]
TITLE = "Corvel Tavrin"
AMBER = (0xE8, 0xA3, 0x3D)  # the test page's body
BLUE = (0, 0, 255)  # the window under the Tavrin window
OPACITY = 0.6


def wait(pred, timeout=60.0, what="condition"):
    """Waits for what the program, the site or the desktop does; a loaded CI machine is slow."""
    return e2e.wait_until(pred, timeout, what=what)


def requests():
    with open(os.environ["CT_SITE_LOG"]) as f:
        return [(r["host"], r["path"]) for r in map(json.loads, f) if r]


def windows():
    """Visible top-level windows titled like the program's, with their geometry."""
    out = e2e.x("xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$", check=False)
    found = {}
    for wid in out.split():
        geo = dict(line.split("=", 1) for line in
                   e2e.x("xdotool", "getwindowgeometry", "--shell", wid).split())
        found[wid] = {k: int(geo[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")}
    return found


def window_of_width(width, timeout=60.0):
    return wait(
        lambda: next((w for w, g in windows().items() if g["WIDTH"] == width), None),
        timeout, what=f"a visible window {width} wide")


def pixel(path, x, y):
    text = subprocess.run(["convert", path, "-crop", f"1x1+{x}+{y}", "-format",
                           "%[fx:int(255*r+.5)],%[fx:int(255*g+.5)],%[fx:int(255*b+.5)]",
                           "info:"], capture_output=True, text=True, check=True).stdout
    return tuple(int(v) for v in text.split(","))


def rendered(wid, timeout=60.0):
    """Waits until the window shows more than a plain background (its page has drawn)."""
    def spread():
        shot = subprocess.run(["import", "-window", wid, "png:-"], capture_output=True)
        if shot.returncode != 0:
            return False
        out = subprocess.run(["convert", "png:-", "-format", "%[fx:standard_deviation]", "info:"],
                             input=shot.stdout, capture_output=True)
        return out.returncode == 0 and float(out.stdout.decode() or 0) > 0.05
    wait(spread, timeout, what=f"window {wid} drawn")


def screenshot(name):
    path = os.path.join(os.environ.get("CT_BINARY_DIR", e2e.WORK), name)
    e2e.x("import", "-window", "root", path)
    return path


class Program(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.procs = []
        # The desktop's default handlers of web and mail addresses record what they are given.
        cls.opened_lines = staticmethod(e2e.record_browser())
        # A tray host, as a desktop panel would be.
        cls.watcher = sni_host.Watcher()
        # A compositor, so that translucent windows show what lies under them.
        cls.spawn(["xcompmgr"])
        # The first run: no language yet, an opacity chosen before.
        cls.config = os.path.join(os.environ["XDG_CONFIG_HOME"], "com.drevisk.corveltavrin")
        os.makedirs(cls.config, exist_ok=True)
        with open(os.path.join(cls.config, "settings.json"), "w") as f:
            json.dump({"locale": None, "opacity": OPACITY}, f)
        cls.program = cls.spawn([PROGRAM])

    @classmethod
    def spawn(cls, args):
        proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)
        cls.procs.append(proc)
        return proc

    @classmethod
    def tearDownClass(cls):
        cls.watcher.close()
        for proc in reversed(cls.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    def opened(self):
        return self.opened_lines()

    def test_1_the_first_run_shows_the_panel_alone(self):
        panel = window_of_width(440)
        self.assertEqual(list(windows()), [panel])
        self.assertEqual(windows()[panel]["HEIGHT"], 680)
        self.assertFalse([r for r in requests() if r[1].endswith("/tavrin/?app=desktop")])

    def test_2_choosing_a_language_opens_the_tavrin_page_translucent(self):
        panel = window_of_width(440)
        # The first-run choices are buttons in the order zh-TW, ja, ko, en: take Japanese.
        rendered(panel)  # the page draws its first view once it has the shell's answer
        time.sleep(0.5)
        e2e.x("xdotool", "windowactivate", "--sync", panel)
        e2e.x("xdotool", "key", "--delay", "100", "Tab", "Tab", "Return")
        tavrin = window_of_width(380)
        self.assertEqual(windows()[tavrin]["HEIGHT"], 680)
        wait(lambda: (SITE_HOST, "/ja/tavrin/?app=desktop") in requests(),
                       what="the Japanese Tavrin page")
        embed = (os.environ["CT_EMBED_HOST"], "/embed/ct-e2e")
        listed = (os.environ["CT_LISTED_HOST"], "/ad.html")
        service = (SITE_HOST, "/cdn-cgi/challenge.html")
        wait(lambda: {embed, listed, service} <= set(requests()),
                       what="the frames of listed hosts")
        unlisted = f"https://{os.environ['CT_UNLISTED_HOST']}/ad.html"
        wait(lambda: unlisted in self.opened(), what="the unlisted frame's hand-off")
        self.assertNotIn(os.environ["CT_UNLISTED_HOST"], {h for h, _ in requests()})
        with open(os.path.join(self.config, "settings.json")) as f:
            saved = json.load(f)
        self.assertEqual(saved["locale"], "ja")
        self.assertEqual(saved["opacity"], OPACITY)

        # Over a blue window the amber page shows blended at the saved opacity.
        under = os.path.join(e2e.WORK, "blue.png")
        subprocess.run(["convert", "-size", "700x800", "xc:#0000ff", under], check=True)
        self.spawn(["display", "-geometry", "+0+0", "-title", "under", under])
        under_wid = wait(
            lambda: e2e.x("xdotool", "search", "--onlyvisible", "--name", "^under$",
                          check=False).split(), what="the window under").pop()
        e2e.x("xdotool", "windowmove", "--sync", under_wid, "0", "0")
        e2e.x("xdotool", "windowactivate", "--sync", tavrin)
        e2e.x("xdotool", "windowmove", "--sync", tavrin, "100", "60")
        time.sleep(1.5)
        path = screenshot("e2e-tavrin-translucent.png")
        geo = windows()[tavrin]
        # Well inside the page's amber body, left of the frames.
        got = pixel(path, geo["X"] + 8, geo["Y"] + 600)
        want = [round(OPACITY * a + (1 - OPACITY) * b) for a, b in zip(AMBER, BLUE)]
        for g, w in zip(got, want):
            self.assertLessEqual(abs(g - w), 12, f"{got} is no blend like {want}")

    def test_3_links_to_other_sites_go_to_the_browser(self):
        tavrin = window_of_width(380)
        before = len(requests())
        e2e.x("xdotool", "windowactivate", "--sync", tavrin)
        e2e.x("xdotool", "key", "--delay", "100", "Tab", "Return")
        elsewhere = f"https://{os.environ['CT_ELSEWHERE_HOST']}"
        wait(lambda: f"{elsewhere}/news" in self.opened(), what="the link's hand-off")
        e2e.x("xdotool", "key", "--delay", "100", "Tab", "Return")
        wait(lambda: f"{elsewhere}/popup" in self.opened(),
                       what="the new-window link's hand-off")
        time.sleep(0.5)
        self.assertNotIn(os.environ["CT_ELSEWHERE_HOST"], {h for h, _ in requests()})
        # The page stayed: nothing of the site was fetched again.
        self.assertEqual(len(requests()), before)
        self.assertIn(tavrin, windows())

    def test_4_closing_hides_and_a_second_launch_brings_it_back(self):
        tavrin = window_of_width(380)
        e2e.close_window(tavrin)
        wait(lambda: tavrin not in windows(), what="the window hidden")
        self.assertIsNone(self.program.poll())
        second = subprocess.run([PROGRAM], capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        wait(lambda: tavrin in windows(), what="the window back")

    def test_5_quitting_and_starting_again_keeps_the_language_size_and_place(self):
        tavrin = window_of_width(380)
        e2e.x("xdotool", "windowsize", "--sync", tavrin, "400", "700")
        e2e.x("xdotool", "windowmove", "--sync", tavrin, "210", "40")
        time.sleep(0.5)
        before = windows()[tavrin]
        self.assertEqual((before["WIDTH"], before["HEIGHT"]), (400, 700))
        item = sni_host.Item(self.watcher.bus,
                             wait(lambda: self.watcher.items, what="the tray")[-1][1])
        item.click(item.id_of("終了"))  # "Quit", in the shell's Japanese
        self.assertEqual(self.program.wait(timeout=20), 0)
        wait(lambda: not windows(), what="every window gone")

        loads = requests().count((SITE_HOST, "/ja/tavrin/?app=desktop"))
        type(self).program = self.spawn([PROGRAM])
        again = wait(lambda: list(windows()), what="the Tavrin window again")
        self.assertEqual(len(again), 1)  # the panel stays hidden
        wait(
            lambda: requests().count((SITE_HOST, "/ja/tavrin/?app=desktop")) == loads + 1,
            what="the Japanese page again")
        after = windows()[again[0]]
        self.assertEqual(after, before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
