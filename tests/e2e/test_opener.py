"""The opener hands a web or mail address to the desktop's default handler of its scheme, which
receives the whole address; an address of any other scheme never reaches a handler, even one
the desktop has for it."""

import os
import textwrap
import unittest

import desktop
import e2e

# Schemes for which the test registers its handler as the desktop's default.
HANDLED = ("https", "http", "mailto", "ct-test", "file", "smb")


class Opener(unittest.TestCase):
    def setUp(self):
        self.record = os.path.join(desktop.WORK, "opened.txt")
        if os.path.exists(self.record):
            os.unlink(self.record)
        apps = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        handler = os.path.join(desktop.WORK, "handler.sh")
        with open(handler, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s" "$1" > {self.record}.part\n'
                    f'mv {self.record}.part {self.record}\n')
        os.chmod(handler, 0o755)
        mime = "".join(f"x-scheme-handler/{s};" for s in HANDLED)
        with open(os.path.join(apps, "ct-test-handler.desktop"), "w") as f:
            f.write(textwrap.dedent(f"""\
                [Desktop Entry]
                Type=Application
                Name=CT test handler
                Exec={handler} %u
                MimeType={mime}
                NoDisplay=true
                """))
        with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for s in HANDLED:
                f.write(f"x-scheme-handler/{s}=ct-test-handler.desktop\n")

    def open(self, uri):
        probe = e2e.Probe("ct_services_probe", "open", uri)
        try:
            line = probe.expect(lambda l: l == "opened" or l.startswith("error "))
            return line, probe.wait()
        finally:
            probe.stop()

    def test_web_and_mail_addresses_reach_the_default_handler_whole(self):
        for uri in ("https://host.example/path?q=1&r=%20x#frag", "http://host.example/",
                    "mailto:someone@host.example?subject=hi"):
            with self.subTest(uri=uri):
                if os.path.exists(self.record):
                    os.unlink(self.record)
                self.assertEqual(self.open(uri), ("opened", 0))
                desktop.wait_until(lambda: os.path.exists(self.record), what="the handler")
                with open(self.record) as f:
                    self.assertEqual(f.read(), uri)

    def test_other_schemes_never_reach_a_handler(self):
        for uri in ("ct-test://host/path", "file:///etc/passwd", "smb://host/share",
                    "javascript:alert(1)", "not an address"):
            with self.subTest(uri=uri):
                line, status = self.open(uri)
                self.assertTrue(line.startswith("error "), line)
                self.assertEqual(status, 1)
        desktop.pump(0.5)
        self.assertFalse(os.path.exists(self.record))


if __name__ == "__main__":
    unittest.main(verbosity=2)
