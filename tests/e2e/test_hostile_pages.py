"""Hostile pages against the GTK backend: a frame of another origin inside the local page that
tries every way to the page bridge, a remote page that sends a payload nested far deeper than
any real message and a message larger than the bound, the web processes that run such pages
in a sandbox of their own, and a Tavrin page that tries to start the browser without a click.

Runs inside private_site.sh (the program's website and the other test hosts) and desktop.sh --wm."""

import json
import os
import tempfile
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
