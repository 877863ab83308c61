"""Helpers of the end-to-end tests beside the desktop (desktop.py): probe programs of the
framework, the session bus, and the test websites (the local HTTPS one of private_site.sh, and
small HTTP servers of a test's own)."""

import json
import os
import queue
import subprocess
import threading
import time

from gi.repository import Gio, GLib

import desktop
from desktop import LIMIT, pump, wait_until

BIN = os.environ.get("CT_E2E_BIN", ".")


class Probe:
    """A probe program whose standard output lines are read as they come."""

    def __init__(self, *args, env=None):
        self.args = [os.path.join(BIN, args[0]), *args[1:]]
        self.proc = subprocess.Popen(
            self.args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, env={**os.environ, **(env or {})})
        self.lines = queue.Queue()
        self.log = []  # every line, as it comes (expect() consumes from self.lines)
        self.seen = []
        self.stderr = []
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines, self.log),
                         daemon=True).start()
        threading.Thread(target=self._drain, daemon=True).start()

    @staticmethod
    def _read(stream, out, log):
        for line in stream:
            log.append(line.rstrip("\n"))
            out.put(line.rstrip("\n"))
        out.put(None)

    def _drain(self):
        for line in self.proc.stderr:
            self.stderr.append(line)

    def expect(self, pred, timeout=LIMIT, what=None):
        """Waits for an output line for which pred(line) holds (or equals pred) and returns it;
        the lines before it are kept in self.seen."""
        test = pred if callable(pred) else (lambda line: line == pred)
        end = time.monotonic() + timeout
        while True:
            pump()
            try:
                line = self.lines.get(timeout=0.02)
            except queue.Empty:
                line = ""
            if line is None:
                raise AssertionError(
                    f"probe ended before {what or pred!r}; output {self.seen}; "
                    f"stderr {''.join(self.stderr)[-2000:]}")
            if line:
                self.seen.append(line)
                if test(line):
                    return line
            if time.monotonic() >= end:
                raise AssertionError(
                    f"timed out waiting for {what or pred!r}; output {self.seen}; "
                    f"stderr {''.join(self.stderr)[-2000:]}")

    def quiet_for(self, seconds, pred=lambda line: True):
        """Asserts that no line matching pred comes within the given time."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            pump()
            try:
                line = self.lines.get(timeout=0.02)
            except queue.Empty:
                continue
            if line is None:
                return
            self.seen.append(line)
            if pred(line):
                raise AssertionError(f"unexpected output {line!r}")

    def wait(self, timeout=LIMIT):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        desktop.stop(self.proc, timeout=5)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass


def session_bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def own_name(bus, name):
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                          Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        raise AssertionError(f"cannot own {name}")


def release_name(bus, name):
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "ReleaseName", GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE,
                  -1, None)


def call(bus, name, path, iface, method, args=None, sig=None):
    """A call that returns the unpacked reply tuple. While it waits for the reply, this process
    goes on answering the calls made to it: a test plays services (a notification server, a tray
    host) that the program may be calling at that moment, and a call that blocked here would
    hold both sides until the program's call gave up."""
    done = []
    bus.call(name, path, iface, method, GLib.Variant(sig, args) if sig else None, None,
             Gio.DBusCallFlags.NO_AUTO_START, int(LIMIT * 1000), None,
             lambda _bus, result: done.append(result))
    ctx = GLib.MainContext.default()
    while not done:
        ctx.iteration(True)
    reply = bus.call_finish(done[0])
    return reply.unpack() if reply is not None else ()


def get_property(bus, name, path, iface, prop):
    return call(bus, name, path, "org.freedesktop.DBus.Properties", "Get", (iface, prop),
                "(ss)")[0]


