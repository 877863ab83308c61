#!/usr/bin/env python3
"""Canned HTTPS responses for the updater tests, on 127.0.0.1 only.

Usage: canned_https_server.py ROOT CERT KEY

Listens on a free port of 127.0.0.1 and prints it on one line. Each GET is looked up, by its
path with the query, in ROOT/routes.json (read afresh for every request, so a test can change
it between requests):

    {"/latest.json": {"status": 200, "headers": {"X": "y"}, "body": "text",
                      "body_file": "name in ROOT", "chunk_size": 4096, "chunked": true,
                      "truncate_at": 100}}

"chunked" sends Transfer-Encoding: chunked without Content-Length; otherwise Content-Length is
sent and the body written in pieces of "chunk_size". "truncate_at" closes the connection after
that many body bytes. Paths without a route get 404. Every request is appended to
ROOT/requests.jsonl as {"path": ..., "headers": {lower-case name: value}}.

The server ends itself after five minutes, in case its test never stops it.
"""
import json
import os
import signal
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    root, cert, key = sys.argv[1:4]
    signal.alarm(300)
    log_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with log_lock, open(os.path.join(root, "requests.jsonl"), "a") as log:
                headers = {k.lower(): v for k, v in self.headers.items()}
                log.write(json.dumps({"path": self.path, "headers": headers}) + "\n")
            with open(os.path.join(root, "routes.json")) as f:
                routes = json.load(f)
            route = routes.get(self.path, {"status": 404, "body": "no route"})
            if "body_file" in route:
                with open(os.path.join(root, route["body_file"]), "rb") as f:
                    body = f.read()
            else:
                body = route.get("body", "").encode()
            status = route.get("status", 200)
            size = max(1, route.get("chunk_size", 65536))

            self.send_response(status)
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            if status == 204 or status == 304:
                self.end_headers()
            elif route.get("chunked"):
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for i in range(0, len(body), size):
                    piece = body[i:i + size]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.flush()
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                cut = route.get("truncate_at")
                if cut is not None:
                    body = body[:cut]
                    self.close_connection = True
                for i in range(0, len(body), size):
                    self.wfile.write(body[i:i + size])
                    self.wfile.flush()

    class Server(ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # a client that refuses our certificate is a test case, not a server fault

    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
