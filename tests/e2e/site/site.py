#!/usr/bin/env python3
"""The local test website of the end-to-end tests: the game website's Tavrin pages per locale
(with a link to another site and frames of listed and unlisted hosts) and, for every other
host it is given, a small page of its own. One HTTPS server answers for all of them by the Host
header; private_site.sh makes their names resolve to it and its certificate trusted.

Usage: site.py --origin ORIGIN --cert CERT --key KEY --log LOG [--root DIR]
               [--embed-host HOST] [--listed-host HOST] [--unlisted-host HOST]
               [--elsewhere-host HOST]

Listens on 127.0.0.1 at the origin's port (443 by default) and prints "ready" once it does.
Every request is appended to LOG as one JSON line {"host", "path", "method", "at", "agent"} (at:
epoch milliseconds; agent: the User-Agent header, or null). Files under ROOT are served for the
site's host by their path (with Access-Control-Allow-Origin: *, so the panel page may fetch
them), after the built-in pages. A test's own Tavrin page: while ROOT/.tavrin.html exists, it is
served as it is in place of the built-in Tavrin page of every locale; otherwise a Tavrin page of
ROOT (ROOT/en/tavrin/index.html, say) is served in place of the built-in one. The built-in Tavrin
pages report their load event with a POST to /__ct/loaded?at=<the page's epoch ms>.

A site that fails: ROOT/.faults.json maps paths of the site's host to a misbehaviour, read at each
request: "garbage" (200 with bytes that are no document), "stall" (the request is taken and never
answered), "cut" (the answer announces its whole length, sends half and closes the connection),
"gone" (the connection is closed before any answer). The server ends itself after an hour.
"""
import argparse
import html
import json
import mimetypes
import os
import signal
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCALES = {  # path prefix -> (lang, heading)
    "/tavrin": ("zh-TW", "塔文"),
    "/ja/tavrin": ("ja", "タヴリン"),
    "/ko/tavrin": ("ko", "타브린"),
    "/en/tavrin": ("en", "Tavrin"),
}

TAVRIN_PAGE = """<!doctype html>
<html lang="{lang}"><head><meta charset="utf-8"><title>{heading} | Tharnwick</title>
<style>
  html {{ background: transparent; }}
  body {{ margin: 0; font: 16px sans-serif; color: #1d1a14; background: #e8a33d; }}
  header {{ padding: 24px 16px; background: #1f4e79; color: #fff; }}
  h1 {{ margin: 0; font-size: 28px; }}
  main {{ padding: 16px; }}
  iframe {{ width: 320px; height: 48px; border: 2px solid #1d1a14; display: block; margin: 8px 0; }}
</style></head>
<body data-locale="{lang}">
<header><h1 id="heading">{heading}</h1><p id="query">{query}</p></header>
<main>
  <p><a id="elsewhere" href="{elsewhere}/news">Another site</a></p>
  <p><a id="popup" href="{elsewhere}/popup" target="_blank">Another site, new window</a></p>
  <p><a id="mail" href="mailto:team@{site_host}">Write to us</a></p>
  <iframe id="service" src="/cdn-cgi/challenge.html"></iframe>
  <iframe id="video" src="{embed}/embed/ct-e2e"></iframe>
  <iframe id="listed" src="{listed}/ad.html"></iframe>
  <iframe id="unlisted" src="{unlisted}/ad.html"></iframe>
</main>
<script>
  // Reports the page's load event, with the page's clock, to the site (scripts/bench-app.sh).
  addEventListener("load", () => fetch("/__ct/loaded?at=" + Date.now(), {{method: "POST"}}));
</script>
</body></html>
"""

