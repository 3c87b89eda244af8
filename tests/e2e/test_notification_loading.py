"""The daemon maps libcurl and OpenSSL only when it first sends a notification, and sends it
correctly through the lazily loaded libraries (plain HTTP and HTTPS with a private root)."""

import json
import os
import subprocess

from harness import DaemonTestCase

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")
NOTIFY_LIBRARIES = ("libcurl.so", "libssl.so", "libcrypto.so")


def mapped(pid):
    """Which of NOTIFY_LIBRARIES the process has mapped."""
    with open(f"/proc/{pid}/maps") as f:
        names = {os.path.basename(line.split()[-1]) for line in f if "/" in line}
    return [lib for lib in NOTIFY_LIBRARIES if any(n.startswith(lib) for n in names)]


class NotificationLoadingTest(DaemonTestCase):

    def start_webhook_peer(self, *extra):
        log = os.path.join(self.dir, "requests.jsonl")
        peer = subprocess.Popen(
            ["setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/python3",
             os.path.join(PEERS, "http_peer.py"), "--log", log, *extra],
            stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (peer.kill(), peer.wait(), peer.stdout.close()))
        port = int(peer.stdout.readline().split()[1])
        return port, log

    def make_certificate(self):
        cert, key = os.path.join(self.dir, "cert.pem"), os.path.join(self.dir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        return cert, key

    def test_idle_daemon_maps_no_notification_library(self):
        syslog = self.start_syslog()
        config = self.write_config({
            "app": {"instance": "db1", "schedule": "@every 1s"},
            "backup": {"folders": [self.dir], "glob_pattern": "*.sql"},
            "notify": {"discordWebhookUrls": ["http://127.0.0.1:9/never-used"]},
        })
        daemon = self.start_daemon(config)
        first = syslog.wait_for_message("[db1] Check OK")
        syslog.wait_for_message("[db1] Check OK", start=syslog.frames().index(first) + 1)
        self.assertEqual(mapped(daemon.pid), [])

    def test_first_alert_loads_them_and_is_delivered(self):
        cert, key = self.make_certificate()
        for scheme, extra, env in (("http", (), {}),
                                   ("https", ("--cert", cert, "--key", key),
                                    {"SSL_CERT_FILE": cert})):
            with self.subTest(scheme):
                port, log = self.start_webhook_peer(*extra)
                syslog = self.start_syslog()
                config = self.write_config({
                    "app": {"instance": "db1", "schedule": "@every 1s"},
                    "backup": {"folders": [os.path.join(self.dir, "none")],
                               "glob_pattern": "*.sql", "min_file_count": 1},
                    "notify": {"discordWebhookUrls": [f"{scheme}://127.0.0.1:{port}/hook"]},
                }, f"{scheme}.yaml")
                daemon = self.start_daemon(config, env=env)
                syslog.wait_for_message("[db1] Check Failed: Only 0 backup files found, "
                                        "expected at least 1 files")
                self.assertEqual(mapped(daemon.pid), list(NOTIFY_LIBRARIES))
                daemon.stop()
                syslog.stop()
                self.assertEqual([m for m in syslog.messages() if m.startswith("Discord")], [])
                with open(log) as f:
                    request = json.loads(f.readline())
                self.assertEqual((request["method"], request["target"]), ("POST", "/hook"))
                body = json.loads(bytes.fromhex(request["body_hex"]))
                self.assertEqual(body["embeds"][0]["description"].count("Only 0 backup files"), 1)


if __name__ == "__main__":
    import unittest
    unittest.main()
