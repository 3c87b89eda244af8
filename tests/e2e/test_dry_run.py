"""backup-monitor-check CONFIG --run --dry-run on a live host: it walks and checks at once (content
and shrink included, the day's gate not applied) and prints the verdict, but touches nothing: the
state file keeps its bytes and time, no peer (Discord webhook, SMTP server, heartbeat, service
manager) hears a byte, no metrics file appears. The same configuration run for real reaches every
one of them (but the service manager, which the tool never reports to). Folders the walk could not read are named, as the cause of an alert that only says
how few files were found."""

import datetime
import json
import os
import socket
import subprocess
import unittest

from harness import DaemonTestCase
from peers import SmtpServer, WebhookServer, make_certificate

TOKEN = "tok-d77e01-SECRET"
PING_TOKEN = "hb-31aa0c-SECRET"
PASSWORD = "pw-4c2b9e-SECRET"
SENDER = "monitor@example.com"
NOBODY = 65534

CUT_DUMP = ("-- MySQL dump 10.13  Distrib 8.0.40, for Linux (x86_64)\n--\n-- Host: localhost\n"
            + "".join(f"INSERT INTO `t` VALUES ({i},'row {i}');\n" for i in range(100)))


class DryRunTest(DaemonTestCase):
    def run_check(self, *args, env=None, user=None):
        prefix = []
        if user is not None:
            prefix = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "--"]
        return subprocess.run([*prefix, os.environ["BM_CHECK"], *args], capture_output=True,
                              text=True, env=dict(os.environ, **(env or {})), timeout=60)

    def notify_socket(self):
        """A service manager's socket; what reaches it is read after the tool has ended."""
        path = os.path.join(self.dir, "notify.sock")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(sock.close)
        sock.bind(path)
        sock.setblocking(False)
        return sock, path

    @staticmethod
    def datagrams(sock):
        out = []
        while True:
            try:
                out.append(sock.recv(4096).decode())
            except BlockingIOError:
                return out

    def test_a_dry_run_checks_now_and_touches_nothing(self):
        cert, key = make_certificate(self.dir)
        webhook = WebhookServer(self, self.dir, cert, key)
        smtp = SmtpServer(self, self.dir, cert, key, SENDER, PASSWORD)
        notify, notify_path = self.notify_socket()
        folder = os.path.join(self.dir, "b")
        cut = self.write_file(os.path.join(folder, "cut.sql"), CUT_DUMP)
        size = len(CUT_DUMP.encode())
        metrics = os.path.join(self.dir, "metrics", "backup_monitor.prom")
        os.makedirs(os.path.dirname(metrics))
        state = os.path.join(self.dir, "state", "state.json")
        os.makedirs(os.path.dirname(state))
        today = datetime.date.today()
        yesterday = (today - datetime.timedelta(days=1)).isoformat()
        # Today's checks already ran: the daemon's gate would end any run today at once.
        stored = json.dumps({"date": today.isoformat(), "alerted": True, "snapshots": {},
                             "stable_count": 0,
                             "last_total": {"date": yesterday, "bytes": 100000}},
                            indent=2).encode()
        sections = {
            "app": {"instance": "db1", "task": "backup", "schedule": "@daily"},
            "backup": {"folders": [folder], "glob_pattern": "*.sql", "min_file_count": 3,
                       "verify_content": True, "max_shrink_percent": 50, "state_file": state},
            "notify": {"discordWebhookUrls": [f"{webhook.base}/api/webhooks/1/{TOKEN}"],
                       "email": {"host": "127.0.0.1", "port": smtp.port, "sender_email": SENDER,
                                 "smtp_password": PASSWORD, "receiver": "dba@example.com"},
                       "always": True},
            "metrics": {"textfile": metrics},
            "heartbeat": {"url": f"{webhook.base}/ping/{PING_TOKEN}"},
        }
        cfg = self.write_config(sections)
        env = {"SSL_CERT_FILE": cert, "NOTIFY_SOCKET": notify_path}
        fault = 'MySQL dump: no "-- Dump completed" line at the end'
        verdict = (f"Files:    1 found, {size / 1000:.1f} kB in total\n"
                   f"Shrink:   compared with 100.0 kB of {yesterday}\n"
                   "Verdict:  FAILED\n"
                   "  Only 1 backup files found, expected at least 3 files\n"
                   f"  Incomplete or corrupt files:- {cut} ({fault})\n"
                   f"  Backup total {size / 1000:.1f} kB is {round(100 - size / 1000)}% below "
                   f"100.0 kB of {yesterday}\n"
                   "Dry run: checked at once, without waiting for stable files; no state was "
                   "written and nothing was sent.\n")

        # A state file of another user, which --run refuses to write, keeps no one from a dry run.
        for owner in (0, NOBODY):
            with self.subTest(state_owner=owner):
                with open(state, "wb") as f:
                    f.write(stored)
                os.chown(state, owner, owner)
                before = os.stat(state)
                result = self.run_check(cfg, "--run", "--dry-run", env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, f"Content:\n  {cut}: {fault}\n" + verdict)
                self.assertIn("[db1] Content check: 0 complete, 1 incomplete or corrupt, 0 not "
                              "content-checked\n", result.stderr)
                after = os.stat(state)
                with open(state, "rb") as f:
                    self.assertEqual(f.read(), stored)
                self.assertEqual((after.st_mtime_ns, after.st_uid), (before.st_mtime_ns, owner))

        # Nor is a missing state file created.
        os.remove(state)
        result = self.run_check(cfg, "--run", "--dry-run", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Shrink:   nothing to compare with yet: the state file keeps no checked "
                      "day's total\n", result.stdout)
        self.assertFalse(os.path.exists(state))
        self.assertEqual(os.listdir(os.path.dirname(state)), [])

        self.assertEqual(webhook.requests(), [])
        self.assertEqual(smtp.messages(), [])
        self.assertFalse(os.path.exists(metrics))
        # The tool reports to no service manager in either mode; a dry run must not start to.
        self.assertEqual(self.datagrams(notify), [])

        # Run for real (without the state file, whose gate would wait for stable files), the same
        # configuration reaches every peer; the metrics file stays the daemon's alone.
        del sections["backup"]["state_file"], sections["backup"]["max_shrink_percent"]
        real = self.run_check(self.write_config(sections, "real.yaml"), "--run", env=env)
        self.assertEqual(real.returncode, 0, real.stderr)
        targets = sorted(r["target"] for r in webhook.requests())
        self.assertEqual(targets, [f"/api/webhooks/1/{TOKEN}", f"/ping/{PING_TOKEN}/fail",
                                   f"/ping/{PING_TOKEN}/start"])
        self.assertEqual(len(smtp.messages()), 1)
        self.assertFalse(os.path.exists(metrics))
        for output in (real.stdout, real.stderr, result.stdout, result.stderr):
            self.assertNotIn(TOKEN, output)
            self.assertNotIn(PING_TOKEN, output)

    def test_unreadable_folders_are_named_as_the_cause(self):
        # The daemon's user may not read the folder: the alert only says how few files it found.
        os.chmod(self.dir, 0o755)
        locked = os.path.join(self.dir, "locked")
        self.write_file(os.path.join(locked, "full.sql"), "x")
        os.chmod(locked, 0o700)
        cfg = self.write_config({
            "app": {"instance": "db1", "schedule": "@daily"},
            "backup": {"folders": [locked], "glob_pattern": "*.sql", "min_file_count": 1},
        })
        os.chmod(cfg, 0o644)
        unreadable = f"Unreadable folders:\n  {locked} (open {locked}: permission denied)\n"
        run = self.run_check(cfg, "--run", user=NOBODY)
        self.assertEqual((run.returncode, run.stdout), (0, unreadable), run.stderr)
        self.assertIn("[db1] Check Failed: Only 0 backup files found, expected at least 1 files\n",
                      run.stderr)
        dry = self.run_check(cfg, "--run", "--dry-run", user=NOBODY)
        self.assertEqual((dry.returncode, dry.stdout), (0, (
            unreadable + "Files:    0 found, 0 B in total\nVerdict:  FAILED\n"
            "  Only 0 backup files found, expected at least 1 files\n"
            "Dry run: checked at once, without waiting for stable files; no state was written "
            "and nothing was sent.\n")), dry.stderr)


if __name__ == "__main__":
    unittest.main()
