"""A website that fails leaves the program running, with a clear message where the person looks.

One life of the program (the release fixture's build, so that its updates are the test site's)
meets, in turn: a schedule that is garbage (the panel says it could not load it), an update
manifest that is garbage (a check from the tray says it could not check), an update manifest that
stalls (the same, once the check gives up on the silent site), and an update package that
vanishes mid-download and one that stalls (the panel says the update failed, under the version).
After each, a second launch still ends with 0 and the Tavrin window still shows. Screenshots:
screenshots/journeys/2*.png.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import desktop
import e2e
from test_journeys import RELEASE, ROOT, Session

MANIFEST = "/dl/corvel-tavrin/updater/latest.json"
CHECK_FAILED = "Couldn't check for updates."
# What the panel says, in English, when the schedule does not come and when an update fails.
PLAN_ERROR = "Couldn’t load the schedule."
UPDATE_ERROR = "Couldn’t check for updates. Please try again later."


def misbehave(faults):
    e2e.publish("/.faults.json", json.dumps(faults))


@unittest.skipUnless(RELEASE and ROOT, "needs the release fixture and the test site")
class SiteFaults(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        self.work = tempfile.mkdtemp(dir=desktop.WORK, prefix="faults-")
        bundle = os.path.join(self.work, "apps", "corvel-tavrin")
        shutil.copytree(os.path.join(RELEASE, "old", "corvel-tavrin"), bundle, symlinks=True)
        self.env = desktop.person(os.path.join(self.work, "person"))
        desktop.write_settings(self.env, {"locale": "en"})
        self.bundle = bundle

    def still_running(self, program):
        """The program runs and answers: a second launch ends with 0, the window shows."""
        self.assertIsNone(program.proc.poll(), program.log())
        second = subprocess.run([os.path.join(self.bundle, "corvel-tavrin")], env=self.env,
                                capture_output=True, timeout=desktop.LIMIT)
        self.assertEqual(second.returncode, 0)
        program.window("tavrin")

    def tray_check(self, item):
        seen = len(self.session.notes(CHECK_FAILED))
        item.click(item.id_of("Check for updates"))
        return seen

    def test_garbage_stalls_and_cut_downloads(self):
        release = os.path.join(RELEASE, "release")
        package = next(n for n in os.listdir(release) if n.endswith(".tar.gz"))
        since = len(e2e.site_requests())
        e2e.publish("/alerts/plan.json", "not a schedule")
        misbehave({"/alerts/plan.json": "garbage", MANIFEST: "garbage"})
        program = desktop.Program(os.path.join(self.bundle, "corvel-tavrin"), self.env)
        self.addCleanup(program.stop)
        program.window("tavrin")
        item = self.session.tray(program.pid)
        item.click(item.id_of("Settings…"))
        panel_window = program.window("panel")
        panel = program.panel()
        desktop.wait_until(lambda: any(r["path"] == "/alerts/plan.json"
                                       for r in e2e.site_requests(since)),
                           what="the schedule asked for")
        desktop.wait_until(lambda: panel.shows(PLAN_ERROR), what="the panel saying so")
        panel.press("notify")  # the notifications switch, above the schedule's message
        desktop.screenshot("journeys/20-schedule-is-garbage", after=[panel_window])
        self.still_running(program)

        # Checks from the tray: a manifest of garbage, then one that never comes.
        seen = self.tray_check(item)
        desktop.wait_until(lambda: len(self.session.notes(CHECK_FAILED)) > seen,
                           what="the failed check's notification")
        desktop.screenshot("journeys/21-manifest-is-garbage")
        self.still_running(program)
        misbehave({MANIFEST: "stall"})
        started = time.monotonic()
        seen = self.tray_check(item)
        desktop.wait_until(lambda: len(self.session.notes(CHECK_FAILED)) > seen,
                           what="the stalled check giving up")
        self.assertGreater(time.monotonic() - started, 20)
        desktop.screenshot("journeys/22-manifest-stalls")
        self.still_running(program)

        # The release is announced, but its package vanishes mid-download, then stalls.
        for name in os.listdir(release):
            with open(os.path.join(release, name), "rb") as f:
                e2e.publish(MANIFEST if name == "latest.json" else f"/dl/corvel-tavrin/{name}",
                            f.read())
        for fault, shot in (("cut", "23-package-vanishes-mid-download"),
                            ("stall", "24-package-stalls")):
            misbehave({f"/dl/corvel-tavrin/{package}": fault})
            gets = sum(r["path"].endswith(package) for r in e2e.site_requests(since))
            item.click(item.id_of("Check for updates") if fault == "cut"
                       else item.id_of("Update to 0.2.0…"))
            panel_window = program.window("panel")
            panel.press("install", "space")  # "Install and restart" on the banner
            desktop.wait_until(lambda: sum(r["path"].endswith(package)
                                           for r in e2e.site_requests(since)) > gets,
                               what="the download")
            # The download gives up (on a silent site once nothing has come for 30 s) and the
            # panel says that the update failed, under the version, and offers the install again.
            # The message of the cut download stays while the stalled one is under way.
            if fault == "stall":
                desktop.wait_until(lambda: not panel.enabled("install"),
                                   what="the install under way")
            desktop.wait_until(lambda: panel.enabled("install") and panel.shows(UPDATE_ERROR),
                               what="the panel saying that the update failed")
            panel.press("check")  # the Updates section's button, above the message
            desktop.screenshot(f"journeys/{shot}", after=[panel_window])
            self.still_running(program)
            self.assertEqual(desktop.read_settings(self.env)["locale"], "en")


if __name__ == "__main__":
    unittest.main(verbosity=2)
