#!/usr/bin/python3
"""A real SMTP server (Debian's aiosmtpd) with implicit TLS and AUTH PLAIN, on loopback.

It prints its port on standard output. AUTH PLAIN succeeds only as --user with --password; any
other login is refused with 535. Mail without a login is accepted too, and recorded with a null
login, so that a test sees a client that skipped AUTH. What it writes to the file --out depends on
the mode:

- By default it accepts any number of messages until it is killed, and appends one JSON line per
  accepted message: the session's login, the envelope sender, the recipients and the message data
  as the server decoded it (data_base64).
- With --one-message (for a client that sends one message and quits) it writes a single JSON
  object once a client says QUIT, and ends with status 0: the same members as above plus the MAIL
  FROM parameters (mail_options) and "quit": true, for the latest message it accepted, or {} if
  none. Without a QUIT within --timeout seconds it ends with status 1 and writes nothing.

Usage: smtp_sink.py --cert PEM --key PEM --user LOGIN --password PASSWORD --out FILE
                    [--one-message [--timeout SECONDS]]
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


def message_record(session, envelope, *, with_options):
    """One accepted message as written to the output file."""
    record = {"login": getattr(session, "sink_login", None), "mail_from": envelope.mail_from}
    if with_options:
        record["mail_options"] = envelope.mail_options
    record["rcpt_tos"] = envelope.rcpt_tos
    record["data_base64"] = base64.b64encode(envelope.original_content).decode()
    return record


class EveryMessage:
    """Appends each message to the output file as it is accepted."""

    def __init__(self, out):
        self.out = out

    async def handle_DATA(self, _server, session, envelope):
        with open(self.out, "a", encoding="utf-8") as f:
            f.write(json.dumps(message_record(session, envelope, with_options=False)) + "\n")
        return "250 2.0.0 Message accepted"


class OneMessage:
    """Keeps the latest message and writes it at the first QUIT, then sets `done`."""

    def __init__(self, out):
        self.out = out
        self.received = {}
        self.done = threading.Event()

    async def handle_DATA(self, _server, session, envelope):
        self.received = message_record(session, envelope, with_options=True)
        self.received["quit"] = False
        return "250 2.0.0 Message accepted"

    async def handle_QUIT(self, _server, _session, _envelope):
        if self.received:
            self.received["quit"] = True
        with open(self.out, "w", encoding="utf-8") as f:
            json.dump(self.received, f)
        self.done.set()
        return "221 2.0.0 Bye"


def main():
    # aiosmtpd logs a warning about its own internals (Session.login_data) at every AUTH.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--one-message", action="store_true",
                    help="write the message at the first QUIT and end then")
    ap.add_argument("--timeout", type=float, default=30.0,
                    help="with --one-message: how long to wait for the QUIT (default 30 s)")
    args = ap.parse_args()

    def authenticator(_server, session, _envelope, mechanism, auth_data):
        ok = (mechanism == "PLAIN" and isinstance(auth_data, LoginPassword)
              and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        if ok:
            session.sink_login = auth_data.login.decode()
        # handled=False: aiosmtpd itself answers a refusal (535); with handled=True it would
        # leave the client waiting for a reply that never comes.
        return AuthResult(success=ok, handled=False)

    handler = OneMessage(args.out) if args.one_message else EveryMessage(args.out)
    # aiosmtpd's own TLS check knows only STARTTLS; here the whole connection is TLS from its
    # first byte, so AUTH over it is safe and auth_require_tls can be off.
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    controller = Controller(handler, hostname="127.0.0.1", port=free_port(), ssl_context=ctx,
                            authenticator=authenticator, auth_require_tls=False,
                            auth_exclude_mechanism=["LOGIN"])
    controller.start()
    print(controller.port, flush=True)
    if not args.one_message:
        threading.Event().wait()  # until killed
    quit_seen = handler.done.wait(args.timeout)
    controller.stop()
    return 0 if quit_seen else 1


if __name__ == "__main__":
    sys.exit(main())
