"""The e-mail channel of the real daemon: a failed check's alert reaches a real SMTP server
(aiosmtpd, implicit TLS, AUTH PLAIN) whose certificate the daemon trusts only through
SSL_CERT_FILE, and a refused login is logged with the server's reply and without the password."""

import base64
import json
import os
import subprocess
import time
import unittest

from harness import WAIT_SECONDS, DaemonTestCase

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "smtp_sink.py")
PASSWORD = "s3cret-Pa55"
SENDER = "monitor@example.com"


class EmailAlertTest(DaemonTestCase):

    def setUp(self):
        super().setUp()
        self.ca = self._make_certificates()

    def _openssl(self, *args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    def _make_certificates(self):
        d = self.dir
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"]
        self._openssl("req", "-x509", *key, "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem",
                      "-subj", "/CN=e2e-ca", "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign")
        self._openssl("req", "-x509", *key, "-keyout", f"{d}/server.key", "-out",
                      f"{d}/server.pem", "-subj", "/CN=localhost", "-addext",
                      "subjectAltName=DNS:localhost", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key")
        return f"{d}/ca.pem"

    def start_smtp_server(self, password):
        out = os.path.join(self.dir, "received.json")
        proc = subprocess.Popen(
            ["/usr/bin/python3", PEER, "--cert", f"{self.dir}/server.pem", "--key",
             f"{self.dir}/server.key", "--user", SENDER, "--password", password, "--out", out,
             "--one-message", "--timeout", str(WAIT_SECONDS)],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stdout.close()))
        port = proc.stdout.readline().decode().strip()
        self.assertTrue(port.isdigit(), "the SMTP server did not start")
        return port, out

    def start_failing_check(self, port):
        os.makedirs(os.path.join(self.dir, "backups"))
        cfg = self.write_config({
            "app": {"instance": "db1", "task": "backup", "schedule": "@every 1s"},
            "backup": {"folders": [os.path.join(self.dir, "backups")],
                       "glob_pattern": "*.sql.gz", "min_file_count": 1},
            "notify": {
                "email": {"host": "localhost", "port": port, "sender_email": SENDER,
                          "smtp_password": PASSWORD, "receiver": "ops@example.com",
                          "cc": "a@example.com, b@example.com"},
                # One alert, so one message, whatever the number of runs.
                "rate_limits": [{"max": 1, "period": "1h"}],
            },
        })
        syslog = self.start_syslog()
        nocerts = os.path.join(self.dir, "nocerts")
        os.makedirs(nocerts)
        self.start_daemon(cfg, env={"SSL_CERT_FILE": self.ca, "SSL_CERT_DIR": nocerts})
        return syslog

    def wait_for_file(self, path):
        deadline = time.monotonic() + WAIT_SECONDS
        while not os.path.exists(path):
            self.assertLess(time.monotonic(), deadline, f"{path} never appeared")
            time.sleep(0.05)
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def test_alert_is_delivered(self):
        port, out = self.start_smtp_server(PASSWORD)
        syslog = self.start_failing_check(port)
        got = self.wait_for_file(out)
        # The verdict line follows the dispatch, so the e-mail attempt has ended by then.
        syslog.wait_for(lambda f: f.message.startswith("[db1] Check Failed: "))
        self.assertEqual(got["login"], SENDER)
        self.assertEqual(got["mail_from"], SENDER)
        self.assertEqual(got["mail_options"], ["BODY=8BITMIME", "SMTPUTF8"])
        self.assertEqual(got["rcpt_tos"], ["ops@example.com", "a@example.com", "b@example.com"])
        self.assertTrue(got["quit"])
        data = base64.b64decode(got["data_base64"])
        header, _, body = data.partition(b"\r\n\r\n")
        self.assertEqual(header, (
            b"From: monitor@example.com\r\n"
            b"To: ops@example.com, a@example.com,  b@example.com\r\n"
            b"Subject: [ALERT] Backup Monitor - db1\r\n"
            b"MIME-Version: 1.0\r\n"
            b"Content-Type: text/html; charset=\"UTF-8\"\r\n"
            b"Content-Transfer-Encoding: 7bit"))
        self.assertTrue(body.endswith(b"\r\n"), body)
        self.assertNotIn(b"\n", body.replace(b"\r\n", b""), "a bare line feed reached the server")
        self.assertEqual([m for m in syslog.messages() if m.startswith("Email")], [])

    def test_refused_login_is_logged_without_secrets(self):
        port, _ = self.start_smtp_server("another password")
        syslog = self.start_failing_check(port)
        frame = syslog.wait_for(lambda f: f.message.startswith("Email alert failed: "))
        self.assertEqual(frame.message,
                         "Email alert failed: SMTP auth failed: "
                         "535 5.7.8 Authentication credentials invalid")
        initial_response = base64.b64encode(f"\0{SENDER}\0{PASSWORD}".encode())
        for f in syslog.frames():
            self.assertNotIn(PASSWORD.encode(), f.raw)
            self.assertNotIn(initial_response, f.raw)


if __name__ == "__main__":
    unittest.main()
