"""The heartbeat pings of the daemon binary against a real recording HTTPS peer: /start when a run
begins, the bare URL or /fail after its verdict and alert, one log line without the URL when a
ping fails."""

import os
import time
import unittest

from harness import DaemonTestCase
from peers import WebhookServer, make_certificate, wait_until

TOKEN = "hb-7f3e91-SECRET"
HOOK_TOKEN = "tok-c0ffee-SECRET"
PING = f"/ping/{TOKEN}"
QUERY = "?rid=q-5e2a77"
HOOK = f"/api/webhooks/7/{HOOK_TOKEN}"


class HeartbeatTest(DaemonTestCase):
    def start(self, routes, files, min_file_count=1):
        """A daemon whose first run comes 3 s after start-up, its heartbeat and Discord webhook on
        one recording peer; `files` names the backup files made in the searched folder."""
        cert, key = make_certificate(self.dir)
        peer = WebhookServer(self, self.dir, cert, key, routes)
        syslog = self.start_syslog()
        folder = os.path.join(self.dir, "backups")
        os.makedirs(folder)
        for name in files:
            self.write_file(os.path.join(folder, name), "x" * 10)
        cfg = self.write_config({
            # Runs 3 s apart: the first run's pings are all in before a second run starts.
            "app": {"instance": "db1", "schedule": "@every 3s"},
            "backup": {"folders": [folder], "glob_pattern": "*.sql",
                       "min_file_count": min_file_count},
            "notify": {"discordWebhookUrls": [peer.base + HOOK]},
            "heartbeat": {"url": peer.base + PING + QUERY},
        })
        self.start_daemon(cfg, env={"SSL_CERT_FILE": cert})
        return peer, syslog

    @staticmethod
    def requests(peer, count):
        wait_until(lambda: len(peer.requests()) >= count, f"{count} requests at the peer")
        return [(r["method"], r["target"]) for r in peer.requests()[:count]]

    def test_a_failing_run_pings_start_then_fail_after_the_alert(self):
        peer, syslog = self.start({}, files=[])
        syslog.wait_for(lambda f: f.message.startswith("[db1] Check Failed: "))
        # /start goes out beside the run, so the alert may overtake it; the verdict's ping comes
        # after both.
        first = self.requests(peer, 3)
        self.assertCountEqual(first[:2], [("GET", f"{PING}/start{QUERY}"), ("POST", HOOK)])
        self.assertEqual(first[2], ("GET", f"{PING}/fail{QUERY}"))
        self.assertEqual([m for m in syslog.messages() if m.startswith("Heartbeat")], [])

    def test_a_passing_run_pings_start_then_the_bare_url(self):
        peer, syslog = self.start({}, files=["a.sql"])
        syslog.wait_for_message("[db1] Check OK")
        self.assertEqual(self.requests(peer, 2), [
            ("GET", f"{PING}/start{QUERY}"),
            ("GET", f"{PING}{QUERY}"),
        ])
        record = peer.requests()[0]
        self.assertEqual(record["body_hex"], "")

    def test_a_refused_ping_is_one_line_without_the_url(self):
        routes = {f"{PING}/start{QUERY}": {"status": 500}, f"{PING}/fail{QUERY}": {"status": 404}}
        peer, syslog = self.start(routes, files=[])
        verdict = syslog.wait_for(lambda f: f.message.startswith("[db1] Check Failed: "))
        syslog.wait_for_message("Heartbeat ping failed: heartbeat returned status 404")
        messages = syslog.messages()
        # One line per refused ping; the refused /start does not keep the run from checking and
        # alerting.
        self.assertEqual([m for m in messages if m.startswith("Heartbeat")][:2],
                         ["Heartbeat ping failed: heartbeat returned status 500",
                          "Heartbeat ping failed: heartbeat returned status 404"])
        self.assertIn(verdict.message, messages)
        targets = [t for _, t in self.requests(peer, 3)]
        self.assertCountEqual(targets[:2], [f"{PING}/start{QUERY}", HOOK])
        self.assertEqual(targets[2], f"{PING}/fail{QUERY}")

    def test_a_hanging_start_ping_holds_up_neither_the_verdict_nor_the_alert(self):
        peer, syslog = self.start({f"{PING}/start{QUERY}": {"hang": True}}, files=[])
        verdict = syslog.wait_for(lambda f: f.message.startswith("[db1] Check Failed: "))
        gave_up = syslog.wait_for(lambda f: f.message.startswith("Heartbeat ping failed: "),
                                  timeout=30)
        messages = syslog.messages()
        # The verdict (and the alert before it) came while /start still hung; /fail followed
        # only once /start was given up.
        self.assertLess(messages.index(verdict.message), messages.index(gave_up.message))
        self.assertIn(("POST", HOOK), self.requests(peer, 2))
        wait_until(lambda: any(r["target"] == f"{PING}/fail{QUERY}" for r in peer.requests()),
                   "the verdict's ping")
        targets = [r["target"] for r in peer.requests()]
        self.assertLess(targets.index(f"{PING}/start{QUERY}"), targets.index(f"{PING}/fail{QUERY}"))

    def test_a_hanging_peer_is_given_up_after_ten_seconds(self):
        peer, syslog = self.start({f"{PING}{QUERY}": {"hang": True}}, files=["a.sql"])
        syslog.wait_for_message("[db1] Check OK")
        wait_until(lambda: any(r["target"] == PING + QUERY for r in peer.requests()),
                   "the verdict's ping")
        asked = time.monotonic()
        failure = syslog.wait_for(lambda f: f.message.startswith("Heartbeat ping failed: "),
                                  timeout=30)
        waited = time.monotonic() - asked
        self.assertGreater(waited, 8.5)
        self.assertLess(waited, 14)
        self.assertRegex(failure.message,
                         r"\AHeartbeat ping failed: Operation timed out after 1\d{4} milliseconds")


if __name__ == "__main__":
    unittest.main()
