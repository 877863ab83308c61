"""Pages on the GTK backend: the local page served with its content security policy, the page
bridge (commands, events, its permission check by the page's real origin), the navigation hook
for the page and its frames, new-window requests and page loads."""

import json
import os
import shutil
import stat
import tempfile
import unittest

import desktop
import e2e

# The window probe's application identifier, which names its folders.
PROBE_IDENTIFIER = "com.example.windowprobe"
HOSTILE = "\");alert(1);//</script>\u2028'`${x}\\"

REMOTE_PAGE = """<!doctype html><meta charset="utf-8"><body>
<a id="popup" href="/popup.html" target="_blank">popup</a>
<iframe name="good" src="/frame.html"></iframe>
<iframe name="bad" src="/blocked-frame.html"></iframe>
<script>
(async () => {
  const out = {bridge: typeof window.__ctBridge};
  for (const cmd of ['echo', 'plugin:event|listen', 'plugin:notification|notify']) {
    try { out[cmd] = {ok: await window.__ctBridge.invoke(cmd, {event: 'x', handler: 1})}; }
    catch (e) { out[cmd] = {error: String(e)}; }
  }
  // The engine's channel itself, without the page script: the page's own world has no way to
  // it (the page script's relay holds it, in a world of its own).
  try {
    const text = await window.webkit.messageHandlers.ctBridge.postMessage(
        JSON.stringify({cmd: 'echo', payload: {}}));
    out.raw = JSON.parse(text);
  } catch (e) { out.raw = {error: e.name}; }
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
})();
</script></body>"""