SMALL_PAGE = """<!doctype html><meta charset="utf-8"><title>{host}</title>
<body style="margin:0;background:#2e7d32;color:#fff;font:14px sans-serif">{host}{path}</body>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--origin", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--root")
    parser.add_argument("--embed-host")
    parser.add_argument("--listed-host")
    parser.add_argument("--unlisted-host")
    parser.add_argument("--elsewhere-host")
    args = parser.parse_args()
    signal.alarm(3600)

    origin = urllib.parse.urlsplit(args.origin)
    if origin.scheme != "https" or not origin.hostname:
        sys.exit(f"not an https origin: {args.origin}")
    port = origin.port or 443
    suffix = "" if port == 443 else f":{port}"
    site_host = origin.hostname
    links = {
        "site_host": site_host,
        "embed": f"https://{args.embed_host}{suffix}",
        "listed": f"https://{args.listed_host}{suffix}",
        "unlisted": f"https://{args.unlisted_host}{suffix}",
        "elsewhere": f"https://{args.elsewhere_host}{suffix}",
    }
    log_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def send(self, status, body, content_type="text/html; charset=utf-8", extra=None):
            data = body.encode() if isinstance(body, str) else body
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            for name, value in (extra or {}).items():
                self.send_header(name, value)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)

        def do_HEAD(self):
            self.do_GET()

        def do_POST(self):
            self.do_GET()

        def misbehave(self, path):
            """Acts out the misbehaviour that ROOT/.faults.json gives the path, if any."""
            faults = {}
            if args.root:
                try:
                    with open(os.path.join(args.root, ".faults.json")) as f:
                        faults = json.load(f)
                except (OSError, ValueError):
                    pass
            fault = faults.get(path)
            if fault == "garbage":
                self.send(200, os.urandom(4096) + b"\xff\xfe not a document",
                          "application/json", {"Access-Control-Allow-Origin": "*"})
            elif fault == "stall":
                time.sleep(600)
                self.close_connection = True
            elif fault == "cut":
                body = os.urandom(1 << 20)
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
            elif fault == "gone":
                self.close_connection = True
                self.connection.shutdown(2)
            else:
                return False
            return True

        def do_GET(self):
            host = (self.headers.get("Host") or "").rsplit(":", 1)[0].lower()
            url = urllib.parse.urlsplit(self.path)
            with log_lock, open(args.log, "a") as log:
                log.write(json.dumps({"host": host, "path": self.path, "method": self.command,
                                      "at": int(time.time() * 1000),
                                      "agent": self.headers.get("User-Agent")}) + "\n")
            if host != site_host:
                self.send(200, SMALL_PAGE.format(host=html.escape(host),
                                                 path=html.escape(url.path)))
                return
            if self.misbehave(url.path):
                return
            page = LOCALES.get(url.path.rstrip("/"))
            own = ""
            if page and args.root:
                own = os.path.join(args.root, ".tavrin.html")
                if not os.path.isfile(own):
                    own = os.path.join(args.root, url.path.strip("/"), "index.html")
            if page and os.path.isfile(own):
                with open(own, "rb") as f:
                    self.send(200, f.read())
                return
            if page:
                lang, heading = page
                self.send(200, TAVRIN_PAGE.format(lang=lang, heading=heading,
                                                  query=html.escape(url.query), **links))
                return
            if url.path == "/__ct/loaded":
                self.send(204, b"", "text/plain", {"Access-Control-Allow-Origin": "*"})
                return
            if url.path.startswith("/cdn-cgi/"):
                self.send(200, SMALL_PAGE.format(host=html.escape(host),
                                                 path=html.escape(url.path)))
                return
            if args.root:
                root = os.path.realpath(args.root)
                local = os.path.realpath(os.path.join(root, url.path.lstrip("/")))
                if local.startswith(root + os.sep) and os.path.isfile(local):
                    with open(local, "rb") as f:
                        body = f.read()
                    kind = mimetypes.guess_type(local)[0] or "application/octet-stream"
                    self.send(200, body, kind, {"Access-Control-Allow-Origin": "*"})
                    return
            self.send(404, "not found", "text/plain")

    class Server(ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # a client that gives up on a connection is no fault of the site

    server = Server(("127.0.0.1", port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
