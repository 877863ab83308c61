"""A person: fresh home and XDG folders (person), the program's settings file (settings_file,
read_settings, write_settings), and WORK, the private desktop's folder for them."""

import json
import os
import shutil

WORK = os.environ.get("CT_DESKTOP_WORK", "/tmp")
IDENTIFIER = "com.drevisk.corveltavrin"


def person(root):
    """Empty home, configuration, data and cache folders under root, for someone who has never
    run the program; returns the environment that uses them."""
    env = dict(os.environ)
    shutil.rmtree(root, ignore_errors=True)
    for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache")):
        env[var] = os.path.join(root, sub)
        os.makedirs(env[var])
    return env


def settings_file(env):
    return os.path.join(env["XDG_CONFIG_HOME"], IDENTIFIER, "settings.json")


def read_settings(env):
    """The program's settings file, or None while it is missing or unreadable."""
    try:
        with open(settings_file(env), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def write_settings(env, settings):
    os.makedirs(os.path.dirname(settings_file(env)), exist_ok=True)
    with open(settings_file(env), "w", encoding="utf-8") as f:
        json.dump(settings, f)
