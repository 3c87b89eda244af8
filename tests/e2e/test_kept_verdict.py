"""The day's verdict, kept in the state file, read by every report for the rest of the day: the
real daemon against a recording HTTPS peer (heartbeat and Discord) and a datagram socket as
$NOTIFY_SOCKET. A failed day stays failed at the heartbeat service and in the service status, and
runs behind a content read that is still going report nothing as success."""

import os
import socket
import subprocess
import unittest

from harness import WAIT_SECONDS, DaemonTestCase
from peers import WebhookServer, make_certificate, wait_until

PING = "/ping/hb-41d7-SECRET"
HOOK = "/api/webhooks/9/tok-93ab-SECRET"


class KeptVerdictTest(DaemonTestCase):
    def start(self, files, extra_backup=None):
        """A daemon checking every second, with a state file, one file fewer than it requires (a
        failed day), its heartbeat and Discord webhook on one recording peer and its service
        status on a datagram socket. `files` maps names in the searched folder to contents."""
        cert, key = make_certificate(self.dir)
        self.peer = WebhookServer(self, self.dir, cert, key)
        self.syslog = self.start_syslog()
        folder = os.path.join(self.dir, "backups")
        os.makedirs(folder)
        for name, content in files.items():
            self.write_file(os.path.join(folder, name), content)
        backup = {"folders": [folder], "glob_pattern": "*", "min_file_count": len(files) + 1,
                  "state_file": os.path.join(self.dir, "state.json"), "stable_runs": 1}
        backup.update(extra_backup or {})
        cfg = self.write_config({
            "app": {"instance": "db1", "schedule": "@every 1s"},
            "backup": backup,
            "notify": {"discordWebhookUrls": [self.peer.base + HOOK]},
            "heartbeat": {"url": self.peer.base + PING},
        })
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(self.notify.close)
        path = os.path.join(self.dir, "notify.sock")
        self.notify.bind(path)
        self.notify.settimeout(WAIT_SECONDS)
        self.start_daemon(cfg, env={"SSL_CERT_FILE": cert, "NOTIFY_SOCKET": path})

    def statuses(self, count):
        """The next `count` STATUS= datagrams."""
        out = []
        while len(out) < count:
            try:
                text = self.notify.recv(4096).decode()
            except socket.timeout:
                raise AssertionError(f"only {len(out)} statuses within the wait: {out}")
            if text.startswith("STATUS="):
                out.append(text)
        return out

    def pings(self):
        return [r["target"] for r in self.peer.requests() if r["method"] == "GET"]

    def alerts(self):
        return [r for r in self.peer.requests() if r["method"] == "POST"]

    def test_a_failed_day_stays_failed_at_the_heartbeat_and_in_the_status(self):
        self.start({"full.sql": "x" * 10})
        self.syslog.wait_for(lambda f: f.message.startswith("[db1] Check Failed: "))
        # Three more runs, each finding the day checked.
        wait_until(lambda: self.syslog.messages().count(
            "[db1] Already alerted today \u2014 skipping") >= 3, "three runs after the verdict")
        wait_until(lambda: self.pings().count(f"{PING}/fail") >= 4, "their verdict pings")
        pings = self.pings()
        after = pings[pings.index(f"{PING}/fail"):]
        self.assertEqual({p for p in after if p != f"{PING}/start"}, {f"{PING}/fail"})
        self.assertEqual(len(self.alerts()), 1)
        # The first status is the run that saw the file appear; from the verdict on, every one
        # says the day failed.
        statuses = self.statuses(5)
        verdict = next(i for i, s in enumerate(statuses) if "failed" in s)
        self.assertRegex(statuses[verdict],
                         r"\ASTATUS=Last check \d{4}-\d\d-\d\d \d\d:\d\d: failed \(1 reason\)\Z")
        self.assertEqual(set(statuses[verdict:]), {statuses[verdict]})

    def test_runs_behind_a_read_that_is_still_going_ping_no_success(self):
        # Some 40 GiB of zeros in 1.4 MB: many zstd frames, each read to its end, keep the
        # content check busy for several runs. They decode to some 30,000 times their size: the
        # ratio bound is raised past that, or the read would stop at once.
        frame = subprocess.run(["zstd", "-q", "-1", "-c"], input=bytes(1 << 30),
                               capture_output=True, check=True).stdout
        self.start({"big.zst": frame * 40}, {"verify_content": True, "verify_max_ratio": 100000})
        reading = self.syslog.wait_for_message(
            "[db1] Checks of an earlier run still reading the files \u2014 skipping")
        verdict = self.syslog.wait_for(lambda f: f.message.startswith("[db1] Check Failed: "),
                                       timeout=120)
        behind = self.syslog.messages().count(reading.message)
        wait_until(lambda: self.syslog.messages().count(
            "[db1] Already alerted today \u2014 skipping") >= 2, "two runs after the verdict",
            timeout=30)
        wait_until(lambda: self.pings().count(f"{PING}/fail") >= 3, "their verdict pings")
        pings = self.pings()
        first_fail = pings.index(f"{PING}/fail")
        # Before the verdict only the first run (which saw the file appear) pinged success; the
        # runs behind the read sent their start and nothing after it.
        self.assertEqual(pings[:first_fail].count(PING), 1)
        self.assertGreaterEqual(pings[:first_fail].count(f"{PING}/start"), 1 + behind)
        self.assertNotIn(PING, pings[first_fail:])
        self.assertEqual(len(self.alerts()), 1, verdict.message)
        statuses = self.statuses(3 + behind)
        self.assertTrue(any(s.endswith(": checks of an earlier run still reading")
                            for s in statuses), statuses)


if __name__ == "__main__":
    unittest.main()
