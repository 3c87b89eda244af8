"""The fleet's metrics of the real daemon, as Prometheus would see them: the real node_exporter's
textfile collector serves the file the daemon writes after each run, over HTTP; promtool checks it.
Across a restart the verdict comes from the state file's record; backup-monitor-check --run leaves
the file alone."""

import datetime
import json
import os
import re
import socket
import subprocess
import time
import unittest
import urllib.request

from harness import DaemonTestCase
from peers import WebhookServer, make_certificate, wait_until

NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"
PROMTOOL = "/usr/bin/promtool"
TOKEN = "tok-9e1f-SECRET"
INSTANCE = "db1"
TASK = 'nightly "full"\\dump'  # the label value needs all three escapes but the line feed

_SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
_LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)",?')


def _unescape(value):
    return re.sub(r'\\(.)', lambda m: "\n" if m.group(1) == "n" else m.group(1), value)


def parse_exposition(text):
    """{(name, frozenset of (label, value))): value} of every sample of a text exposition."""
    samples = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = _SAMPLE.match(line)
        if not m:
            raise AssertionError(f"not a sample line: {line!r}")
        labels = frozenset((k, _unescape(v)) for k, v in _LABEL.findall(m.group(2) or ""))
        samples[(m.group(1), labels)] = float(m.group(3))
    return samples


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipUnless(os.access(NODE_EXPORTER, os.X_OK) and os.access(PROMTOOL, os.X_OK),
                     "needs the Debian packages prometheus-node-exporter and prometheus")
