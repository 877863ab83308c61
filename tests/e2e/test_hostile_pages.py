"""Hostile pages against the GTK backend: a frame of another origin inside the local page that
tries every way to the page bridge, a remote page that sends a payload nested far deeper than
any real message and a message larger than the bound, and the web processes that run such pages
in a sandbox of their own."""

import json
import os
import unittest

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


def web_processes(root_pid):
    """The web-content processes below a process: its descendants whose command name is WebKit's
    web process."""
    found = []
    for pid in desktop.process_tree(root_pid)[1:]:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(pid)
        except OSError:
            pass
    return found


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
            pids = desktop.wait_until(lambda: web_processes(probe.proc.pid),
                                      what="a web process")
            for pid in pids:
                for kind in ("pid", "mnt"):
                    with self.subTest(pid=pid, namespace=kind):
                        self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/{kind}"),
                                            os.readlink(f"/proc/{probe.proc.pid}/ns/{kind}"))
        finally:
            probe.stop()
            site.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
