"""The settings panel in the program's own web view (WebKitGTK on the GTK backend), served from
the asset table under its content security policy, with the schedule and digest fetched over
HTTPS from the local test website (private_site.sh) and a shell that answers the panel's
commands with canned views (the window probe).

It checks the panel the way a person would see it: the first-run choice, then the full panel
in the four locales, in the light and the dark scheme, drawn on the X server. Each drawing is
saved in the build folder (screenshots/panel-*.png) and checked pixel by pixel against the
page's own layout: the page's background, every card filled with the card colour and holding
drawn text, every heading inked, every main button in the accent colour. An empty page, a page
without its style sheet or a panel that failed to build fails these checks."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import desktop
import e2e

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")
LOCALES = ["zh-TW", "ja", "ko", "en"]
WIDTH = 440
# A line of only one or two kana or punctuation marks, or one that starts inside "ます。".
LONE_ENDING = re.compile(r"^[\u3041-\u309f、。）」]{1,2}$|^(す|ます)[。）]")



def panel_texts():
    """The panel's text table, read from its module."""
    module = "file://" + os.path.join(HERE, "..", "..", "frontend", "src", "texts.js")
    script = f"import('{module}').then(m => process.stdout.write(JSON.stringify(m.TEXTS)))"
    out = subprocess.run(["node", "--input-type=module", "-e", script], capture_output=True,
                         text=True, check=True).stdout
    return json.loads(out)


TEXTS = panel_texts()


def locale_labels():
    """The first-run choices' labels, read from the panel's module."""
    module = "file://" + os.path.join(HERE, "..", "..", "frontend", "src", "ui.js")
    script = f"import('{module}').then(m => process.stdout.write(JSON.stringify(m.LOCALE_LABELS)))"
    out = subprocess.run(["node", "--input-type=module", "-e", script], capture_output=True,
                         text=True, check=True).stdout
    return json.loads(out)


# The font packages of a machine that has only what the run command installs: the font for the
# four languages that scripts/install-deps.sh installs, and fontconfig's own (fonts-dejavu-core,
# which fontconfig depends on).
RUN_COMMAND_FONTS = ["fonts-noto-cjk", "fonts-dejavu-core"]


def fontconfig_of(packages, folder):
    """A fontconfig configuration under folder that sees the fonts of these packages and no
    other; returns its file."""
    fonts = os.path.join(folder, "fonts")
    os.makedirs(fonts, exist_ok=True)
    for package in packages:
        listed = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True,
                                check=True).stdout.split("\n")
        for path in listed:
            if path.endswith((".ttf", ".otf", ".ttc")) and os.path.isfile(path):
                link = os.path.join(fonts, os.path.basename(path))
                if not os.path.lexists(link):
                    os.symlink(path, link)
    conf = os.path.join(folder, "fonts.conf")
    with open(conf, "w", encoding="utf-8") as f:
        f.write(f"""<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig><dir>{fonts}</dir><cachedir>{folder}/cache</cachedir></fontconfig>
""")
    return conf


def uncovered(conf, text):
    """The characters of text that no font of the configuration has a glyph for."""
    env = {**os.environ, "FONTCONFIG_FILE": conf}
    missing = []
    for char in sorted(set(text) - set(" \n")):
        found = subprocess.run(["fc-list", f":charset={ord(char):x}", "file"], env=env,
                               capture_output=True, text=True, check=True).stdout
        if not found.strip():
            missing.append(char)
    return missing
SECTION_KEYS = ["secWindow", "secNotify", "secHotkeys", "secUpdate", "secAbout"]


def settings_view(locale, update):
    """The view the shell on this system gives: Linux, updating itself, its keys as Linux names
    them."""
    return {
        "settings": {"locale": locale, "alwaysOnTop": True, "opacity": 0.85, "clickThrough": False,
                     "notify": True, "alertPrefs": None},
        "clickThrough": False,
        "version": "0.1.0",
        "platform": "linux",
        "selfUpdate": True,
        "shortcuts": [{"id": "toggle", "keys": "Super+Shift+M", "ok": True},
                      {"id": "clickThrough", "keys": "Super+Shift+L", "ok": True}],
        "update": update,
    }


