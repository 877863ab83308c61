#!/usr/bin/env python3
"""Fills the local test website for `bash scripts/run.sh --demo`: a schedule whose reminders fall
a minute or two from now (a game update at 90 s and a maintenance whose 30-minute reminder comes
at 3 minutes), the news digests, and the next version's signed release with its update manifest.

  demo_site.py SITE_ROOT RELEASE_DIR
"""
import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e",
                                "site"))
import live_plan  # noqa: E402


def main():
    root, release = sys.argv[1], sys.argv[2]
    now = int(time.time() * 1000)
    events = [
        {"id": "demo-update", "t": "update", "at": now + 90_000, "what": "Version 3.3"},
        {"id": "demo-maint", "t": "maint", "at": now + 33 * 60_000, "end": now + 93 * 60_000,
         "what": "Server maintenance"},
    ]
    alerts = os.path.join(root, "alerts")
    os.makedirs(alerts, exist_ok=True)
    with open(os.path.join(alerts, "plan.json"), "w", encoding="utf-8") as f:
        json.dump(live_plan.plan(now, events), f, ensure_ascii=False)
    for lang in ("zh-TW", "ja", "ko", "en"):
        with open(os.path.join(alerts, f"digest.{lang}.json"), "w", encoding="utf-8") as f:
            json.dump(live_plan.digest(lang), f)
    downloads = os.path.join(root, "dl", "corvel-tavrin")
    os.makedirs(os.path.join(downloads, "updater"), exist_ok=True)
    for name in os.listdir(release):
        target = os.path.join(downloads, "updater", name) if name == "latest.json" else \
            os.path.join(downloads, name)
        shutil.copyfile(os.path.join(release, name), target)


if __name__ == "__main__":
    main()