class WindowProbe(Probe):
    """The framework on the GTK backend (window_probe): JSON orders in, JSON events out."""

    def __init__(self, env=None):
        super().__init__("ct_window_probe", env=env)
        self.expect_event("ready")

    @property
    def events(self):
        """Every event so far, whether or not an expect call has taken it."""
        out = []
        for line in list(self.log):
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
        return out

    def send(self, **order):
        self.proc.stdin.write(json.dumps(order) + "\n")
        self.proc.stdin.flush()

    def expect_event(self, ev, timeout=LIMIT, **fields):
        def match(line):
            try:
                event = json.loads(line)
            except ValueError:
                return False
            return event.get("ev") == ev and all(event.get(k) == v for k, v in fields.items())
        return json.loads(self.expect(match, timeout, what=f"{ev} {fields}"))

    def order(self, op, **args):
        """Runs one order and returns its result event."""
        self.send(op=op, **args)
        return self.expect_event("result", op=op)

    def create(self, label, **spec):
        result = self.order("create", label=label, **spec)
        assert result["ok"], result
        return result

    def loaded(self, label, url_part="", timeout=LIMIT):
        return self.expect_event("load", timeout, label=label, kind="finished") \
            if not url_part else self.expect(
                lambda l: '"finished"' in l and f'"label":"{label}"' in l and url_part in l,
                timeout, what=f"{label} loaded {url_part}")

    def report(self, timeout=LIMIT):
        """The next value a page handed over with the "report" command."""
        return self.expect_event("report", timeout)["value"]

    def run_in_page(self, label, body):
        """Runs an async function body in the page; its value, or its error text, comes back
        through the bridge's "report" command."""
        script = ("(async () => { " + body + " })().then("
                  "v => window.__ctBridge.invoke('report', {ok: true, value: v === undefined ? null : v}),"
                  "e => window.__ctBridge.invoke('report', {ok: false, error: String(e)}));")
        self.order("eval", label=label, script=script)
        return self.report()


class SiteServer:
    """A web server on 127.0.0.1 for the test pages. It serves the given pages by path, records
    every request it gets, and takes what pages POST to /result."""

    def __init__(self, pages):
        import http.server

        self.pages = pages
        self.hits = []
        self.results = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.hits.append(self.path)
                body = server.pages.get(self.path.split("?")[0])
                if body is None:
                    self.send_error(404)
                    return
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                server.hits.append(self.path)
                length = int(self.headers.get("Content-Length", "0"))
                server.results.append(json.loads(self.rfile.read(length) or b"null"))
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return self.origin + path

    def result(self, timeout=LIMIT):
        wait_until(lambda: self.results, timeout, what="a page's result")
        return self.results.pop(0)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def record_browser(env):
    """Makes a recording script the default handler of web and mail addresses in the XDG folders
    of env (a person's, or this session's when it is os.environ); returns a function that lists
    what it was given so far."""
    import tempfile
    import textwrap

    folder = tempfile.mkdtemp(dir=desktop.WORK, prefix="browser-")
    opened = os.path.join(folder, "opened.txt")
    handler = os.path.join(folder, "browser.sh")
    with open(handler, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> {opened}\n')
    os.chmod(handler, 0o755)
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    kinds = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto"]
    with open(os.path.join(apps, "ct-browser.desktop"), "w") as f:
        f.write(textwrap.dedent(f"""\
            [Desktop Entry]
            Type=Application
            Name=CT test browser
            Exec={handler} %u
            MimeType={";".join(kinds)};
            NoDisplay=true
            """))
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(f"{k}=ct-browser.desktop\n" for k in kinds))

    def lines():
        if not os.path.exists(opened):
            return []
        with open(opened) as f:
            return f.read().splitlines()
    return lines


# The local HTTPS test website (private_site.sh)


def site_requests(since=0):
    """The requests the website answered (one dict each: host, path, method, at, agent), from
    the since-th on."""
    with open(os.environ["CT_SITE_LOG"], encoding="utf-8") as f:
        # A line without its line feed is one the site is still writing: it comes next time.
        lines = [line for line in f if line.endswith("\n") and line.strip()]
    return [json.loads(line) for line in lines][since:]


def publish(path, data):
    """Puts a file on the website, at this path of its host."""
    full = os.path.join(os.environ["CT_SITE_ROOT"], path.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w" if isinstance(data, str) else "wb") as f:
        f.write(data)
