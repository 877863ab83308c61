"""The real program updates itself from a test-signed release.

An installed bundle of the program as release 0.1.0 (trusting the build folder's test release
key) checks the local HTTPS test website 20 s after start, finds release 0.2.0 (packed and signed
by scripts/package.sh, the release step), says so in a notification and in the tray, installs it
through the panel's install_update and comes back as 0.2.0: the file in the bundle is the new
program, and the running program's next check names itself 0.2.0.

Runs inside private_site.sh (the website) and desktop.sh --wm --a11y (X server, window manager,
session bus, the accessibility bus through which the harness finds the panel's controls). Each
test lays out the installed bundle afresh and starts it for a person of its own."""

import filecmp
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import desktop
import e2e
import sni_host
from test_notification import NotificationServer

ORIGIN = os.environ["CT_SITE_ORIGIN"]
SITE_HOST = ORIGIN.split("://", 1)[1].split(":")[0]
MANIFEST = "/dl/corvel-tavrin/updater/latest.json"


def lay_out_bundle(folder, program):
    """A bundle folder as the build makes it, with the given program and the install step that
    trusts the test release key."""
    shutil.copytree(os.environ["CT_BUNDLE_DIR"], folder)
    shutil.copy(program, os.path.join(folder, "corvel-tavrin"))
    shutil.copy(os.environ["CT_INSTALL_STEP_TESTKEY"], os.path.join(folder, "corvel-tavrin-install"))


class Update(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        release = os.path.join(desktop.WORK, "release", "corvel-tavrin")
        lay_out_bundle(release, os.environ["CT_RELEASE_0_2_0"])

        # The release step makes the package, its signature and the manifest; the website serves
        # them where the program looks.
        out = os.path.join(os.environ["CT_SITE_ROOT"], "dl", "corvel-tavrin")
        keys = os.environ["CT_TEST_KEY_DIR"]
        subprocess.run(["bash", os.path.join(os.environ["CT_SOURCE_DIR"], "scripts", "package.sh"),
                        "--bundle", release, "--version", "0.2.0",
                        "--secret-key", os.path.join(keys, "key.sec"),
                        "--public-key", os.path.join(keys, "key.pub"),
                        "--url-base", ORIGIN + "/dl/corvel-tavrin", "--out", out,
                        "--notes", "End-to-end release"],
                       check=True, capture_output=True, text=True)
        os.makedirs(os.path.join(out, "updater"), exist_ok=True)
        os.rename(os.path.join(out, "latest.json"), os.path.join(out, "updater", "latest.json"))
        cls.package = next(n for n in os.listdir(out) if n.endswith(".tar.gz"))

    def setUp(self):
        self.notes = NotificationServer()
        self.addCleanup(self.notes.close)
        self.watcher = sni_host.Watcher()
        self.addCleanup(self.watcher.close)
        work = tempfile.mkdtemp(dir=desktop.WORK, prefix="update-")
        self.bundle = os.path.join(work, "opt", "corvel-tavrin")
        lay_out_bundle(self.bundle, os.environ["CT_RELEASE_0_1_0"])
        self.env = desktop.person(os.path.join(work, "person"))
        desktop.write_settings(self.env, {"locale": "en"})
        self.since = len(e2e.site_requests())
        self.started = time.monotonic()
        self.program = desktop.Program(os.path.join(self.bundle, "corvel-tavrin"), self.env)
        self.addCleanup(self.program.stop)

    def shown(self):
        desktop.pump()
        return [(n[3], n[4]) for n in self.notes.received]

    def checks_by(self, version):
        return [r for r in e2e.site_requests(self.since)
                if r["path"] == MANIFEST and r.get("agent") == f"tavrin-updater/{version}"]

    def offered(self, item):
        return "Update to 0.2.0…" in [p.get("label") for _, p in item.layout()[2]]

    def test_the_check_20_seconds_after_start_finds_and_announces_0_2_0(self):
        desktop.wait_until(lambda: self.shown(), what="the update notification")
        self.assertEqual(self.shown(), [
            ("Update available", "Version 0.2.0 is ready. Open Settings to install it.")])
        self.assertGreaterEqual(time.monotonic() - self.started, 20)
        self.assertEqual(len(self.checks_by("0.1.0")), 1)
        item = self.watcher.item()
        desktop.wait_until(lambda: self.offered(item), what="the tray's update item relabelled")

    def test_the_trays_update_item_opens_the_panel_and_installing_restarts_into_0_2_0(self):
        item = self.watcher.item()
        desktop.wait_until(lambda: self.offered(item), what="the tray's update item relabelled")
        self.assertFalse(self.program.shown("panel"))
        item.click(item.id_of("Update to 0.2.0…"))
        self.program.window("panel")
        self.assertEqual(len(self.checks_by("0.1.0")), 1)  # no second check

        # "Install and restart" on the banner that the panel renders from the shell's event.
        self.program.panel().press("install", "Return")
        package = f"/dl/corvel-tavrin/{self.package}"
        desktop.wait_until(lambda: [r for r in e2e.site_requests(self.since)
                                    if r["path"] == package], what="the package's download")
        # The bundle now holds the new program, and the same process runs it.
        desktop.wait_until(lambda: filecmp.cmp(os.path.join(self.bundle, "corvel-tavrin"),
                                               os.environ["CT_RELEASE_0_2_0"], shallow=False),
                           what="the new program in the bundle")
        self.assertIsNone(self.program.proc.poll())
        desktop.wait_until(lambda: os.readlink(f"/proc/{self.program.pid}/exe")
                           == os.path.join(self.bundle, "corvel-tavrin"),
                           what="the program started again from the bundle")
        # Its own check, 20 s after its start, names it 0.2.0; nothing newer is announced. The
        # tray's check, asked after it, joins it or follows it: once the tray's answer is shown,
        # the periodic check's outcome has been dealt with too.
        desktop.wait_until(lambda: self.checks_by("0.2.0"), what="a check by 0.2.0")
        item = self.watcher.item(self.program.pid)
        item.click(item.id_of("Check for updates"))
        desktop.wait_until(lambda: len(self.shown()) >= 2, what="the tray's check answered")
        self.assertEqual(self.shown(), [
            ("Update available", "Version 0.2.0 is ready. Open Settings to install it."),
            ("Corvel Tavrin", "You're on the latest version (0.2.0).")])
        with open(os.path.join(self.bundle, "bundle.id")) as f:
            self.assertEqual(f.read(), "com.drevisk.corveltavrin\n")
        leftovers = [n for n in os.listdir(os.path.dirname(self.bundle)) if n != "corvel-tavrin"]
        self.assertEqual(leftovers, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
