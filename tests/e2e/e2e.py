"""Helpers of the end-to-end tests: probe processes, the session bus, the X server's view."""

import json
import os
import queue
import subprocess
import threading
import time

from gi.repository import Gio, GLib

BIN = os.environ.get("CT_E2E_BIN", ".")
WORK = os.environ.get("CT_E2E_WORK", "/tmp")


def pump(seconds=0.0):
    """Runs the default GLib main context for a while (bus callbacks of this process)."""
    ctx = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while ctx.pending():
            ctx.iteration(False)
        if time.monotonic() >= end:
            return
        time.sleep(0.01)


def wait_until(pred, timeout=10.0, what="condition"):
    end = time.monotonic() + timeout
    while True:
        pump()
        value = pred()
        if value:
            return value
        if time.monotonic() >= end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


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

    def expect(self, pred, timeout=15.0, what=None):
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

    def wait(self, timeout=15.0):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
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
    """A synchronous call; returns the unpacked reply tuple."""
    reply = bus.call_sync(name, path, iface, method, GLib.Variant(sig, args) if sig else None,
                          None, Gio.DBusCallFlags.NO_AUTO_START, 5000, None)
    return reply.unpack() if reply is not None else ()


def get_property(bus, name, path, iface, prop):
    return call(bus, name, path, "org.freedesktop.DBus.Properties", "Get", (iface, prop),
                "(ss)")[0]


def x(*args, check=True):
    """Runs an X tool (xdotool, xprop, xwininfo) and returns its output."""
    result = subprocess.run(list(args), capture_output=True, text=True, timeout=20)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed: {result.stderr}")
    return result.stdout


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

    def expect_event(self, ev, timeout=20.0, **fields):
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

    def loaded(self, label, url_part="", timeout=30.0):
        return self.expect_event("load", timeout, label=label, kind="finished") \
            if not url_part else self.expect(
                lambda l: '"finished"' in l and f'"label":"{label}"' in l and url_part in l,
                timeout, what=f"{label} loaded {url_part}")

    def report(self, timeout=20.0):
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

    def result(self, timeout=20.0):
        wait_until(lambda: self.results, timeout, what="a page's result")
        return self.results.pop(0)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def close_window(wid):
    """Asks the window manager to close a window (_NET_CLOSE_WINDOW), as the close button of its
    title bar does; the manager then sends the program its close request."""
    import ctypes
    import ctypes.util

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the display")
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.send_event = 1
    event.xclient.window = int(wid)
    event.xclient.message_type = x11.XInternAtom(display, b"_NET_CLOSE_WINDOW", 0)
    event.xclient.format = 32
    event.xclient.l[0] = 0  # timestamp: now
    event.xclient.l[1] = 2  # source: a pager or task bar, acting for the person
    mask = (1 << 20) | (1 << 19)  # SubstructureRedirect | SubstructureNotify
    x11.XSendEvent(display, x11.XDefaultRootWindow(display), 0, mask, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def record_browser():
    """Makes a recording script the desktop's default handler of web and mail addresses (in the
    session's own XDG folders); returns a function that lists what it was given so far."""
    import textwrap

    opened = os.path.join(WORK, "opened.txt")
    handler = os.path.join(WORK, "browser.sh")
    with open(handler, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> {opened}\n')
    os.chmod(handler, 0o755)
    apps = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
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
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(f"{k}=ct-browser.desktop\n" for k in kinds))

    def lines():
        if not os.path.exists(opened):
            return []
        with open(opened) as f:
            return f.read().splitlines()
    return lines


def visible_windows(title):
    """The visible top-level windows with exactly this title: {window id: {X, Y, WIDTH, HEIGHT}}."""
    out = x("xdotool", "search", "--onlyvisible", "--name", f"^{title}$", check=False)
    found = {}
    for wid in out.split():
        geo = dict(line.split("=", 1) for line in
                   x("xdotool", "getwindowgeometry", "--shell", wid).split())
        found[wid] = {k: int(geo[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")}
    return found
