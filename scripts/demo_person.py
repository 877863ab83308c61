#!/usr/bin/env python3
"""The person at the demo's private desktop (`bash scripts/run.sh --demo` without a display), who
does what a newcomer does, with the keyboard and the tray as a person would: makes the first run's
choice ("English · Korean server") in the panel, presses "Install and restart" once the panel
offers the next version, and once the program has come back opens its settings from the tray, so
that the screenshots show the version it now runs. It plays the desktop's tray host too (the
private desktop has no panel of its own).

  demo_person.py
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import desktop  # noqa: E402
import sni_host  # noqa: E402

# The offer comes 20 s after the start; the new version's tray icon after its own start.
WAIT = 10 * 60


def say(text):
    print(f"demo: {text}", flush=True)


def main():
    tray = sni_host.Watcher()
    panel = desktop.Page("panel", ids="control-{}")
    panel.press("choice-en", "space")
    say("chose English · Korean server in the panel")
    pid = panel.pid
    tray.item(pid, WAIT)
    panel.control("install", timeout=WAIT)
    before = {sender for sender, _ in tray.items}
    panel.press("install", "space")
    say("pressed Install and restart")

    # The same process runs the new version, on a connection of its own to the bus.
    def new_icon():
        for sender, service in tray.items:
            try:
                if sender not in before and tray._pid_of(sender) == pid:
                    return sni_host.Item(tray.bus, service)
            except desktop._glib().Error:
                continue
        return None
    item = desktop.wait_until(new_icon, WAIT, what="the new version's tray icon")
    item.click(item.id_of("Settings…"))
    again = desktop.Page("panel", pid, ids="control-{}")
    again.press("check")  # brings the version into view
    say("the program came back; its settings show the version it runs")
    desktop.pump(24 * 3600)  # the tray host stays for the program's next start


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (AssertionError, OSError) as error:
        say(f"stopped: {error}")
        sys.exit(1)