def publish_documents():
    """The schedule and a digest per language, served by the local website. The fixture schedule
    is given, on every server, a maintenance and a game update in the next hours, so that every
    locale has reminders ahead whatever the time of day the test runs at."""
    root = os.environ["CT_SITE_ROOT"]
    os.makedirs(os.path.join(root, "alerts"), exist_ok=True)
    with open(os.path.join(FIXTURES, "plan.json"), encoding="utf-8") as f:
        plan = json.load(f)
    hour = 3_600_000
    now = int(time.time() * 1000)
    for server in plan["servers"].values():
        server.setdefault("once", []).extend([
            {"id": "e2e-maint", "t": "maint", "at": now + 2 * hour, "end": now + 3 * hour,
             "what": "Maintenance", "en": "Maintenance"},
            {"id": "e2e-update", "t": "update", "at": now + 4 * hour, "what": "Version 9.9",
             "en": "Version 9.9"},
        ])
    with open(os.path.join(root, "alerts", "plan.json"), "w", encoding="utf-8") as f:
        json.dump(plan, f, ensure_ascii=False)
    with open(os.path.join(FIXTURES, "digest.en.json"), encoding="utf-8") as f:
        digest = json.load(f)
    for lang in LOCALES:
        with open(os.path.join(root, "alerts", f"digest.{lang}.json"), "w", encoding="utf-8") as f:
            json.dump({**digest, "lang": lang}, f)


def near(a, b, tolerance=6):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


# The layout as the page sees it: colours of the theme, and the boxes of what must show.
# Evaluated in the page: the lines of text as drawn, as the Chromium tests read them.
with open(os.path.join(HERE, "..", "js", "support", "drawn_lines.js"), encoding="utf-8") as f:
    DRAWN_LINES = f.read()
# Evaluated in the page: where the lines of each text break, as "before|after".
with open(os.path.join(HERE, "..", "js", "support", "line_breaks.js"), encoding="utf-8") as f:
    LINE_BREAKS = f.read()
# A break inside a word: in Korean between two syllables with no space; in Japanese between two
# kanji or before an ending that follows no comma or full stop.
INSIDE_A_WORD = {
    "ko": re.compile(r"[\uac00-\ud7a3]\|[\uac00-\ud7a3]"),
    "ja": re.compile(r"[\u4e00-\u9fff]\|[\u4e00-\u9fff]|[^、。\s]\|[\u3041-\u309fー、。）」]"),
}

LAYOUT = """
    const css = getComputedStyle(document.documentElement);
    const rgb = (name) => {
      const probe = document.createElement('i');
      probe.style.color = css.getPropertyValue(name);
      document.body.append(probe);
      const m = getComputedStyle(probe).color.match(/\\d+/g).map(Number);
      probe.remove();
      return m.slice(0, 3);
    };
    const box = (e) => { const r = e.getBoundingClientRect();
      return {x: r.x, y: r.y, width: r.width, height: r.height}; };
    const all = (sel) => [...document.querySelectorAll(sel)];
    const lines = """ + DRAWN_LINES + """;
    const breaks = """ + LINE_BREAKS + """;
    return {
      dark: matchMedia('(prefers-color-scheme: dark)').matches,
      lang: document.documentElement.lang,
      height: document.documentElement.scrollHeight,
      colors: {bg: rgb('--bg'), card: rgb('--card'), chip: rgb('--chip'), accent: rgb('--accent')},
      cards: all('main > section, main > .first').map(box),
      headings: all('main h2, main h3').map(e => ({...box(e), text: e.textContent})),
      buttons: all('main .btn:not(.ghost)').map(box),
      sections: all('main > section > h2').map(e => e.textContent),
      typeRows: all('.types .row').length,
      coming: all('ol.next li').map(e => e.textContent),
      overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      selectWidths: all('main > section').map(s => [...s.querySelectorAll('select')]
        .map(e => Math.round(e.getBoundingClientRect().width))),
      lines: lines(),
      breaks: breaks(),
    };"""


