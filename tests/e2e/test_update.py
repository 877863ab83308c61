"""The real program updates itself from a test-signed release.

An installed bundle of the program as release 0.1.0 (trusting the build folder's test release
key) checks the local HTTPS test website 20 s after start, finds release 0.2.0 (packed and signed
by scripts/package.sh, the release step), says so in a notification and in the tray, installs it
through the panel's install_update and comes back as 0.2.0: the file in the bundle is the new
program, and the running program's next check names itself 0.2.0.

Runs inside private_site.sh (the website) and xsession.sh --wm (X server, window manager, session
bus). The steps build on each other and run in order."""

import filecmp
import json
import os
import shutil
import subprocess
import time
import unittest

import e2e
import sni_host
from test_notification import NotificationServer

ORIGIN = os.environ["CT_SITE_ORIGIN"]
SITE_HOST = ORIGIN.split("://", 1)[1].split(":")[0]
MANIFEST = "/dl/corvel-tavrin/updater/latest.json"
PANEL_WIDTH = 440


def lay_out_bundle(folder, program):
    """A bundle folder as the build makes it, with the given program and the install step that
    trusts the test release key."""
    shutil.copytree(os.environ["CT_BUNDLE_DIR"], folder)
    shutil.copy(program, os.path.join(folder, "corvel-tavrin"))
    shutil.copy(os.environ["CT_INSTALL_STEP_TESTKEY"], os.path.join(folder, "corvel-tavrin-install"))


def requests():
    with open(os.environ["CT_SITE_LOG"]) as f:
        return [json.loads(line) for line in f if line.strip()]


def panel_window():
    return next((wid for wid, geo in e2e.visible_windows("Corvel Tavrin").items()
                 if geo["WIDTH"] == PANEL_WIDTH), None)


class Update(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.notes = NotificationServer()
        cls.watcher = sni_host.Watcher()
        work = e2e.WORK
        cls.bundle = os.path.join(work, "opt", "corvel-tavrin")
        lay_out_bundle(cls.bundle, os.environ["CT_RELEASE_0_1_0"])
        release = os.path.join(work, "release", "corvel-tavrin")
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

        config = os.path.join(os.environ["XDG_CONFIG_HOME"], "com.drevisk.corveltavrin")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"locale": "en"}, f)
        cls.started = time.monotonic()
        cls.program = subprocess.Popen([os.path.join(cls.bundle, "corvel-tavrin")],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                       text=True)

    @classmethod
    def tearDownClass(cls):
        if cls.program.poll() is None:
            cls.program.terminate()
            cls.program.wait(timeout=10)
        cls.watcher.close()
        cls.notes.close()

    def shown(self):
        e2e.pump()
        return [(n[3], n[4]) for n in self.notes.received]

    def item(self):
        e2e.wait_until(lambda: self.watcher.items, 30, what="the tray's registration")
        return sni_host.Item(self.watcher.bus, self.watcher.items[-1][1])

    def checks_by(self, version):
        return [r for r in requests()
                if r["path"] == MANIFEST and r.get("agent") == f"tavrin-updater/{version}"]

    def test_1_the_check_20_seconds_after_start_finds_and_announces_0_2_0(self):
        e2e.wait_until(lambda: self.shown(), 60, what="the update notification")
        self.assertEqual(self.shown(), [
            ("Update available", "Version 0.2.0 is ready. Open Settings to install it.")])
        self.assertGreaterEqual(time.monotonic() - self.started, 20)
        self.assertEqual(len(self.checks_by("0.1.0")), 1)
        item = self.item()
        e2e.wait_until(lambda: "Update to 0.2.0…" in [p.get("label") for _, p in item.layout()[2]],
                       what="the tray's update item relabelled")

    def test_2_the_trays_update_item_opens_the_panel(self):
        item = self.item()
        self.assertIsNone(panel_window())
        item.click(item.id_of("Update to 0.2.0…"))
        e2e.wait_until(panel_window, what="the panel")
        self.assertEqual(len(self.checks_by("0.1.0")), 1)  # no second check

    def test_3_installing_restarts_into_0_2_0(self):
        panel = e2e.wait_until(panel_window, what="the panel")
        time.sleep(2)  # the panel renders its update banner from the shell's event
        # The banner's install button is the page's first control.
        e2e.x("xdotool", "windowactivate", "--sync", panel)
        e2e.x("xdotool", "key", "--delay", "100", "Tab", "Return")
        package = f"/dl/corvel-tavrin/{self.package}"
        e2e.wait_until(lambda: [r for r in requests() if r["path"] == package], 30,
                       what="the package's download")
        # The bundle now holds the new program, and the same process runs it.
        e2e.wait_until(lambda: filecmp.cmp(os.path.join(self.bundle, "corvel-tavrin"),
                                           os.environ["CT_RELEASE_0_2_0"], shallow=False),
                       60, what="the new program in the bundle")
        self.assertIsNone(self.program.poll())
        e2e.wait_until(lambda: os.readlink(f"/proc/{self.program.pid}/exe")
                       == os.path.join(self.bundle, "corvel-tavrin"), 30,
                       what="the program started again from the bundle")
        # Its own check, 20 s after its start, names it 0.2.0; nothing newer is announced.
        e2e.wait_until(lambda: self.checks_by("0.2.0"), 60, what="a check by 0.2.0")
        time.sleep(1)
        self.assertEqual(len(self.shown()), 1)
        with open(os.path.join(self.bundle, "bundle.id")) as f:
            self.assertEqual(f.read(), "com.drevisk.corveltavrin\n")
        leftovers = [n for n in os.listdir(os.path.dirname(self.bundle)) if n != "corvel-tavrin"]
        self.assertEqual(leftovers, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
