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

import e2e
import journey
from test_journeys import RELEASE, ROOT, Desktop, publish, site_requests

MANIFEST = "/dl/corvel-tavrin/updater/latest.json"
CHECK_FAILED = "Couldn't check for updates."


def misbehave(faults):
    publish("/.faults.json", json.dumps(faults))


@unittest.skipUnless(RELEASE and ROOT, "needs the release fixture and the test site")
class SiteFaults(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.work = tempfile.mkdtemp(dir=e2e.WORK, prefix="faults-")
        bundle = os.path.join(self.work, "apps", "corvel-tavrin")
        shutil.copytree(os.path.join(RELEASE, "old", "corvel-tavrin"), bundle, symlinks=True)
        self.env = journey.fresh_env(os.path.join(self.work, "person"))
        os.makedirs(os.path.dirname(journey.settings_file(self.env)))
        with open(journey.settings_file(self.env), "w") as f:
            json.dump({"locale": "en"}, f)
        self.bundle = bundle

    def still_running(self, program):
        """The program runs and answers: a second launch ends with 0, the window shows."""
        self.assertIsNone(program.proc.poll(), program.log())
        second = subprocess.run([os.path.join(self.bundle, "corvel-tavrin")], env=self.env,
                                capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0)
        program.window("tavrin")

    def tray_check(self, item):
        seen = len(self.desktop.notes(CHECK_FAILED))
        item.click(item.id_of("Check for updates"))
        return seen

    def test_garbage_stalls_and_cut_downloads(self):
        release = os.path.join(RELEASE, "release")
        package = next(n for n in os.listdir(release) if n.endswith(".tar.gz"))
        publish("/alerts/plan.json", "not a schedule")
        misbehave({"/alerts/plan.json": "garbage", MANIFEST: "garbage"})
        program = journey.Program(self.bundle, self.env)
        self.addCleanup(program.stop)
        program.window("tavrin")
        item = self.desktop.tray()
        item.click(item.id_of("Settings…"))
        panel = program.window("panel")
        e2e.wait_until(lambda: any(r["path"] == "/alerts/plan.json" for r in site_requests()),
                       what="the schedule asked for")
        e2e.pump(2)
        journey.panel_tab(panel, 6)  # the notifications switch, above the schedule's message
        journey.screenshot("20-schedule-is-garbage")
        self.still_running(program)

        # Checks from the tray: a manifest of garbage, then one that never comes.
        seen = self.tray_check(item)
        e2e.wait_until(lambda: len(self.desktop.notes(CHECK_FAILED)) > seen, 30,
                       what="the failed check's notification")
        journey.screenshot("21-manifest-is-garbage")
        self.still_running(program)
        misbehave({MANIFEST: "stall"})
        started = time.monotonic()
        seen = self.tray_check(item)
        e2e.wait_until(lambda: len(self.desktop.notes(CHECK_FAILED)) > seen, 120,
                       what="the stalled check giving up")
        self.assertGreater(time.monotonic() - started, 20)
        journey.screenshot("22-manifest-stalls")
        self.still_running(program)

        # The release is announced, but its package vanishes mid-download, then stalls.
        for name in os.listdir(release):
            with open(os.path.join(release, name), "rb") as f:
                publish(MANIFEST if name == "latest.json" else f"/dl/corvel-tavrin/{name}",
                        f.read())
        for fault, shot in (("cut", "23-package-vanishes-mid-download"),
                            ("stall", "24-package-stalls")):
            misbehave({f"/dl/corvel-tavrin/{package}": fault})
            gets = sum(r["path"].endswith(package) for r in site_requests())
            item.click(item.id_of("Check for updates") if fault == "cut"
                       else item.id_of("Update to 0.2.0…"))
            panel = program.window("panel")
            e2e.pump(2)
            journey.panel_tab(panel, 1, "space")  # "Install and restart" on the banner
            e2e.wait_until(lambda: sum(r["path"].endswith(package) for r in site_requests())
                           > gets, 30, what="the download")
            time.sleep(45 if fault == "stall" else 3)  # the download gives up on a silent site
            focus_end = 9  # the Updates section's button: banner, five of Window, notify, retry
            journey.panel_tab(panel, focus_end)
            journey.screenshot(shot)
            self.still_running(program)
            self.assertEqual(journey.read_settings(self.env)["locale"], "en")


if __name__ == "__main__":
    unittest.main(verbosity=2)
