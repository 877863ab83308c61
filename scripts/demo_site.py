#!/usr/bin/env python3
"""Fills the local test website for `bash scripts/run.sh --demo`: the Tavrin page in each language
as the website shows it (a heading, an image, the news), a schedule whose reminders fall a minute
or two from now (a game update at 90 s and a maintenance whose 30-minute reminder comes at 3
minutes), the news digests, and the next version's signed release with its update manifest.

  demo_site.py SITE_ROOT RELEASE_DIR
"""
import html
import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e",
                                "site"))
import live_plan  # noqa: E402


# Per language: the Tavrin page's path, then its texts (heading, lead, news title, three news
# items).
PAGES = {
    "zh-TW": ("tavrin", "塔文", "今日任務、活動與公告，一頁看完。", "最新消息",
              ["3.3 版「霧港」即將上線", "伺服器維護預告", "限時活動：星火祭典"]),
    "ja": ("ja/tavrin", "タヴリン", "今日の任務、イベント、お知らせをひと目で。", "ニュース",
           ["バージョン3.3「霧の港」まもなく登場", "サーバーメンテナンスのお知らせ",
            "期間限定イベント「星火祭」"]),
    "ko": ("ko/tavrin", "타브린", "오늘의 임무, 이벤트, 공지를 한눈에.", "소식",
           ["3.3 버전 '안개 항구' 곧 출시", "서버 점검 안내", "기간 한정 이벤트: 별불 축제"]),
    "en": ("en/tavrin", "Tavrin", "Today's missions, events and notices at a glance.", "News",
           ["Version 3.3 \u201cHarbour of Mists\u201d is coming", "Server maintenance ahead",
            "Limited event: the Festival of Sparks"]),
}

PAGE = """<!doctype html>
<html lang="{lang}"><head><meta charset="utf-8"><title>{heading} | Tharnwick</title>
<style>
  body {{ margin: 0; font: 15px/1.45 sans-serif; color: #1d1a14; background: #f6f1e7; }}
  header {{ padding: 14px 16px 12px; background: #1f4e79; color: #fff; }}
  header small {{ letter-spacing: .12em; text-transform: uppercase; opacity: .8; }}
  h1 {{ margin: 2px 0 0; font-size: 26px; }}
  img {{ display: block; width: 100%; height: auto; }}
  main {{ padding: 12px 16px; }}
  .lead {{ margin: 0 0 12px; color: #4b4438; }}
  h2 {{ margin: 0 0 6px; font-size: 17px; border-bottom: 2px solid #e8a33d; padding-bottom: 4px; }}
  ul {{ list-style: none; margin: 0; padding: 0; }}
  li {{ padding: 8px 0; border-bottom: 1px solid #e2d9c6; }}
  time {{ display: block; font-size: 12px; color: #8a7f6a; }}
</style></head>
<body>
<header><small>Tharnwick</small><h1>{heading}</h1></header>
<img src="/img/tavrin-harbour.svg" alt="" width="380" height="150">
<main>
  <p class="lead">{lead}</p>
  <h2>{news}</h2>
  <ul>{items}</ul>
</main>
</body></html>
"""

IMAGE = """<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 380 150" width="380" height="150">
<defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#f3b562"/><stop offset="1" stop-color="#e86f4f"/></linearGradient></defs>
<rect width="380" height="150" fill="url(#sky)"/>
<circle cx="292" cy="62" r="26" fill="#fff3c4"/>
<path d="M0 96 L60 58 L118 92 L180 44 L248 96 L312 70 L380 100 V150 H0 Z" fill="#6b4e71"/>
<path d="M0 118 Q95 100 190 116 T380 112 V150 H0 Z" fill="#1f4e79"/>
<path d="M70 122 h46 l-8 10 h-30 Z M92 122 v-26 l16 20 Z" fill="#1d1a14"/>
</svg>
"""


def tavrin_pages(root, now):
    for lang, (path, heading, lead, news, titles) in PAGES.items():
        days = [time.strftime("%Y-%m-%d", time.gmtime(now / 1000 - d * 86400)) for d in range(3)]
        items = "".join(f"<li><time>{day}</time>{html.escape(title)}</li>"
                        for day, title in zip(days, titles))
        folder = os.path.join(root, path)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "index.html"), "w", encoding="utf-8") as f:
            f.write(PAGE.format(lang=lang, heading=heading, lead=lead, news=news, items=items))
    os.makedirs(os.path.join(root, "img"), exist_ok=True)
    with open(os.path.join(root, "img", "tavrin-harbour.svg"), "w", encoding="utf-8") as f:
        f.write(IMAGE)


def main():
    root, release = sys.argv[1], sys.argv[2]
    now = int(time.time() * 1000)
    tavrin_pages(root, now)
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
