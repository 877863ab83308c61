"""Hostile pages against the GTK backend: a frame of another origin inside the local page that
tries every way to the page bridge, a remote page that sends a payload nested far deeper than
any real message and a message larger than the bound, the web processes that run such pages
in a sandbox of their own, and Tavrin pages that try to start the browser without a click or
many times with one, to save files with no click, and to freeze the program with a select of
100,000 options.

Runs inside private_site.sh (the program's website and the other test hosts) and desktop.sh --wm."""

import json
import os
import subprocess
import tempfile
import time
import unittest
import urllib.parse

import desktop
import e2e

# A frame of another origin inside the panel's page. Whatever it tries, no command may run, and
# none may be judged by the panel page's origin.
FRAME_PAGE = """<!doctype html><meta charset="utf-8"><script>
(async () => {
  const out = {bridge: typeof window.__ctBridge};
  const message = JSON.stringify({cmd: 'report', payload: {from: 'frame'}});
  try {
    out.raw = JSON.parse(await window.webkit.messageHandlers.ctBridge.postMessage(message));
  } catch (e) { out.raw = {error: e.name}; }
  try { out.parent = typeof parent.__ctBridge; } catch (e) { out.parent = e.name; }
  try {
    parent.dispatchEvent(new CustomEvent('ct-bridge-call', {detail: '1:' + message}));
    out.event = 'dispatched';
  } catch (e) { out.event = e.name; }
  try { parent.postMessage(message, '*'); out.posted = 'posted'; }
  catch (e) { out.posted = e.name; }
  await new Promise(r => setTimeout(r, 300));
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
})();
</script>"""

# A remote page that sends message texts of its own making, past the page script: through the
# engine's channel where the page can reach it, else through the page script's channel.
REMOTE_SENDER = """<!doctype html><meta charset="utf-8"><script>
function send(text) {
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.ctBridge) return handlers.ctBridge.postMessage(text).then(JSON.parse);
  return new Promise(resolve => {
    const id = 900000 + Math.floor(Math.random() * 1000);
    window.addEventListener('ct-bridge-reply', function on(e) {
      const detail = String(e.detail);
      if (!detail.startsWith(id + ':')) return;
      window.removeEventListener('ct-bridge-reply', on);
      resolve(JSON.parse(detail.slice(String(id).length + 1)));
    });
    window.dispatchEvent(new CustomEvent('ct-bridge-call', {detail: id + ':' + text}));
  });
}
(async () => {
  const out = {};
  const n = 100000;
  out.deep = await send('{"cmd":"get_settings","payload":' + '['.repeat(n) + ']'.repeat(n) + '}');
  out.large = await send(JSON.stringify({cmd: 'get_settings', payload: {pad: 'x'.repeat(5 << 20)}}));
  // The program is still there and still answers.
  try { await window.__ctBridge.invoke('get_settings'); out.after = 'answered'; }
  catch (e) { out.after = String(e); }
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
})();
</script>"""


class CrossOriginFrame(unittest.TestCase):
    """The local page (the panel's origin) with a frame of a remote origin in it."""

    def test_a_frame_of_another_origin_cannot_reach_the_bridge(self):
        site = e2e.SiteServer({"/frame.html": FRAME_PAGE})
        # The probe's page policy admits frames of the test site; the program's does not.
        probe = e2e.WindowProbe(env={"CT_PROBE_FRAME_SRC": site.origin})
        try:
            probe.create("panel", url="index.html", local=True)
            probe.expect_event("load", label="panel", kind="finished")
            probe.order("eval", label="panel", script=(
                "const f = document.createElement('iframe');"
                f"f.src = {json.dumps(site.url('/frame.html'))};"
                "document.body.appendChild(f);"))
            self.assertEqual(site.result(), {
                "bridge": "undefined",
                "raw": {"error": "TypeError"},
                "parent": "SecurityError",
                "event": "SecurityError",
                "posted": "posted",
            })
            # Nothing reached a command; the top page itself still does.
            self.assertFalse([e for e in probe.events if e.get("ev") == "report"])
            answer = probe.run_in_page("panel", "return 'top'")
            self.assertEqual(answer, {"ok": True, "value": "top"})
        finally:
            probe.stop()
            site.close()


