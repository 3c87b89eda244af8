#!/usr/bin/python3
"""A real SMTP server (Debian's aiosmtpd) with implicit TLS and AUTH PLAIN, for interoperability.

It prints its loopback port, accepts messages only after AUTH PLAIN with the given user and
password, writes what it received for the first message to the output file as JSON (the
authenticated login, the envelope sender, its MAIL FROM parameters, the recipients and the
message data as the server decoded it, and whether QUIT followed) once the client has said QUIT,
and ends then, or after --timeout seconds.
"""
import argparse
import base64
import json
import socket
import ssl
import sys
import threading
import logging

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    # aiosmtpd logs a warning about its own internals (Session.login_data) at every AUTH.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--timeout", type=float, default=30.0)
    args = ap.parse_args()

    done = threading.Event()
    logins = []
    received = {}

    def authenticator(_server, _session, _envelope, mechanism, auth_data):
        ok = (mechanism == "PLAIN" and isinstance(auth_data, LoginPassword)
              and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        if ok:
            logins.append(auth_data.login.decode())
        return AuthResult(success=ok)

    class Handler:
        async def handle_DATA(self, _server, _session, envelope):
            received.update({
                "login": logins[-1] if logins else None,
                "mail_from": envelope.mail_from,
                "mail_options": envelope.mail_options,
                "rcpt_tos": envelope.rcpt_tos,
                "data_base64": base64.b64encode(envelope.original_content).decode(),
                "quit": False,
            })
            return "250 2.0.0 Message accepted"

        async def handle_QUIT(self, _server, _session, _envelope):
            if received:
                received["quit"] = True
            with open(args.out, "w", encoding="utf-8") as f:
                json.dump(received, f)
            done.set()
            return "221 2.0.0 Bye"

    # aiosmtpd's own TLS check knows only STARTTLS; here the whole connection is TLS from its
    # first byte, so AUTH over it is safe and auth_require_tls can be off.
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    controller = Controller(Handler(), hostname="127.0.0.1", port=free_port(), ssl_context=ctx,
                            authenticator=authenticator, auth_require_tls=False,
                            auth_exclude_mechanism=["LOGIN"])
    controller.start()
    print(controller.port, flush=True)
    done.wait(args.timeout)
    controller.stop()
    return 0 if done.is_set() else 1


if __name__ == "__main__":
    sys.exit(main())