class Panel(unittest.TestCase):
    """One probe per colour scheme; the panel is shown at its full length for each screenshot."""

    @classmethod
    def setUpClass(cls):
        publish_documents()

    def open_panel(self, dark):
        env = {"GTK_THEME": "Adwaita:dark" if dark else "Adwaita"}
        probe = e2e.WindowProbe(env=env)
        self.addCleanup(probe.stop)
        update = None if dark else "0.2.0"
        probe.view = lambda locale: settings_view(locale, update)
        answers = {"get_settings": probe.view(None), "set_settings": probe.view("en"),
                   "schedule_notes": 0, "hint_locale": None, "test_notification": None,
                   "show_tavrin_window": None, "open_external": None, "check_update": None}
        for command, value in answers.items():
            probe.order("answer", command=command, value=value)
        probe.create("panel", url="index.html", local=True, width=WIDTH, height=680)
        probe.expect_event("load", label="panel", kind="finished")
        return probe

    @staticmethod
    def reminder_lists(probe):
        """The lists of notes handed to the shell so far."""
        return [e["args"]["notes"] for e in probe.events
                if e.get("ev") == "call" and e.get("command") == "schedule_notes"]

    def wait_for(self, probe, condition, what):
        # Within the page, so that the wait ends before the wait for the page's answer.
        body = f"""
            const end = Date.now() + {int(desktop.LIMIT * 750)};
            while (Date.now() < end) {{
              if ({condition}) return true;
              await new Promise(r => setTimeout(r, 50));
            }}
            return false;"""
        result = probe.run_in_page("panel", body)
        self.assertEqual(result, {"ok": True, "value": True}, f"the panel never showed {what}")

    def layout(self, probe):
        result = probe.run_in_page("panel", LAYOUT)
        self.assertTrue(result["ok"], result)
        return result["value"]

    def shoot(self, probe, name):
        """Shows the whole page in the window, draws it, saves it and checks its pixels."""
        height = self.layout(probe)["height"]
        for _ in range(5):  # until the window holds the page and the page holds still
            probe.order("resize", label="panel", width=WIDTH, height=height)
            probe.order("move", label="panel", x=0, y=0)
            self.wait_for(probe, f"innerHeight >= {height}", "its full length")
            probe.run_in_page("panel", "await new Promise(r => requestAnimationFrame("
                                       "() => requestAnimationFrame(() => setTimeout(r, 300))));")
            layout = self.layout(probe)
            if layout["height"] == height:
                break
            height = layout["height"]
        path = desktop.screenshot(f"panel-{name}", crop=(0, 0, WIDTH, height))
        self.check_drawing(desktop.Image(path), layout, name)
        return layout

    def check_drawing(self, image, layout, name):
        colors = layout["colors"]
        self.assertEqual((image.width, image.height), (WIDTH, layout["height"]), name)
        self.assertTrue(near(next(image.pixels({"x": 3, "y": 3, "width": 1, "height": 1})),
                             colors["bg"]), f"{name}: the page background")
        self.assertGreaterEqual(len(layout["cards"]), 1, f"{name}: no card drawn")
        for card in layout["cards"]:
            pixels = list(image.pixels(card, inset=14))
            self.assertGreater(len(pixels), 1000, f"{name}: a card of no size {card}")
            # Cards are filled with the card colour, the first-run choices with the chip colour.
            filled = sum(near(p, colors["card"]) or near(p, colors["chip"]) for p in pixels) / len(pixels)
            inked = sum(not near(p, colors["card"], 60) for p in pixels) / len(pixels)
            self.assertGreater(filled, 0.5, f"{name}: card {card} not in the card colour")
            self.assertGreater(inked, 0.01, f"{name}: card {card} holds nothing drawn")
        for heading in layout["headings"]:
            pixels = list(image.pixels(heading))
            inked = sum(not near(p, colors["card"], 60) for p in pixels)
            self.assertGreater(inked, 10, f"{name}: heading {heading['text']!r} not drawn")
        for button in layout["buttons"]:
            pixels = list(image.pixels(button, inset=2))
            accent = sum(near(p, colors["accent"]) for p in pixels) / len(pixels)
            self.assertGreater(accent, 0.5, f"{name}: button {button} not in the accent colour")

    def run_scheme(self, dark):
        scheme = "dark" if dark else "light"
        probe = self.open_panel(dark)

        # First run: the choice of language and server, in the browser's language.
        self.wait_for(probe, "document.querySelectorAll('.pick button').length === 4", "the choice")
        first = self.shoot(probe, f"first-run-{scheme}")
        self.assertEqual(first["dark"], dark)
        self.assertEqual(len(first["cards"]), 1)

        for locale in LOCALES:
            with self.subTest(locale=locale, scheme=scheme):
                probe.order("resize", label="panel", width=WIDTH, height=680)
                probe.order("answer", command="get_settings", value=probe.view(locale))
                probe.order("answer", command="set_settings", value=probe.view(locale))
                sent = len(self.reminder_lists(probe))
                probe.order("emit", event="tavrin://settings", payload=probe.view(locale))
                self.wait_for(probe, f"document.documentElement.lang === '{locale}' && "
                              "document.querySelectorAll('.types .row').length > 0", locale)
                # The recompute for the new locale reached the shell with reminders.
                desktop.wait_until(lambda: len(self.reminder_lists(probe)) > sent,
                                   what="the notes")
                self.assertTrue(self.reminder_lists(probe)[-1], "an empty list of notes")
                layout = self.shoot(probe, f"{locale}-{scheme}")
                self.assertEqual(layout["lang"], locale)
                self.assertEqual(layout["sections"], [TEXTS[k][locale] for k in SECTION_KEYS])
                self.assertEqual(len(layout["cards"]), 5)
                self.assertGreater(layout["typeRows"], 5)
                self.assertTrue(1 <= len(layout["coming"]) <= 4, layout["coming"])
                self.assertEqual(layout["overflow"], 0)
                # The selects of a section make one even column.
                for widths in layout["selectWidths"]:
                    self.assertLessEqual(len(set(widths)), 1, widths)
                self.assertGreater(len(layout["selectWidths"][1]), 5)
                # Japanese breaks between phrases: no line is a lone word ending like "す。".
                if locale == "ja":
                    self.assertGreater(len(layout["lines"]), 40)
                    lone = [line for line in layout["lines"] if LONE_ENDING.match(line)]
                    self.assertEqual(lone, [], layout["lines"])
                # Korean and Japanese words stay whole.
                if locale in INSIDE_A_WORD:
                    self.assertGreater(len(layout["breaks"]), 5)
                    inside = [b for b in layout["breaks"] if INSIDE_A_WORD[locale].search(b)]
                    self.assertEqual(inside, [], layout["breaks"])
                self.assertEqual(len(layout["buttons"]), 1 if dark else 2)  # and the banner's in light

    def test_light(self):
        self.run_scheme(dark=False)

    def test_dark(self):
        self.run_scheme(dark=True)

    def test_first_run_with_only_the_run_commands_fonts(self):
        """On a machine with only the fonts that the run command brings, every character of the
        first-run choice has a glyph, and the choice is drawn with them: no empty boxes."""
        folder = tempfile.mkdtemp(prefix="ct-fonts-")
        self.addCleanup(shutil.rmtree, folder, True)
        conf = fontconfig_of(RUN_COMMAND_FONTS, folder)
        seen = subprocess.run(["fc-list", "--format", "%{file}\\n"], capture_output=True,
                              text=True, check=True,
                              env={**os.environ, "FONTCONFIG_FILE": conf}).stdout.split()
        self.assertTrue(seen and all(p.startswith(os.path.join(folder, "fonts")) for p in seen),
                        f"other fonts are seen: {seen[:5]}")
        shown = "".join(locale_labels().values()) + "Corvel Tavrin" + "".join(
            TEXTS[key][locale] for key in ("tagline", "pickTitle", "pickNote") for locale in LOCALES)
        self.assertEqual(uncovered(conf, shown), [])

        # WebKit's sandbox shows its web processes a private /tmp, where this configuration and
        # its fonts are not: the probe draws this page without it.
        env = {"GTK_THEME": "Adwaita", "FONTCONFIG_FILE": conf,
               "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"}
        probe = e2e.WindowProbe(env=env)
        self.addCleanup(probe.stop)
        probe.order("answer", command="get_settings", value=settings_view(None, None))
        probe.order("answer", command="hint_locale", value=None)
        probe.order("answer", command="schedule_notes", value=0)
        probe.create("panel", url="index.html", local=True, width=WIDTH, height=680)
        probe.expect_event("load", label="panel", kind="finished")
        self.wait_for(probe, "document.querySelectorAll('.pick button').length === 4", "the choice")
        # The page sees only those fonts: a family of this machine that is not among them (the
        # Latin Noto Sans) is not there, so text asked in it falls back to the next family.
        missing = probe.run_in_page("panel", """
            const c = document.createElement('canvas').getContext('2d');
            const width = (font) => { c.font = font; return c.measureText('Corvel Tavrin 0.1.0').width; };
            return width("20px 'Noto Sans', monospace") === width('20px monospace');""")
        self.assertEqual(missing, {"ok": True, "value": True}, "the page sees other fonts")
        layout = self.shoot(probe, "first-run-run-command-fonts")
        self.assertEqual(len(layout["cards"]), 1)

    def test_language_list_near_the_screen_bottom(self):
        """The language drop-down shows its four entries whole wherever the panel stands: at the
        bottom of the screen as tall as where it has room below, on the screen and without
        scrolling, and the keyboard picks an entry from it."""
        probe = self.open_panel(dark=False)
        probe.order("answer", command="get_settings", value=probe.view("zh-TW"))
        probe.order("answer", command="set_settings", value=probe.view("en"))
        probe.order("emit", event="tavrin://settings", payload=probe.view("zh-TW"))
        self.wait_for(probe, "document.documentElement.lang === 'zh-TW' && "
                      "document.getElementById('control-locale') !== null", "zh-TW")
        pid = probe.proc.pid
        panel = desktop.window("panel", pid)
        screen = desktop._x().screen()
        screen_width, screen_height = screen.width_in_pixels, screen.height_in_pixels

        def place(at_y, height, block):
            """Gives the window this height at at_y and puts the select at the start or end of
            its view; returns the select's box on the screen."""
            probe.order("resize", label="panel", width=WIDTH, height=height)
            probe.order("move", label="panel", x=0, y=at_y)
            desktop.wait_until(lambda: desktop.geometry(panel)["y"] == at_y
                               and desktop.geometry(panel)["height"] == height,
                               what="the panel in place")
            self.wait_for(probe, f"innerHeight === {height}", "its new size")
            box = probe.run_in_page("panel", f"""
                const select = document.getElementById('control-locale');
                select.scrollIntoView({{block: '{block}'}});
                await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
                const r = select.getBoundingClientRect();
                return {{x: r.x, y: r.y, width: r.width, height: r.height}};""")
            self.assertTrue(box["ok"], box)
            at = desktop.geometry(panel)
            return {"x": at["x"] + box["value"]["x"], "y": at["y"] + box["value"]["y"],
                    "width": box["value"]["width"], "height": box["value"]["height"]}

        def popups():
            from Xlib import X
            found = []
            for win in screen.root.query_tree().children:
                attributes = win.get_attributes()
                # GTK's own input-only helper windows do not count.
                if (attributes.override_redirect and attributes.map_state == X.IsViewable
                        and attributes.win_class == X.InputOutput
                        and desktop._client(win)[1] == pid):
                    found.append(win.id)
            return found

        def open_list(select):
            desktop.click(int(select["x"] + select["width"] / 2),
                          int(select["y"] + select["height"] / 2))
            menu = desktop.wait_until(lambda: next(iter(popups()), None), what="the list")
            seen = [None]

            def settled():  # the same place and size on two looks in a row
                now, before = desktop.geometry(menu), seen[0]
                seen[0] = now
                return now if now == before and now["mapped"] else None
            return desktop.wait_until(settled, what="the list in place")

        # Where there is room below, the list's own height.
        roomy = open_list(place(0, 400, "start"))
        desktop.key("Escape")
        desktop.wait_until(lambda: not popups(), what="the list closed")
        self.assertEqual(probe.run_in_page("panel", "return document.documentElement.lang"),
                         {"ok": True, "value": "zh-TW"})
        top = place(0, 400, "end")
        # Room for four rows of text: a row is at least half as tall as the select.
        self.assertGreaterEqual(roomy["height"], 4 * 0.5 * top["height"], roomy)

        def open_low(gap):
            """The list with the window at the bottom of the screen, ending gap pixels below
            the select."""
            height = int(top["y"] + top["height"]) + gap
            select = place(screen_height - height, height, "end")
            self.assertEqual(select["height"], top["height"], select)
            return select, open_list(select)

        # From no room below the select to a little more than the list needs, and last the
        # list's height less a few pixels: a list opened below the select would stand that much
        # over the screen's edge.
        gaps = list(range(0, roomy["height"] + 20, 6)) + [roomy["height"] - 7]
        for gap in gaps:
            with self.subTest(gap=gap):
                select, low = open_low(gap)
                self.assertTrue(0 <= low["x"] and low["x"] + low["width"] <= screen_width,
                                f"the list runs off the screen: {low}")
                self.assertTrue(0 <= low["y"] and low["y"] + low["height"] <= screen_height,
                                f"the list runs off the screen: {low}")
                self.assertEqual(low["height"], roomy["height"],
                                 f"the list shrank to scroll: {low}")
                self.assertGreaterEqual(low["width"], int(select["width"]), low)
            if gap != gaps[-1]:
                desktop.key("Escape")
                desktop.wait_until(lambda: not popups(), what="the list closed")
        desktop.screenshot("panel-language-list", crop=(0, screen_height - 320, WIDTH + 40, 320))

        # The last entry, by the keyboard: the panel asks the shell for the locale and shows it.
        desktop.key("Down", "Down", "Down", "Return")
        desktop.wait_until(lambda: not popups(), what="the list closed")
        desktop.wait_until(
            lambda: any(e.get("ev") == "call" and e.get("command") == "set_settings"
                        and e["args"].get("settings", {}).get("locale") == "en"
                        for e in probe.events), what="the locale handed to the shell")
        self.wait_for(probe, "document.documentElement.lang === 'en'", "English")

    @classmethod
    def tearDownClass(cls):
        # The documents came over HTTPS from the website: the schedule once per probe (then
        # from the local-storage cache), the digest once per language.
        paths = [r["path"] for r in e2e.site_requests()]
        assert paths.count("/alerts/plan.json") >= 1, paths
        assert all(p.startswith("/alerts/") for p in paths), paths


