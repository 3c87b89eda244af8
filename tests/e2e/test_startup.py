"""Start-up of the real daemon: where each start-up failure is written, in which exact frame, and
the syslog connection of a running daemon (stream sockets, a restarted syslog daemon)."""

import time
import unittest
import zoneinfo

from harness import DaemonTestCase, possible_frames, possible_lines

ZONE = "Asia/Kolkata"  # +05:30 all year: the local zone, not UTC, must shape both timestamps


class StartupFailureTest(DaemonTestCase):

    def run_failing(self, *args):
        """Starts the daemon, waits for it to exit; gives (exit status, frames, since, until)."""
        since = time.time()
        daemon = self.start_daemon(*args, env={"TZ": ZONE})
        status = daemon.wait()
        until = time.time()
        self.assertEqual((daemon.stdout, daemon.stderr), (b"", b""))
        return status, daemon.pid, since, until

    def test_no_argument_writes_usage_to_syslog(self):
        syslog = self.start_syslog()
        status, pid, since, until = self.run_failing()
        self.assertEqual(status, 1)
        frames = syslog.wait_count(1)
        self.assertIn(frames[0].raw, possible_frames(
            pid, "Usage: backup-monitor /path/to/config.yaml", since, until,
            zoneinfo.ZoneInfo(ZONE)))


class NoSyslogTest(DaemonTestCase):

    def test_fatal_line_on_stderr_even_without_argument(self):
        for args in ([], ["/nonexistent/config.yaml"]):
            with self.subTest(args=args):
                since = time.time()
                daemon = self.start_daemon(*args, env={"TZ": ZONE})
                self.assertEqual(daemon.wait(), 1)
                until = time.time()
                self.assertEqual(daemon.stdout, b"")
                self.assertIn(daemon.stderr, possible_lines(
                    "Failed to set up syslog: Unix syslog delivery error", since, until,
                    zoneinfo.ZoneInfo(ZONE)))


if __name__ == "__main__":
    unittest.main()
