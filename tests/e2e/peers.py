"""Notification peers for end-to-end tests: a self-signed certificate, a recording HTTPS webhook
server and a real SMTP server with implicit TLS, all on loopback, stopped with the test."""

import base64
import json
import os
import subprocess
import time

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")
WAIT_SECONDS = 20.0


def make_certificate(directory):
    """A self-signed certificate for localhost and 127.0.0.1; returns (cert, key). Hand the cert
    to the daemon as SSL_CERT_FILE so that it is the only trusted root."""
    cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=localhost",
         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", cert],
        check=True, capture_output=True)
    return cert, key


def _start(test, argv):
    proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/python3", *argv],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    test.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stdout.close()))
    return proc, proc.stdout.readline().split()[-1]


class WebhookServer:
    """tests/peers/http_peer.py over HTTPS; `routes` maps a target to {"status": N}."""

    def __init__(self, test, directory, cert, key, routes=None):
        self.log = os.path.join(directory, "webhook.jsonl")
        _, port = _start(test, [os.path.join(PEERS, "http_peer.py"), "--log", self.log,
                                "--routes", json.dumps(routes or {}), "--cert", cert,
                                "--key", key])
        self.base = f"https://127.0.0.1:{port}"

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]


class SmtpServer:
    """tests/peers/smtp_sink.py: aiosmtpd with implicit TLS, AUTH PLAIN, every message kept."""

    def __init__(self, test, directory, cert, key, user, password):
        self.out = os.path.join(directory, "mail.jsonl")
        _, self.port = _start(test, [os.path.join(PEERS, "smtp_sink.py"), "--cert", cert,
                                     "--key", key, "--user", user, "--password", password,
                                     "--out", self.out])

    def messages(self):
        if not os.path.exists(self.out):
            return []
        with open(self.out, encoding="utf-8") as f:
            records = [json.loads(line) for line in f]
        for r in records:
            r["data"] = base64.b64decode(r.pop("data_base64")).decode("utf-8")
        return records


def wait_until(predicate, what, timeout=WAIT_SECONDS):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError(f"not within {timeout}s: {what}")