class OfflinePage(unittest.TestCase):
    """The page the Tavrin window shows while its website cannot be reached, drawn in the web
    view: at the window's least width, and narrower, as a larger text would lay it out."""

    def test_korean_and_japanese_words_stay_whole(self):
        tool = os.path.join(os.environ["CT_BINARY_DIR"], "tests", "ct_offline_page")
        pages = {f"/{locale}": subprocess.run([tool, locale], capture_output=True, text=True,
                                              check=True).stdout for locale in INSIDE_A_WORD}
        site = e2e.SiteServer(pages)
        self.addCleanup(site.close)
        probe = e2e.WindowProbe()
        self.addCleanup(probe.stop)
        for locale in INSIDE_A_WORD:
            with self.subTest(locale=locale):
                probe.create(locale, url=site.url(f"/{locale}"), width=300, height=400)
                probe.expect_event("load", label=locale, kind="finished")
                probe.order("move", label=locale, x=0, y=0)
                for width in (300, 260, 230, 200):
                    probe.order("resize", label=locale, width=width, height=400)
                    # A page of the website's kind has no bridge: it posts its answer to the site.
                    probe.order("eval", label=locale, script=(
                        f"new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))"
                        f".then(() => fetch('/result', {{method: 'POST', body: JSON.stringify("
                        f"[innerWidth, ({LINE_BREAKS})()])}}));"))
                    seen_width, breaks = site.result()
                    self.assertEqual(seen_width, width)
                    self.assertGreater(len(breaks), 0, f"the message fits one line at {width} px")
                    inside = [b for b in breaks if INSIDE_A_WORD[locale].search(b)]
                    self.assertEqual(inside, [], f"at {width} px: {breaks}")
                    if width == 300:
                        time.sleep(1)  # drawn
                        desktop.screenshot(f"offline-{locale}", crop=(0, 0, 300, 400))
                probe.order("hide", label=locale)


if __name__ == "__main__":
    unittest.main(verbosity=2)
