"""A peer that goes away while a program writes to it. Every program ignores SIGPIPE, so the write
fails, the failure is reported like any other, and the program lives on: the daemon, the
companion tool's test notifications. The companion tool's own output is the one place where a
closed pipe still ends a program by SIGPIPE, as a command in a pipeline is expected to end."""

import json
import os
import signal
import subprocess
import unittest

from harness import DaemonTestCase
from peers import make_certificate

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")
PASSWORD = "pw-5d2e-SECRET"
HUNG_UP = "SMTP auth failed: read: connection closed by server"


class ClosedPeerTest(DaemonTestCase):
    def start_hanging_up_smtp_peer(self):
        """tests/peers/smtp_peer.py: the greeting, then TLS close_notify and close before the
        client's EHLO arrives, so the client's writes after it meet a closed connection."""
        cert, key = make_certificate(self.dir)
        script = self.write_file("script.json", json.dumps(
            {"greeting": "220 peer ESMTP\r\n", "replies": ["@hangup"]}))
        peer = subprocess.Popen(
            ["setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/python3",
             os.path.join(PEERS, "smtp_peer.py"), "--cert", cert, "--key", key,
             "--script", script, "--record", os.path.join(self.dir, "record"),
             "--sni-file", os.path.join(self.dir, "sni")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (peer.kill(), peer.wait(), peer.stdout.close()))
        return cert, peer.stdout.readline().strip()

    def email_config(self, port, **sections):
        return self.write_config({
            "app": {"instance": "db1", "schedule": "@every 1s"},
            "notify": {"email": {"host": "127.0.0.1", "port": port,
                                 "sender_email": "m@example.com", "smtp_password": PASSWORD,
                                 "receiver": "dba@example.com"}},
            **sections,
        })

    def test_send_test_reports_the_closed_connection(self):
        cert, port = self.start_hanging_up_smtp_peer()
        result = subprocess.run(
            [os.environ["BM_CHECK"], self.email_config(port), "--send-test", "alert"],
            capture_output=True, text=True, env=dict(os.environ, SSL_CERT_FILE=cert), timeout=60)
        self.assertEqual(
            (result.returncode, result.stdout),
            (1, f"discord: off (no webhook configured)\ne-mail: FAILED: {HUNG_UP}\n"),
            result.stderr)

    def test_daemon_logs_the_failed_alert_and_runs_on(self):
        cert, port = self.start_hanging_up_smtp_peer()
        syslog = self.start_syslog()
        config = self.email_config(port, backup={"folders": [os.path.join(self.dir, "none")],
                                                 "glob_pattern": "*.sql", "min_file_count": 1})
        daemon = self.start_daemon(config, env={"SSL_CERT_FILE": cert})
        failed = "[db1] Check Failed: Only 0 backup files found, expected at least 1 files"
        first = syslog.wait_for_message(failed)
        syslog.wait_for_message(failed, start=syslog.frames().index(first) + 1)
        self.assertTrue(daemon.running())
        self.assertIn(f"Email alert failed: {HUNG_UP}", syslog.messages())

    def test_output_that_cannot_be_written(self):
        config = self.write_config({"app": {"schedule": "* * * * *"}})
        read_end, closed_pipe = os.pipe()
        os.close(read_end)  # no reader at all: the first write that reaches the pipe fails
        full = os.open("/dev/full", os.O_WRONLY)
        # A pipeline's reader that went away ends the command by SIGPIPE, quietly, as it ends
        # any command; any other failed write is reported. Neither aborts.
        cases = [("closed pipe", closed_pipe, -signal.SIGPIPE, ""),
                 ("full disk", full, 1, "backup-monitor-check: write error: No space left on "
                                        "device\n")]
        for name, fd, want_status, want_stderr in cases:
            with self.subTest(name):
                result = subprocess.run([os.environ["BM_CHECK"], config, "--next", "1000"],
                                        stdout=fd, stderr=subprocess.PIPE, text=True,
                                        timeout=60)
                os.close(fd)
                self.assertEqual((result.returncode, result.stderr), (want_status, want_stderr))

if __name__ == "__main__":
    unittest.main()
