#!/usr/bin/python3
"""A real SMTP server (Debian's aiosmtpd) with implicit TLS and AUTH PLAIN that accepts any
number of messages until it is killed, for end-to-end tests of the daemon.

Prints its loopback port on standard output, then appends one JSON line per accepted message to
the output file: the authenticated login, the envelope sender, the recipients and the message
data (base64) as the server received it. A wrong login is refused with 535.
"""
import argparse
import base64
import json
import logging
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    lock = threading.Lock()

    def authenticator(_server, session, _envelope, mechanism, auth_data):
        ok = (mechanism == "PLAIN" and isinstance(auth_data, LoginPassword)
              and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        if ok:
            session.sink_login = auth_data.login.decode()
        return AuthResult(success=ok)

    class Handler:
        async def handle_DATA(self, _server, session, envelope):
            record = {
                "login": getattr(session, "sink_login", None),
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "data_base64": base64.b64encode(envelope.original_content).decode(),
            }
            with lock, open(args.out, "a", encoding="utf-8") as f:
                f.write(json.dumps(record) + "\n")
            return "250 2.0.0 Message accepted"

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    controller = Controller(Handler(), hostname="127.0.0.1", port=free_port(), ssl_context=ctx,
                            authenticator=authenticator, auth_require_tls=False,
                            auth_exclude_mechanism=["LOGIN"])
    controller.start()
    print(controller.port, flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