class LocalPage(unittest.TestCase):
    """The panel page of the local origin."""

    # One page for all: each test leaves it as it found it.
    @classmethod
    def setUpClass(cls):
        cls.site = e2e.SiteServer({})
        cls.probe = e2e.WindowProbe()
        cls.probe.create("panel", url="index.html", local=True, width=440, height=680)
        cls.probe.expect_event("load", label="panel", kind="finished")

    @classmethod
    def tearDownClass(cls):
        cls.probe.stop()
        cls.site.close()

    def page(self, body):
        result = self.probe.run_in_page("panel", body)
        self.assertTrue(result["ok"], result)
        return result["value"]

    def test_served_with_its_content_security_policy(self):
        page, css = self.page("""
            const get = async p => { const r = await fetch(p);
              return [r.status, r.headers.get('content-type'),
                      r.headers.get('content-security-policy')]; };
            return [await get('/index.html'), await get('/panel.css')];""")
        self.assertEqual(page[:2], [200, "text/html"])
        self.assertRegex(page[2], r"^default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]+=*'; ")
        self.assertIn("connect-src 'self'", page[2])
        self.assertEqual(css, [200, "text/css", None])
        self.assertEqual(self.page("return location.href"), "tavrin-app://panel.invalid/index.html")

    def test_a_fetch_the_policy_does_not_admit_never_leaves(self):
        target = self.site.url("/csp-probe")
        outcome = self.page(f"""
            const seen = [];
            document.addEventListener('securitypolicyviolation',
                e => seen.push([e.violatedDirective, e.blockedURI]));
            let fetched;
            try {{ await fetch('{target}'); fetched = 'fetched'; }}
            catch (e) {{ fetched = e.name; }}
            const own = (await fetch('/panel.css')).status;
            await new Promise(r => setTimeout(r, 200));
            return {{fetched, own, seen}};""")
        self.assertEqual(outcome["fetched"], "TypeError")
        self.assertEqual(outcome["own"], 200)
        self.assertEqual(outcome["seen"], [["connect-src", target]])
        self.assertNotIn("/csp-probe", self.site.hits)

    def test_command_round_trips(self):
        args = {"n": 1, "text": HOSTILE, "list": [None, True, 2.5]}
        caller = {"window": "panel", "url": "tavrin-app://panel.invalid/index.html",
                  "local": True}
        for command in ("echo", "echo_later"):
            with self.subTest(command=command):
                answer = self.page(f"return await window.__ctBridge.invoke('{command}', "
                                   f"{json.dumps(args)})")
                self.assertEqual(answer, {"args": args, "caller": caller})
        failed = self.probe.run_in_page("panel", "await window.__ctBridge.invoke('fail')")
        self.assertEqual(failed, {"ok": False, "error": "it \"failed\" </script>\u2028'"})
        refused = self.probe.run_in_page(
            "panel", "await window.__ctBridge.invoke('plugin:notification|notify', {})")
        self.assertEqual(refused["error"],
                         "Command plugin:notification|notify not allowed by ACL")
        unknown = self.probe.run_in_page("panel", "await window.__ctBridge.invoke('nope')")
        self.assertEqual(unknown["error"], "command nope not found")

    def test_events_from_the_shell(self):
        self.page("""
            window.__unlisten = await window.__ctBridge.listen('probe://event',
                e => window.__ctBridge.invoke('report', {got: e.event, payload: e.payload}));
            return null;""")
        payload = {"text": HOSTILE, "n": [1, 2]}
        self.probe.order("emit", event="probe://event", payload=payload)
        self.assertEqual(self.probe.report(), {"got": "probe://event", "payload": payload})
        self.page("await window.__unlisten(); return null;")
        self.probe.order("emit", event="probe://event", payload=1)
        self.page("await new Promise(r => setTimeout(r, 300)); return null;")
        self.probe.quiet_for(0.3, lambda l: '"ev":"report"' in l)

    def test_the_page_cannot_replace_the_bridge(self):
        outcome = self.page("""
            const before = window.__ctBridge;
            const tries = {};
            try { window.__ctBridge = {invoke: () => 'fake'}; tries.assign = 'done'; }
            catch (e) { tries.assign = e.name; }
            tries.delete = delete window.__ctBridge;
            try { Object.defineProperty(window, '__ctBridge', {value: 1}); tries.define = 'done'; }
            catch (e) { tries.define = e.name; }
            try { window.__ctBridge.invoke = () => 'fake'; tries.member = 'done'; }
            catch (e) { tries.member = e.name; }
            tries.same = window.__ctBridge === before;
            tries.frozen = Object.isFrozen(window.__ctBridge);
            tries.works = (await window.__ctBridge.invoke('echo', {a: 1})).args.a;
            return tries;""")
        # Strict-mode code gets TypeErrors; either way nothing changes.
        self.assertIn(outcome["assign"], ("TypeError", "done"))
        self.assertFalse(outcome["delete"])
        self.assertEqual(outcome["define"], "TypeError")
        self.assertTrue(outcome["same"])
        self.assertTrue(outcome["frozen"])
        self.assertEqual(outcome["works"], 1)