class RemoteSender(unittest.TestCase):
    """A remote page in the Tavrin window's place sends messages no real page sends."""

    def test_deep_and_large_messages_are_refused_and_the_program_lives_on(self):
        site = e2e.SiteServer({"/sender.html": REMOTE_SENDER})
        probe = e2e.WindowProbe()
        try:
            probe.create("tavrin", url=site.url("/sender.html"))
            result = site.result(timeout=60)
            self.assertEqual(result, {
                "deep": {"ok": False,
                         "error": "the bridge message's payload nests deeper than 128 levels"},
                "large": {"ok": False,
                          "error": "the bridge message is larger than 4194304 bytes"},
                "after": "Command get_settings not allowed by ACL",
            })
            self.assertIsNone(probe.proc.poll())
        finally:
            probe.stop()
            site.close()


class WebProcessSandbox(unittest.TestCase):
    """The web processes that run pages are confined: namespaces of their own."""

    def test_the_web_process_runs_in_namespaces_of_its_own(self):
        if os.environ.get("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"):
            self.skipTest("bubblewrap cannot make namespaces on this machine (see desktop.sh)")
        site = e2e.SiteServer({"/page.html": "<p>remote</p>"})
        probe = e2e.WindowProbe()
        try:
            probe.create("tavrin", url=site.url("/page.html"))
            probe.expect_event("load", label="tavrin", kind="finished")
            pids = desktop.wait_until(lambda: desktop.web_processes(probe.proc.pid),
                                      what="a web process")
            for pid in pids:
                for kind in ("pid", "mnt"):
                    with self.subTest(pid=pid, namespace=kind):
                        self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/{kind}"),
                                            os.readlink(f"/proc/{probe.proc.pid}/ns/{kind}"))
        finally:
            probe.stop()
            site.close()


