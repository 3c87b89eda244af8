#!/usr/bin/python3
"""A scripted HTTP(S) server on loopback for the webhook tests.

Records every request it receives (method, target, headers in arrival order, body, the client's
port, which tells a reused connection from a new one) as one JSON
line in the log file, flushed before the answer goes out, so a client that has its answer can
read the whole record. Answers by route:

  {"/path": {"status": 307, "location": "/next"}}   a status, with an optional Location
  {"/slow": {"hang": true}}                          reads the request, never answers
  {"/held": {"hold_until": "/path/f"}}               reads the request, answers once the file
                                                     /path/f exists (a run held mid-alert)
  {"/x": {"status": 200, "body": "..", "headers": {"Content-Encoding": "gzip"}}}
  {"/y": {"status": 500, "stall_body": true}}        the head and part of the body, then nothing
  {"/once": {"answer_first_only": true}}             answers the first request of a connection;
                                                     a later one is read whole, then the
                                                     connection is closed without a word
  {"/bye": {"close_after_answer": true}}             closes the connection after answering
                                                     (without announcing it in a header)
  {"/hook": {"discord_limits": true}}                answers 400, as Discord does, to an embed
                                                     whose description is over 4,096 characters
                                                     or whose title and description together
                                                     are over 6,000; else the route's status

Any other target gets 204. Prints "PORT <n>" on standard output once it listens.
"""

import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import time


def within_discord_limits(body):
    """Whether Discord would take the embeds of this webhook body (characters are code points)."""
    try:
        embeds = json.loads(body).get("embeds") or []
    except (ValueError, AttributeError):
        return False
    for embed in embeds:
        title, description = embed.get("title", ""), embed.get("description", "")
        if len(description) > 4096 or len(title) + len(description) > 6000:
            return False
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--routes", default="{}", help="JSON object: target -> answer")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    routes = json.loads(args.routes) or {}
    log_lock = threading.Lock()
    log = open(args.log, "a", encoding="utf-8")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def _serve(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length) if length > 0 else b""
            record = {
                "method": self.command,
                "target": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_hex": body.hex(),
                "client_port": self.client_address[1],
            }
            with log_lock:
                log.write(json.dumps(record) + "\n")
                log.flush()
            route = routes.get(self.path, {"status": 204})
            answered = getattr(self, "answered", 0)  # on this connection
            if route.get("answer_first_only") and answered > 0:
                self.close_connection = True
                return
            self.answered = answered + 1
            if route.get("hang"):
                time.sleep(3600)
                return
            while route.get("hold_until") and not os.path.exists(route["hold_until"]):
                time.sleep(0.05)
            status = route.get("status", 204)
            if route.get("discord_limits") and not within_discord_limits(body):
                status = 400
            # A body the client must not need: it is never read by the caller.
            payload = b"" if status == 204 else route.get("body", '{"message": "ignored"}').encode()
            self.send_response(status)
            if "location" in route:
                self.send_header("Location", route["location"])
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            if status != 204:
                length = len(payload) + (1000 if route.get("stall_body") else 0)
                self.send_header("Content-Length", str(length))
            self.end_headers()
            self.wfile.write(payload)
            if route.get("stall_body"):
                self.wfile.flush()
                time.sleep(3600)
            if route.get("close_after_answer"):
                self.close_connection = True

        do_POST = _serve
        do_GET = _serve
        do_PUT = _serve

        def log_message(self, format, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        context.set_alpn_protocols(["http/1.1"])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
