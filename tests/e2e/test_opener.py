"""The opener hands an address to the desktop's default handler of its scheme: a handler
registered for a test scheme receives the whole address; a scheme nobody handles is an error."""

import os
import textwrap
import unittest

import e2e


class Opener(unittest.TestCase):
    def setUp(self):
        self.record = os.path.join(e2e.WORK, "opened.txt")
        apps = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        handler = os.path.join(e2e.WORK, "handler.sh")
        with open(handler, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s" "$1" > {self.record}.part\n'
                    f'mv {self.record}.part {self.record}\n')
        os.chmod(handler, 0o755)
        with open(os.path.join(apps, "ct-test-handler.desktop"), "w") as f:
            f.write(textwrap.dedent(f"""\
                [Desktop Entry]
                Type=Application
                Name=CT test handler
                Exec={handler} %u
                MimeType=x-scheme-handler/ct-test;
                NoDisplay=true
                """))
        with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/ct-test=ct-test-handler.desktop\n")

    def test_the_default_handler_gets_the_whole_address(self):
        uri = "ct-test://host/path?q=1&r=%20x#frag"
        probe = e2e.Probe("ct_services_probe", "open", uri)
        try:
            probe.expect("opened")
            self.assertEqual(probe.wait(), 0)
            e2e.wait_until(lambda: os.path.exists(self.record), what="the handler")
            with open(self.record) as f:
                self.assertEqual(f.read(), uri)
        finally:
            probe.stop()

    def test_a_scheme_without_handler_is_an_error(self):
        probe = e2e.Probe("ct_services_probe", "open", "ct-nobody-handles:x")
        try:
            line = probe.expect(lambda l: l.startswith("error "))
            self.assertGreater(len(line), len("error "))
            self.assertEqual(probe.wait(), 1)
        finally:
            probe.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
