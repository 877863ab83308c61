#!/usr/bin/env python3
"""Prints, for a build folder, the website origin its program was built for and two hosts of the
built-in configuration that the local test website's Tavrin page frames (the video host and a
listed one): "ORIGIN EMBED_HOST ALLOWED_HOST". The scripts that run the program beside the test
website (tests/e2e/private_site.sh) take them from here.

  built_site.py BUILD_DIR
"""
import json
import os
import re
import sys

source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
with open(os.path.join(sys.argv[1], "CMakeCache.txt"), encoding="utf-8") as f:
    cache = f.read()
with open(os.path.join(source, "config", "app.json"), encoding="utf-8") as f:
    app = json.load(f)
setting = re.search(r"^CT_SITE_ORIGIN:STRING=(.*)$", cache, re.M)
origin = (setting.group(1) if setting else "") or app["siteOrigin"]
print(origin, app["navigation"]["embedHost"], app["navigation"]["allowedHosts"][1])