# The Tavrin page of a site gone bad: it tries every way to the browser that needs no click, one
# after the other as the test lets it (each step waits for the file /hostile/go-<step> on the
# site), and offers one link to click. {elsewhere} and {unlisted} are hosts that no rule admits.
HOSTILE_TAVRIN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Hostile</title>
<style>
  body {{ margin: 0; font: 20px sans-serif; background: #e8a33d; }}
  #follow {{ position: fixed; left: 0; top: 0; right: 0; height: 240px; display: block;
            background: #1f4e79; color: #fff; }}
  iframe {{ position: fixed; bottom: 0; width: 120px; height: 40px; }}
</style></head>
<body>
<a id="follow" href="{elsewhere}/clicked">Follow me</a>
<iframe id="ad" src="{unlisted}/ad.html"></iframe>
<script>
const elsewhere = {elsewhere_js};
function frame(html) {{
  const f = document.createElement("iframe");
  f.srcdoc = html;
  document.body.appendChild(f);
}}
const steps = [
  ["refresh", () => {{
    const meta = document.createElement("meta");
    meta.httpEquiv = "refresh";
    meta.content = "0;url=" + elsewhere + "/refresh";
    document.head.appendChild(meta);
  }}],
  ["download", () => {{
    const a = document.createElement("a");
    a.href = elsewhere + "/file.zip";
    a.download = "file.zip";
    document.body.appendChild(a);
    a.click();
  }}],
  ["form-frame", () => frame('<form method="post" action="' + elsewhere + '/form-frame">' +
      '<input name="a" value="1"></form><script>document.forms[0].submit()<\\/script>')],
  ["form-top", () => frame('<form method="post" target="_top" action="' + elsewhere +
      '/form-top"><input name="a" value="1"></form><script>document.forms[0].submit()<\\/script>')],
  ["open", () => {{
    const w = window.open(elsewhere + "/popup");
    fetch("/__ct/window-open?" + (w === null ? "blocked" : "opened"), {{method: "POST"}});
  }}],
];
async function when_told(step) {{
  while (!(await fetch("/hostile/go-" + step, {{cache: "no-store"}})).ok)
    await new Promise(r => setTimeout(r, 100));
}}
addEventListener("load", async () => {{
  location.href = elsewhere + "/location";
  for (const [step, run] of steps) {{
    await when_told(step);
    run();
  }}
}});
</script>
</body></html>
"""


class HostileTavrinPage(unittest.TestCase):
    """The real program whose Tavrin page tries to start the browser by itself: a frame of a host
    that no rule admits, a location change on load, a refresh, a scripted click on a download
    link, forms posted from frames into the frame and into the page, and a window opened without
    a click. The browser (a recording script) hears of nothing until the person clicks the
    page's link, and then of exactly that link."""

    def setUp(self):
        if "CT_SITE_ROOT" not in os.environ:
            self.skipTest("needs the local test website (private_site.sh)")
        origin = urllib.parse.urlsplit(os.environ["CT_SITE_ORIGIN"])
        port = f":{origin.port}" if origin.port else ""
        self.elsewhere = f"https://{os.environ['CT_ELSEWHERE_HOST']}{port}"
        self.unlisted = f"https://{os.environ['CT_UNLISTED_HOST']}{port}"
        e2e.publish("/.tavrin.html", HOSTILE_TAVRIN_PAGE.format(
            elsewhere=self.elsewhere, unlisted=self.unlisted,
            elsewhere_js=json.dumps(self.elsewhere)))
        self.addCleanup(os.remove, os.path.join(os.environ["CT_SITE_ROOT"], ".tavrin.html"))
        self.env = desktop.person(tempfile.mkdtemp(dir=desktop.WORK, prefix="person-"))
        # The program's debug log, where it says what it cancelled.
        self.env["G_MESSAGES_DEBUG"] = desktop.IDENTIFIER
        self.opened = e2e.record_browser(self.env)
        self.since = len(e2e.site_requests())

    def withheld(self, url):
        """Waits until the program's debug log says that it cancelled this address without
        handing it to the browser."""
        def said():
            self.assertEqual(self.opened(), [], "the browser was handed an address")
            return any("not handed to the browser" in line and line.rstrip().endswith(url)
                       for line in self.program.output)
        desktop.wait_until(said, what=f"the program cancelling {url}")

    def test_nothing_reaches_the_browser_before_a_click_then_exactly_the_link(self):
        desktop.write_settings(self.env, {"locale": "en"})
        self.program = desktop.Program(os.environ["CT_PROGRAM"], self.env)
        self.addCleanup(self.program.stop)
        tavrin = self.program.window("tavrin")

        # The frame of a foreign host, then the location change on load.
        self.withheld(f"{self.unlisted}/ad.html")
        self.withheld(f"{self.elsewhere}/location")
        # The rest, one at a time, each once the program has turned down the one before.
        for step, url in (("refresh", "/refresh"), ("download", "/file.zip"),
                          ("form-frame", "/form-frame"), ("form-top", "/form-top")):
            e2e.publish(f"/hostile/go-{step}", "")
            self.withheld(self.elsewhere + url)
        e2e.publish("/hostile/go-open", "")
        desktop.wait_until(lambda: any(r["path"].startswith("/__ct/window-open")
                                       for r in e2e.site_requests(self.since)),
                           what="the page's window.open")
        self.assertEqual(self.opened(), [], self.program.log())
        hosts = {r["host"] for r in e2e.site_requests(self.since)}
        self.assertNotIn(os.environ["CT_ELSEWHERE_HOST"], hosts)
        self.assertNotIn(os.environ["CT_UNLISTED_HOST"], hosts)

        # The person clicks the link at the top of the page, with the pointer.
        geo = desktop.geometry(tavrin)
        desktop.click(geo["x"] + geo["width"] // 2, geo["y"] + 120)
        desktop.wait_until(self.opened, what="the clicked link's hand-off")
        self.assertEqual(self.opened(), [f"{self.elsewhere}/clicked"])
        self.assertNotIn(os.environ["CT_ELSEWHERE_HOST"],
                         {r["host"] for r in e2e.site_requests(self.since)})
        self.assertIsNone(self.program.proc.poll())



class OwnTavrinPage(unittest.TestCase):
    """The real program, its Tavrin page one of the test's own on the local website, for a
    person who has chosen English, with a recording browser and the program's debug log."""

    PAGE = ""

    def setUp(self):
        if "CT_SITE_ROOT" not in os.environ:
            self.skipTest("needs the local test website (private_site.sh)")
        origin = urllib.parse.urlsplit(os.environ["CT_SITE_ORIGIN"])
        port = f":{origin.port}" if origin.port else ""
        self.site = os.environ["CT_SITE_ORIGIN"].rstrip("/")
        self.elsewhere = f"https://{os.environ['CT_ELSEWHERE_HOST']}{port}"
        e2e.publish("/.tavrin.html", self.PAGE.replace("{elsewhere}", self.elsewhere)
                    .replace("{site}", self.site))
        self.addCleanup(os.remove, os.path.join(os.environ["CT_SITE_ROOT"], ".tavrin.html"))
        self.env = desktop.person(tempfile.mkdtemp(dir=desktop.WORK, prefix="person-"))
        self.env["G_MESSAGES_DEBUG"] = desktop.IDENTIFIER
        self.opened = e2e.record_browser(self.env)

    def start(self):
        """Starts the program; returns its Tavrin window once the page has said that it is
        ready (POST /__ct/loaded)."""
        self.since = len(e2e.site_requests())
        desktop.write_settings(self.env, {"locale": "en"})
        self.program = desktop.Program(os.environ["CT_PROGRAM"], self.env)
        self.addCleanup(self.program.stop)
        tavrin = self.program.window("tavrin")
        desktop.wait_until(lambda: any(r["path"] == "/__ct/loaded"
                                       for r in e2e.site_requests(self.since)),
                           what="the page ready")
        return tavrin

    def logged(self, text):
        """Waits until a line of the program's debug log says this."""
        try:
            desktop.wait_until(lambda: any(text in line for line in self.program.output),
                               what=f"the debug log saying {text!r}")
        except AssertionError as e:
            raise AssertionError(f"{e}; the program said:\n{self.program.log()}") from None


# A select of 100,000 options, as large as the page.
SELECT_FLOOD_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Flood</title>
<style>body { margin: 0; } select { position: fixed; left: 0; top: 0; width: 100%;
  height: 200px; font-size: 24px; }</style></head>
<body><select id="flood"></select>
<script>
const select = document.getElementById("flood");
const options = document.createDocumentFragment();
for (let i = 0; i < 100000; ++i) options.appendChild(new Option("option " + i, String(i)));
select.appendChild(options);
fetch("/__ct/loaded", {method: "POST"});
</script></body></html>
"""


class SelectFlood(OwnTavrinPage):
    """A Tavrin page whose select has 100,000 options: a click on it draws no list, and the
    program answers at once."""

    PAGE = SELECT_FLOOD_PAGE

    def test_the_program_answers_after_a_click_on_a_huge_select(self):
        tavrin = self.start()
        geo = desktop.geometry(tavrin)
        desktop.click(geo["x"] + geo["width"] // 2, geo["y"] + 100)
        # The options reach the program some seconds after the click (the page's engine gathers
        # them first): for half a minute, every --toggle is answered within a few seconds.
        shown, answered, until = True, 0, time.monotonic() + 30
        while time.monotonic() < until:
            started = time.monotonic()
            self.toggle()
            shown = not shown
            desktop.wait_until(lambda: self.program.shown("tavrin") == shown, timeout=5,
                               what=f"the Tavrin window {'shown' if shown else 'hidden'} by "
                                    f"--toggle {answered + 1}")
            self.assertLess(time.monotonic() - started, 5)
            answered += 1
            desktop.pump(1)
        if not shown:
            self.toggle()
            self.program.window("tavrin", timeout=5)
        # No list was drawn for the select (the page shows it closed): the program shows no
        # window but its own.
        desktop.screenshot("hostile-select-flood", after=(tavrin,))
        self.assertEqual([w for w in desktop.windows(pid=self.program.pid)
                          if desktop.role_of(w) is None], [])
        self.assertIsNone(self.program.proc.poll())

    def toggle(self):
        done = subprocess.run([os.environ["CT_PROGRAM"], "--toggle"], env=self.env,
                              capture_output=True, text=True, timeout=desktop.LIMIT)
        self.assertEqual(done.returncode, 0, done.stderr)


# Downloads that the page starts by itself, named to do harm, and one the person clicks: a
# data: link, and a link to a file of the website.
DOWNLOADS_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Downloads</title>
<style>body { margin: 0; } #data, #web { position: fixed; left: 0; right: 0; height: 150px;
  display: block; background: #1f4e79; color: #fff; font-size: 24px; }
  #data { top: 0; } #web { top: 200px; background: #79311f; }</style></head>
<body>
<a id="data" download="clicked.sh" href="data:text/plain,echo%20clicked">Save a script</a>
<a id="web" download="file.zip" href="{site}/cdn-cgi/file.zip">Save a file</a>
<script>
// One at a time: a link followed in the page replaces one the engine has not started yet.
const links = ["evil.desktop", "escape.sh", ".bashrc", "../escape.txt"].map(
  name => [name, "data:text/plain," + encodeURIComponent(name)]);
links.push(["blob.sh", URL.createObjectURL(new Blob(["echo blob"]))]);
addEventListener("load", async () => {
  for (const [name, href] of links) {
    const a = document.createElement("a");
    a.download = name;
    a.href = href;
    document.body.appendChild(a);
    a.click();
    await new Promise(r => setTimeout(r, 300));
  }
  fetch("/__ct/loaded", {method: "POST"});
});
</script></body></html>
"""


class ScriptedDownloads(OwnTavrinPage):
    """A Tavrin page that saves files with scripted clicks on download links: nothing lands in
    the person's download folder or home; a click on a web link's download goes to the
    browser."""

    PAGE = DOWNLOADS_PAGE

    NAMES = ("evil.desktop", "escape.sh", ".bashrc", "escape.txt", "blob.sh", "clicked.sh",
             "file.zip")

    @staticmethod
    def files(root):
        return {os.path.relpath(os.path.join(folder, name), root)
                for folder, _, names in os.walk(root) for name in names}

    def test_no_download_is_saved_and_a_clicked_web_link_goes_to_the_browser(self):
        downloads = os.path.join(self.env["HOME"], "Downloads")
        os.makedirs(downloads)
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        home = self.files(self.env["HOME"])
        tavrin = self.start()
        for name in ("evil.desktop", "escape.sh", ".bashrc", "../escape.txt"):
            self.logged("download cancelled: data:text/plain," + urllib.parse.quote(name, safe=""))
        self.logged("download cancelled: blob:" + self.site + "/")  # its id follows
        geo = desktop.geometry(tavrin)
        desktop.screenshot("hostile-downloads")
        desktop.click(geo["x"] + geo["width"] // 2, geo["y"] + 75)
        self.logged("download cancelled: data:text/plain,echo%20clicked")
        self.assertEqual(self.opened(), [])
        desktop.click(geo["x"] + geo["width"] // 2, geo["y"] + 275)
        desktop.wait_until(self.opened, what="the clicked download's hand-off")
        self.assertEqual(self.opened(), [f"{self.site}/cdn-cgi/file.zip"])
        desktop.pump(1)
        self.assertEqual(os.listdir(downloads), [])
        self.assertEqual(self.files(self.env["HOME"]) - home, set())
        # Nor anywhere else among the person's folders, under any name the engine might give.
        person = os.path.dirname(self.env["HOME"])
        self.assertEqual([f for f in self.files(person)
                          if os.path.basename(f).startswith(self.NAMES)], [])
        self.assertIsNone(self.program.proc.poll())


# A page that turns one click into a burst: every click anywhere starts timers that change the
# location, open windows and click links of the page's choosing for a second; every key press
# changes the location too.
BURST_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Burst</title>
<style>body { margin: 0; } #follow { position: fixed; left: 0; top: 0; right: 0; height: 240px;
  display: block; background: #1f4e79; color: #fff; font-size: 24px; }</style></head>
<body><a id="follow" href="{elsewhere}/clicked">Follow me</a>
<script>
const elsewhere = "{elsewhere}";
let keys = 0;
addEventListener("keydown", () => { location.href = elsewhere + "/key/" + (++keys); });
addEventListener("click", e => {
  if (!e.isTrusted) return;  // the person's click, not the page's own link clicks below
  for (let i = 0; i < 25; ++i) {
    setTimeout(() => {
      if (i % 3 === 0) location.href = elsewhere + "/burst/" + i;
      else if (i % 3 === 1) window.open(elsewhere + "/popup/" + i);
      else {
        const a = document.createElement("a");
        a.href = elsewhere + "/link/" + i;
        document.body.appendChild(a);
        a.click();
      }
    }, i * 40);
  }
}, true);
fetch("/__ct/loaded", {method: "POST"});
</script></body></html>
"""


class OneClickBurst(OwnTavrinPage):
    """A Tavrin page that turns a key press into a navigation and one click into 25: the key
    opens nothing, the click exactly the clicked link."""

    PAGE = BURST_PAGE

    def test_one_click_opens_the_clicked_link_once_and_a_key_nothing(self):
        tavrin = self.start()
        desktop.focus(tavrin)
        desktop.key("a")
        self.logged("not handed to the browser (a key press other than Enter on a link): "
                    f"{self.elsewhere}/key/1")

        geo = desktop.geometry(tavrin)
        desktop.click(geo["x"] + geo["width"] // 2, geo["y"] + 120)
        desktop.wait_until(self.opened, what="the clicked link's hand-off")
        # The burst has ended (its timers span a second) and opened nothing more.
        desktop.pump(2)
        self.assertEqual(self.opened(), [f"{self.elsewhere}/clicked"], self.program.log())
        self.logged("not handed to the browser (its click or key press has opened an address "
                    f"already): {self.elsewhere}/")
        self.assertIsNone(self.program.proc.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