class RemotePage(unittest.TestCase):
    """A page of another origin (served over http://127.0.0.1) with frames."""

    def setUp(self):
        self.site = e2e.SiteServer({
            "/remote.html": REMOTE_PAGE,
            "/frame.html": "<p>frame</p>",
            "/frame2.html": "<p>frame 2</p>",
            "/second.html": "<p>second</p>",
        })
        self.addCleanup(self.site.close)
        self.probe = e2e.WindowProbe()
        self.addCleanup(self.probe.stop)
        self.probe.create("tavrin", url=self.site.url("/remote.html"))
        self.probe.expect_event("load", label="tavrin", kind="finished")
        self.refusals = self.site.result()

    def navigations(self):
        return [(e["url"].replace(self.site.origin, ""), e["allowed"])
                for e in self.probe.events if e.get("ev") == "navigation"]

    def test_commands_are_refused_by_the_permission_check(self):
        self.assertEqual(self.refusals, {
            "bridge": "object",
            "echo": {"error": "Command echo not allowed by ACL"},
            "plugin:event|listen": {"error": "Command plugin:event|listen not allowed by ACL"},
            "plugin:notification|notify":
                {"error": "Command plugin:notification|notify not allowed by ACL"},
            "raw": {"error": "TypeError"},
        })
        self.assertFalse([e for e in self.probe.events if e.get("ev") == "report"])

    def test_the_page_and_its_frames_reach_the_navigation_hook(self):
        desktop.wait_until(lambda: "/frame.html" in self.site.hits, what="the frame")
        navigations = self.navigations()
        self.assertEqual(navigations[0], ("/remote.html", True))
        self.assertIn(("/frame.html", True), navigations)
        self.assertIn(("/blocked-frame.html", False), navigations)
        self.assertNotIn("/blocked-frame.html", self.site.hits)
        # A frame that navigates on its own asks again.
        self.probe.order("eval", label="tavrin",
                         script="window.frames['good'].location.href = '/frame2.html'")
        desktop.wait_until(lambda: ("/frame2.html", True) in self.navigations(),
                           what="frame nav")
        desktop.wait_until(lambda: "/frame2.html" in self.site.hits, what="frame 2 loaded")

    def test_new_window_requests_go_to_their_hook(self):
        self.probe.order("eval", label="tavrin", script="document.getElementById('popup').click()")
        event = self.probe.expect_event("new_window", label="tavrin")
        self.assertEqual(event["url"], self.site.url("/popup.html"))
        self.probe.quiet_for(0.5, lambda l: "popup.html" in l and '"navigation"' in l)
        self.assertNotIn("/popup.html", self.site.hits)

    def test_navigate_and_page_loads(self):
        self.probe.order("navigate", label="tavrin", url=self.site.url("/blocked-page.html"))
        self.probe.expect(lambda l: "blocked-page.html" in l and '"allowed":false' in l)
        self.probe.order("navigate", label="tavrin", url=self.site.url("/second.html"))
        started = self.probe.expect_event("load", label="tavrin", kind="started")
        finished = self.probe.expect_event("load", label="tavrin", kind="finished")
        self.assertEqual(started["url"], self.site.url("/second.html"))
        self.assertEqual(finished["url"], self.site.url("/second.html"))
        self.assertIn(("/blocked-page.html", False), self.navigations())
        self.assertNotIn("/blocked-page.html", self.site.hits)
        # And back to the page with frames, which loads and runs again.
        self.probe.order("navigate", label="tavrin", url=self.site.url("/remote.html"))
        self.probe.loaded("tavrin", "/remote.html")
        self.site.result()


class PrivateFolders(unittest.TestCase):
    """The web engine's data and cache folders are the user's alone, whatever the umask: the
    application's folders that hold them are made 0700 before the engine writes there, an open
    one left by an earlier run included."""

    def test_the_engines_folders_are_private_under_an_open_umask(self):
        root = tempfile.mkdtemp(dir=desktop.WORK, prefix="private-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        env = desktop.person(root)
        data = os.path.join(env["XDG_DATA_HOME"], PROBE_IDENTIFIER)
        cache = os.path.join(env["XDG_CACHE_HOME"], PROBE_IDENTIFIER)
        # Left open by an earlier run.
        os.makedirs(os.path.join(data, "webkit"))
        os.chmod(data, 0o777)
        old = os.umask(0)
        try:
            probe = e2e.WindowProbe(env=env)
        finally:
            os.umask(old)
        self.addCleanup(probe.stop)
        probe.create("panel", url="index.html", local=True, width=440, height=680)
        probe.expect_event("load", label="panel", kind="finished")
        result = probe.run_in_page("panel", "localStorage.setItem('k', 'v'); return 1")
        self.assertTrue(result["ok"], result)
        # The engine writes the page's storage into the data folder.
        desktop.wait_until(lambda: os.listdir(os.path.join(data, "webkit")),
                           what="the engine's files in its data folder")
        for folder in (data, cache):
            self.assertEqual(stat.S_IMODE(os.lstat(folder).st_mode), 0o700, folder)


if __name__ == "__main__":
    unittest.main(verbosity=2)
