"""The daemon under a service manager that listens on $NOTIFY_SOCKET: READY=1 once its scheduler
runs, then after every run a STATUS= line saying how the run ended, in local time."""

import datetime
import os
import socket
import time
import unittest

from harness import WAIT_SECONDS, DaemonTestCase


class ServiceNotifyTest(DaemonTestCase):
    def listen(self, address):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(sock.close)
        sock.bind(address)
        sock.settimeout(WAIT_SECONDS)
        return sock

    def receive(self, sock):
        try:
            return sock.recv(4096).decode()
        except socket.timeout:
            raise AssertionError("no notification within the wait")

    def statuses_between(self, since, until, verdict):
        """Every STATUS= datagram for `verdict` of a run started between the two POSIX times."""
        minutes = {datetime.datetime.fromtimestamp(t).strftime("%Y-%m-%d %H:%M")
                   for t in range(int(since), int(until) + 1)}
        return {f"STATUS=Last check {m}: {verdict}" for m in minutes}

    def test_ready_then_a_status_after_each_failing_and_passing_run(self):
        folder = os.path.join(self.dir, "b")
        os.makedirs(folder)
        cfg = self.write_config({
            "app": {"instance": "db1", "schedule": "@every 1s"},
            "backup": {"folders": [folder], "glob_pattern": "*.sql", "min_file_count": 1},
        })
        syslog = self.start_syslog()
        path = os.path.join(self.dir, "notify.sock")
        sock = self.listen(path)
        since = time.time()
        self.start_daemon(cfg, env={"NOTIFY_SOCKET": path})
        self.assertEqual(self.receive(sock), "READY=1")
        failed = self.receive(sock)
        self.assertIn(failed, self.statuses_between(since, time.time(), "failed (1 reason)"))
        syslog.wait_for(lambda f: f.message.startswith("[db1] Check Failed: "))

        self.write_file(os.path.join(folder, "full.sql"), b"x")
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            self.assertLess(time.monotonic(), deadline, "no passing run reported")
            status = self.receive(sock)
            if "failed" not in status:
                break
        self.assertIn(status, self.statuses_between(since, time.time(), "OK"))

    def test_abstract_socket_and_a_gated_run(self):
        folder = os.path.join(self.dir, "b")
        os.makedirs(folder)
        cfg = self.write_config({
            "app": {"instance": "db1", "schedule": "@every 1s"},
            "backup": {"folders": [folder], "glob_pattern": "*.sql", "min_file_count": 1,
                       "state_file": os.path.join(self.dir, "state.json")},
        })
        self.start_syslog()
        name = f"bm-e2e-notify-{os.getpid()}"
        sock = self.listen("\0" + name)
        self.start_daemon(cfg, env={"NOTIFY_SOCKET": "@" + name})
        self.assertEqual(self.receive(sock), "READY=1")
        # Nothing was modified today: the gate waits for the backup to start.
        self.assertRegex(self.receive(sock),
                         r"\ASTATUS=Last run \d{4}-\d\d-\d\d \d\d:\d\d: waiting for today's backup\Z")


if __name__ == "__main__":
    unittest.main()
