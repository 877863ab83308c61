"""The program: started from its bundle folder with a person's folders."""

import subprocess
import threading

from desktop_pages import Page
from desktop_processes import stop
from desktop_waiting import LIMIT
from desktop_windows import shown, window


class Program:
    """The program started from its executable (in its bundle folder) with a person's folders;
    what it prints is kept for failure messages."""

    def __init__(self, executable, env, *args):
        self.executable = executable
        self.env = env
        self.proc = subprocess.Popen([executable, *args], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.output = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        with self.proc.stdout:
            for line in self.proc.stdout:
                self.output.append(line)

    @property
    def pid(self):
        return self.proc.pid

    def window(self, role, timeout=LIMIT, mapped=True):
        """Its window of this role ("tavrin", "panel"), once it is shown (or, with mapped False,
        once it exists)."""
        return window(role, self.pid, timeout, mapped)

    def shown(self, role):
        return shown(role, self.pid)

    def page(self, role):
        return Page(role, self.pid)

    def panel(self):
        """The settings panel's page; its controls are named as the page names them
        (frontend/src/ui.js, controlId)."""
        return Page("panel", self.pid, ids="control-{}")

    def wait(self, timeout=LIMIT):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        return stop(self.proc)

    def log(self):
        return "".join(self.output)[-4000:]