class MetricsTest(DaemonTestCase):

    def start_node_exporter(self, textfile_dir):
        port = _free_port()
        proc = subprocess.Popen(
            ["setpriv", "--pdeathsig", "KILL", "--", NODE_EXPORTER,
             f"--collector.textfile.directory={textfile_dir}",
             f"--web.listen-address=127.0.0.1:{port}",
             "--collector.disable-defaults", "--collector.textfile"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (proc.kill(), proc.wait()))
        url = f"http://127.0.0.1:{port}/metrics"

        def answers():
            try:
                with urllib.request.urlopen(url, timeout=2):
                    return True
            except OSError:
                return False
        wait_until(answers, "node_exporter's first answer")
        return url

    def scrape(self, url):
        with urllib.request.urlopen(url, timeout=5) as response:
            return parse_exposition(response.read().decode("utf-8"))

    def value(self, samples, name, **labels):
        key = (name, frozenset({"backup_instance": INSTANCE, "task": TASK, **labels}.items()))
        return samples.get(key)

    def scrape_until(self, url, name, want):
        """Scrapes until `name` reads `want` (the daemon runs every second); gives that scrape."""
        last = {}

        def reached():
            nonlocal last
            last = self.scrape(url)
            return self.value(last, name) == want
        wait_until(reached, f"{name} == {want}")
        return last

    def test_a_failing_then_a_passing_day_as_node_exporter_serves_it(self):
        textfile_dir = os.path.join(self.dir, "node-exporter")
        os.makedirs(textfile_dir)
        prom = os.path.join(textfile_dir, "backup_monitor.prom")
        url = self.start_node_exporter(textfile_dir)
        cert, key = make_certificate(self.dir)
        target = f"/api/webhooks/7/{TOKEN}"
        webhook = WebhookServer(self, self.dir, cert, key)
        backups = os.path.join(self.dir, "backups")
        self.write_file("backups/a.sql", "x" * 3000)
        cfg = self.write_config({
            "app": {"instance": INSTANCE, "task": TASK, "schedule": "@every 1s"},
            "backup": {"folders": [backups], "glob_pattern": "*.sql", "min_file_count": 2,
                       "min_file_size_bytes": 1000},
            "notify": {"discordWebhookUrls": [webhook.base + target],
                       # Nothing listens on port 1: every e-mail fails at once.
                       "email": {"host": "127.0.0.1", "port": "1", "sender_email": "bm@localhost",
                                 "receiver": "ops@localhost"},
                       "rate_limits": [{"max": 1, "period": "1h"}]},
            "metrics": {"textfile": prom},
        })
        syslog = self.start_syslog()
        self.start_daemon(cfg, env={"SSL_CERT_FILE": cert})

        # Failing: one file of two. The first alert goes out (Discord delivers it, e-mail fails),
        # the rate limit holds back those of the runs after it.
        syslog.wait_for(lambda f: f.message.startswith(f"[{INSTANCE}] Check Failed: "))
        syslog.wait_for_message(f"Rate limit exceeded for {INSTANCE}-{TASK} \u2014 alert skipped")
        failing = self.scrape_until(url, "backup_monitor_alerts_rate_limited_total", 1.0)
        self.assertEqual(self.value(failing, "backup_monitor_check_passed"), 0.0)
        self.assertEqual(self.value(failing, "backup_monitor_backup_files"), 1.0)
        self.assertEqual(self.value(failing, "backup_monitor_backup_files_size_bytes"), 3000.0)
        self.assertEqual(self.value(failing, "backup_monitor_smallest_backup_file_size_bytes"),
                         3000.0)
        counts = {(kind, channel): self.value(failing, f"backup_monitor_notifications_{kind}_total",
                                              channel=channel)
                  for kind in ("sent", "failed") for channel in ("discord", "email")}
        self.assertEqual(counts, {("sent", "discord"): 1.0, ("failed", "discord"): 0.0,
                                  ("sent", "email"): 0.0, ("failed", "email"): 1.0})
        self.assertEqual(len(webhook.requests()), 1)
        stages = {dict(labels)["stage"]: v for (name, labels), v in failing.items()
                  if name == "backup_monitor_gate_stage"}
        self.assertEqual(stages, {"state_unreadable": 0.0, "already_checked": 0.0,
                                  "waiting_for_start": 0.0, "files_changing": 0.0,
                                  "stabilizing": 0.0, "earlier_run_reading": 0.0,
                                  "checked": 1.0})
        now = time.time()
        for name in ("backup_monitor_last_run_timestamp_seconds",
                     "backup_monitor_last_verdict_timestamp_seconds"):
            self.assertLess(abs(self.value(failing, name) - now), 30, name)
        self.assertGreaterEqual(self.value(failing, "backup_monitor_walk_duration_seconds"), 0)
        version = [dict(labels).get("version") for (name, labels) in failing
                   if name == "backup_monitor_build_info"]
        self.assertEqual(len(version), 1)
        self.assertRegex(version[0], r"^\d+\.\d+\.\d+$")
        self.assertEqual(failing.get(("node_textfile_scrape_error", frozenset())), 0.0)

        # Passing: a second file, larger. Nothing more is sent (no status messages configured).
        self.write_file("backups/b.sql", "y" * 5000)
        syslog.wait_for_message(f"[{INSTANCE}] Check OK")
        passing = self.scrape_until(url, "backup_monitor_check_passed", 1.0)
        self.assertEqual(self.value(passing, "backup_monitor_backup_files"), 2.0)
        self.assertEqual(self.value(passing, "backup_monitor_backup_files_size_bytes"), 8000.0)
        self.assertEqual(self.value(passing, "backup_monitor_smallest_backup_file_size_bytes"),
                         3000.0)
        self.assertEqual(self.value(passing, "backup_monitor_notifications_sent_total",
                                    channel="discord"), 1.0)

        self.assertEqual(os.stat(prom).st_mode & 0o777, 0o644)
        self.assertEqual(sorted(os.listdir(textfile_dir)), ["backup_monitor.prom"])
        with open(prom, "rb") as f:
            checked = subprocess.run([PROMTOOL, "check", "metrics"], stdin=f, capture_output=True,
                                     text=True)
        self.assertEqual((checked.returncode, checked.stdout, checked.stderr), (0, "", ""))

    def test_an_unwritable_folder_is_one_line_per_run_and_the_checks_go_on(self):
        prom = os.path.join(self.dir, "missing", "backup_monitor.prom")
        self.write_file("backups/a.sql", "x" * 10)
        cfg = self.write_config({
            "app": {"instance": INSTANCE, "task": TASK, "schedule": "@every 1s"},
            "backup": {"folders": [os.path.join(self.dir, "backups")], "glob_pattern": "*.sql",
                       "min_file_count": 1},
            "metrics": {"textfile": prom},
        })
        syslog = self.start_syslog()
        self.start_daemon(cfg)
        syslog.wait_count(6)
        failed = f"Failed to write metrics: write {prom}: no such file or directory"
        messages = syslog.messages()[:6]
        self.assertEqual(messages, [f"[{INSTANCE}] Check OK", failed] * 3)


class MetricsAcrossRestartTest(DaemonTestCase):

    def test_a_failed_day_survives_a_restart_and_check_run_leaves_the_file_alone(self):
        now = datetime.datetime.now().astimezone()
        midnight = now.replace(hour=0, minute=0, second=0, microsecond=0)
        if (midnight + datetime.timedelta(days=1) - now).total_seconds() < 120:
            self.skipTest("too close to local midnight: the day would change during the test")
        # Yesterday passed: the state file's record of it, as an earlier daemon left it.
        yesterday = midnight - datetime.timedelta(days=1)
        passed_at = int((yesterday + datetime.timedelta(hours=6)).timestamp())
        state = self.write_file("state.json", json.dumps({
            "date": f"{yesterday:%Y-%m-%d}", "alerted": True, "snapshots": {}, "stable_count": 1,
            "last_complete": {
                "date": f"{yesterday:%Y-%m-%d}",
                "time": datetime.datetime.fromtimestamp(passed_at, datetime.timezone.utc)
                        .strftime("%Y-%m-%dT%H:%M:%SZ"),
                "bytes": 6000}}))
        # Today fails: one file of two, and one of the two folders is missing.
        backup = self.write_file("backups/a.sql", "x" * 3000)
        modified = max(int(midnight.timestamp()), int(now.timestamp()) - 60)
        os.utime(backup, (modified, modified))
        prom = os.path.join(self.dir, "metrics", "backup_monitor.prom")
        os.makedirs(os.path.dirname(prom))
        cfg = self.write_config({
            "app": {"instance": INSTANCE, "task": TASK, "schedule": "@every 1s"},
            "backup": {"folders": [os.path.join(self.dir, "backups"),
                                   os.path.join(self.dir, "missing")],
                       "glob_pattern": "*.sql", "min_file_count": 2, "state_file": state,
                       "stable_runs": 1},
            "metrics": {"textfile": prom},
        })
        skipping = f"[{INSTANCE}] Already alerted today \u2014 skipping"
        labels = frozenset({"backup_instance": INSTANCE, "task": TASK}.items())

        def figures():
            """The file's samples with the daemon's labels only, by name."""
            with open(prom) as f:
                samples = parse_exposition(f.read())
            return {name: v for (name, l), v in samples.items() if l == labels}

        syslog = self.start_syslog()
        first = self.start_daemon(cfg)
        syslog.wait_for(lambda f: f.message.startswith(f"[{INSTANCE}] Check Failed: "))
        syslog.wait_for(lambda f: f.message == skipping)
        wait_until(lambda: "backup_monitor_check_passed" in figures(), "the verdict's metrics")
        first.stop()
        before = figures()
        self.assertEqual(before["backup_monitor_check_passed"], 0.0)
        self.assertLess(abs(before["backup_monitor_last_verdict_timestamp_seconds"] - time.time()),
                        30)
        self.assertEqual(before["backup_monitor_last_passed_timestamp_seconds"], passed_at)
        self.assertEqual(before["backup_monitor_newest_backup_file_timestamp_seconds"], modified)
        self.assertEqual(before["backup_monitor_unreadable_folders"], 1.0)

        # The restarted daemon's runs all end at "already checked" and walk nothing; the verdict
        # gauges still say failed.
        os.unlink(prom)
        second = self.start_daemon(cfg)
        syslog.wait_for(lambda f: f.pid == second.pid and f.message == skipping)
        wait_until(lambda: os.path.exists(prom), "the restarted daemon's metrics file")
        second.stop()
        after = figures()
        for name in ("backup_monitor_check_passed", "backup_monitor_last_verdict_timestamp_seconds",
                     "backup_monitor_last_passed_timestamp_seconds",
                     "backup_monitor_unreadable_folders"):
            self.assertEqual(after.get(name), before[name], name)
        self.assertGreater(after["backup_monitor_last_run_timestamp_seconds"],
                           before["backup_monitor_last_verdict_timestamp_seconds"])
        self.assertNotIn("backup_monitor_backup_files", after)
        with open(prom, "rb") as f:
            written = f.read()
        stage = ("backup_monitor_gate_stage", labels | {("stage", "already_checked")})
        self.assertEqual(parse_exposition(written.decode()).get(stage), 1.0)

        # One check run by hand: the daemon's metrics file stays as the daemon wrote it. It runs
        # in a later second than the daemon's last run, so a rewrite would change the bytes too.
        mtime_ns = os.stat(prom).st_mtime_ns
        last_run = after["backup_monitor_last_run_timestamp_seconds"]
        wait_until(lambda: time.time() >= last_run + 1, "the next second")
        result = subprocess.run([os.environ["BM_CHECK"], cfg, "--run"], capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(skipping, result.stderr)
        with open(prom, "rb") as f:
            self.assertEqual(f.read(), written)
        self.assertEqual(os.stat(prom).st_mtime_ns, mtime_ns)


if __name__ == "__main__":
    unittest.main()
