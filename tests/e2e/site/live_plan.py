"""The test website's schedule and digest documents, made relative to the current time.

Every server gets the one-off events it is given and a daily reset twelve hours away, and nothing
else that recurs, so the only reminders of the next six hours are those of the given events. The
texts of every language are the fixture schedule's (tests/fixtures/plan.json), without the daily
summaries, which would otherwise fire at the daily hour.
"""
import copy
import json
import os

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures",
                       "plan.json")
SERVERS = {"tw": 480, "jp": 540, "kr": 540}  # server -> offset from UTC in minutes
SLOT_KEYS = ("ending.title", "ui.type.ending", "ui.type.mission", "ui.type.digest")

with open(FIXTURE, encoding="utf-8") as f:
    _FIXTURE = json.load(f)


def plan(now_ms, events):
    """The schedule document: `events` is a list of dicts with the keys id, t (the alert type),
    at (epoch ms) and what, given to every server."""
    servers = {}
    for server, tz in SERVERS.items():
        local_hour = (now_ms // 3_600_000 + tz // 60) % 24
        servers[server] = {
            "tz": tz,
            "reset": {"hour": int((local_hour + 12) % 24)},
            "once": [dict(e, en=e.get("en", e["what"])) for e in events],
            "href": copy.deepcopy(_FIXTURE["servers"]["kr"]["href"]),
        }
    texts = copy.deepcopy(_FIXTURE["copy"])
    for language in texts.values():
        for key in SLOT_KEYS:
            language.pop(key, None)
    return {"v": 1, "servers": servers, "copy": texts}


def digest(language):
    return {"lang": language, "items": []}
