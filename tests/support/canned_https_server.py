#!/usr/bin/env python3
"""Canned HTTPS responses for the updater tests, on 127.0.0.1 only.

Usage: canned_https_server.py ROOT CERT KEY

Listens on two free ports of 127.0.0.1, one with TLS and one with plain HTTP that serves the same
routes, and prints both on one line: "HTTPS_PORT HTTP_PORT". Each GET is looked up, by its path
with the query, in ROOT/routes.json (read afresh for every request, so a test can change it
between requests):

    {"/latest.json": {"status": 200, "headers": {"X": "y"}, "body": "text",
                      "body_file": "name in ROOT", "chunk_size": 4096, "chunked": true,
                      "truncate_at": 100}}

"chunked" sends Transfer-Encoding: chunked without Content-Length; otherwise Content-Length is
sent and the body written in pieces of "chunk_size". "truncate_at" closes the connection after
that many body bytes. Paths without a route get 404. In a header value, "{plain}" stands for the
origin of the plain-HTTP port ("http://127.0.0.1:PORT"), so a route can redirect there.

Hostile behaviours, for the tests of what a client must not put up with:

    "stall": "headers"   the request is read, then nothing is sent
    "stall": "body"      the status and headers are sent (with the body's Content-Length, or
                         "claimed_length" when given), then nothing more
    "stall_seconds": 30  how long a stall lasts before the connection is closed
    "chunk_delay": 0.5   seconds between two body pieces (a slow server that is still alive);
                         with "chunk_size": 1 the body drips one byte at a time, steadily enough
                         for any stall rule but without end in practice
    "endless": true      after the headers (Content-Length "claimed_length" when given, else
                         chunked), the body repeats without end until the client hangs up
    "raw": "text"        these bytes go out in place of an HTTP response; then the connection
                         is closed

The TLS handshake runs on each connection's own thread, so a client that never completes it
holds up nobody else. Every request is appended to ROOT/requests.jsonl as {"path": ...,
"headers": {lower-case name: value}, "scheme": "https" or "http"}.

The server ends itself after five minutes, in case its test never stops it.
"""
import json
import os
import signal
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    root, cert, key = sys.argv[1:4]
    signal.alarm(300)
    log_lock = threading.Lock()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    origins = {}

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        scheme = "https"

        def setup(self):
            if self.scheme == "https":
                self.request.settimeout(30)
                self.request = context.wrap_socket(self.request, server_side=True)
                self.request.settimeout(None)
            super().setup()

        def log_message(self, *args):
            pass

        def do_GET(self):
            with log_lock, open(os.path.join(root, "requests.jsonl"), "a") as log:
                headers = {k.lower(): v for k, v in self.headers.items()}
                log.write(json.dumps({"path": self.path, "headers": headers,
                                      "scheme": self.scheme}) + "\n")
            with open(os.path.join(root, "routes.json")) as f:
                routes = json.load(f)
            route = routes.get(self.path, {"status": 404, "body": "no route"})
            if "raw" in route:
                self.wfile.write(route["raw"].encode("latin-1"))
                self.wfile.flush()
                self.close_connection = True
                return
            if route.get("stall") == "headers":
                self.stall(route)
                return
            if "body_file" in route:
                with open(os.path.join(root, route["body_file"]), "rb") as f:
                    body = f.read()
            else:
                body = route.get("body", "").encode()
            status = route.get("status", 200)
            size = max(1, route.get("chunk_size", 65536))
            delay = route.get("chunk_delay", 0)

            self.send_response(status)
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value.replace("{plain}", origins["http"]))
            if route.get("endless"):
                self.send_endless(route, body or b"x")
                return
            if status == 204 or status == 304:
                self.end_headers()
            elif route.get("chunked"):
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for i in range(0, len(body), size):
                    piece = body[i:i + size]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.flush()
                    if delay:
                        time.sleep(delay)
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.send_header("Content-Length", str(route.get("claimed_length", len(body))))
                self.end_headers()
                if route.get("stall") == "body":
                    self.stall(route)
                    return
                cut = route.get("truncate_at")
                if cut is not None:
                    body = body[:cut]
                    self.close_connection = True
                for i in range(0, len(body), size):
                    self.wfile.write(body[i:i + size])
                    self.wfile.flush()
                    if delay:
                        time.sleep(delay)

        def stall(self, route):
            self.wfile.flush()
            time.sleep(route.get("stall_seconds", 30))
            self.close_connection = True

        def send_endless(self, route, piece):
            chunked = "claimed_length" not in route
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(route["claimed_length"]))
            self.end_headers()
            block = piece * max(1, 65536 // len(piece))
            if chunked:
                block = b"%x\r\n%s\r\n" % (len(block), block)
            self.close_connection = True
            try:
                while True:
                    self.wfile.write(block)
            except OSError:
                pass  # the client hung up, as it should

    class PlainHandler(Handler):
        scheme = "http"

    class Server(ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # a client that refuses our certificate is a test case, not a server fault

    https = Server(("127.0.0.1", 0), Handler)
    plain = Server(("127.0.0.1", 0), PlainHandler)
    origins["http"] = "http://127.0.0.1:%d" % plain.server_address[1]
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    print(https.server_address[1], plain.server_address[1], flush=True)
    https.serve_forever()


if __name__ == "__main__":
    main()
