"""backup-monitor-check, the operator's companion: the summary and next activations, the refusal
texts of the daemon's start-up, one check run now, and test notifications through real peers."""

import os
import pwd
import re
import subprocess
import unittest

from harness import DaemonTestCase
from peers import SmtpServer, WebhookServer, make_certificate

TOKEN = "tok-aa41-SECRET"
PASSWORD = "pw-19fe-SECRET"


class CheckerTest(DaemonTestCase):
    def run_check(self, *args, env=None):
        full_env = dict(os.environ, **(env or {}))
        return subprocess.run([os.environ["BM_CHECK"], *args], capture_output=True, text=True,
                              env=full_env, timeout=60)

    def test_summary_lists_next_activations_in_the_schedules_zone(self):
        cfg = self.write_config({
            "app": {"instance": "db1", "schedule": "CRON_TZ=Asia/Tokyo 0 9 * * 1-5"},
            "notify": {"discordWebhookUrls": [f"https://example.com/api/webhooks/1/{TOKEN}"],
                       "email": {"host": "smtp.example.com", "port": "465",
                                 "sender_email": "m@example.com", "smtp_password": PASSWORD,
                                 "receiver": "dba@example.com"}},
        })
        result = self.run_check(cfg, "--next", "3")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertIn(f"Configuration OK: {cfg}\n", result.stdout)
        self.assertIn("  discord:      1 webhook\n", result.stdout)
        self.assertIn("  e-mail:       smtp.example.com:465 from m@example.com to dba@example.com\n",
                      result.stdout)
        lines = result.stdout.split("Next activations (in zone Asia/Tokyo):\n")[1].splitlines()
        self.assertEqual(len(lines), 3)
        for line in lines:
            self.assertRegex(line, r"\A  \d{4}-\d\d-\d\d 09:00:00 \+09:00 \((Mon|Tue|Wed|Thu|Fri)\)\Z")
        self.assertNotIn(TOKEN, result.stdout)
        self.assertNotIn(PASSWORD, result.stdout)

    def test_a_schedule_that_never_fires_is_pointed_out(self):
        cfg = self.write_config({"app": {"schedule": "0 0 30 2 *"},
                                 "notify": {"discordWebhookUrls": [
                                     f"https://example.com/api/webhooks/1/{TOKEN}"]}})
        result = self.run_check(cfg)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.endswith(
            "  none: the expression matches no date within five years, so the check never runs\n"
            f"{cfg}:2: app.schedule \"0 0 30 2 *\" matches no date within five years, so the "
            "check never runs\n"), result.stdout)

    def test_refusals_read_as_the_daemons_start_up_lines(self):
        missing = os.path.join(self.dir, "missing.yaml")
        cases = [
            ([missing], f"Failed to load config: open {missing}: no such file or directory\n"),
            ([self.write_file("bad.yaml", "app:\n  schedule: 0 5 * * 7\n")],
             "Crontab parse error: invalid crontab expression: end of range (7) above maximum "
             "(6): 7\n"),
            ([self.write_file("empty.yaml", "")],
             "Crontab parse error: invalid crontab expression: empty spec string\n"),
        ]
        for args, want in cases:
            for extra in ([], ["--run"], ["--send-test", "alert"]):
                result = self.run_check(*args, *extra)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", want))

    def test_wrong_arguments_show_the_usage(self):
        for args in ([], ["a.yaml", "b.yaml"], ["a.yaml", "--send-test", "hello"],
                     ["a.yaml", "--next", "0"], ["a.yaml", "--bogus"]):
            result = self.run_check(*args)
            self.assertEqual(result.returncode, 1, args)
            self.assertIn("Usage: backup-monitor-check CONFIG", result.stderr)
        result = self.run_check("--help")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertTrue(result.stdout.startswith("Usage: backup-monitor-check CONFIG"))

    def test_run_checks_now_with_the_daemons_lines_on_stderr(self):
        cfg = self.write_config({
            "app": {"instance": "db1", "schedule": "@daily"},
            "backup": {"folders": [os.path.join(self.dir, "nothing-here")],
                       "glob_pattern": "*.sql", "min_file_count": 1},
        })
        result = self.run_check(cfg, "--run")
        missing = os.path.join(self.dir, "nothing-here")
        # Standard output names the folder that could not be read.
        self.assertEqual((result.returncode, result.stdout), (0, (
            f"Unreadable folders:\n  {missing} (lstat {missing}: no such file or directory)\n")))
        messages = [re.sub(r"\A\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ", "", line)
                    for line in result.stderr.splitlines()]
        self.assertEqual(messages, [
            f"Skipping path due to error: {missing} (lstat {missing}: no such file or directory)",
            "[Only 0 backup files found, expected at least 1 files] <br>",
            "[db1] Check Failed: Only 0 backup files found, expected at least 1 files",
        ])

    @unittest.skipUnless(os.geteuid() == 0, "needs root to hand files to other users")
    def test_run_refuses_a_state_file_of_another_user(self):
        folder = os.path.join(self.dir, "state")
        os.makedirs(folder)
        state = os.path.join(folder, "state.json")
        cfg = self.write_config({
            "app": {"instance": "db1", "schedule": "@daily"},
            "backup": {"folders": [os.path.join(self.dir, "nothing-here")],
                       "glob_pattern": "*.sql", "state_file": state},
        })
        stored = b'{"date": "2000-01-01"}'
        nobody = pwd.getpwuid(65534).pw_name
        advice = "; run as that user (sudo -u {} backup-monitor-check " + cfg + " --run)\n"
        cases = [
            # (owner of the file, owner of the folder, expected standard error)
            (65534, 0, f"Refusing to run: the state file {state} belongs to {nobody}"
             + advice.format(nobody)),
            (54321, 0, f"Refusing to run: the state file {state} belongs to uid 54321"
             + advice.format("'#54321'")),
            (None, 65534, f"Refusing to run: the state file {state} does not exist yet and its "
             f"folder {folder} belongs to {nobody}" + advice.format(nobody)),
        ]
        for file_owner, folder_owner, want in cases:
            with self.subTest(file_owner=file_owner, folder_owner=folder_owner):
                if file_owner is None:
                    if os.path.exists(state):
                        os.remove(state)
                else:
                    with open(state, "wb") as f:
                        f.write(stored)
                    os.chown(state, file_owner, file_owner)
                os.chown(folder, folder_owner, folder_owner)
                result = self.run_check(cfg, "--run")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", want))
                if file_owner is None:
                    self.assertFalse(os.path.exists(state))
                else:
                    with open(state, "rb") as f:
                        self.assertEqual(f.read(), stored)
                    self.assertEqual(os.stat(state).st_uid, file_owner)

        # Owned by the user who runs it: the check runs.
        os.chown(folder, 0, 0)
        missing = os.path.join(self.dir, "nothing-here")
        unreadable = (f"Unreadable folders:\n  {missing} (lstat {missing}: no such file or "
                      "directory)\n")
        for exists in (True, False):
            with self.subTest(state_file_exists=exists):
                if exists:
                    with open(state, "wb") as f:
                        f.write(stored)
                elif os.path.exists(state):
                    os.remove(state)
                result = self.run_check(cfg, "--run")
                self.assertEqual((result.returncode, result.stdout), (0, unreadable),
                                 result.stderr)
                self.assertIn("[db1] No files modified today \u2014 waiting for backup to start\n",
                              result.stderr)
                self.assertNotIn("Refusing", result.stderr)

    def test_send_test_goes_through_both_channels_and_reports_each(self):
        cert, key = make_certificate(self.dir)
        for route_status, want_code in ((None, 0), (404, 1)):
            with self.subTest(webhook_status=route_status):
                target = f"/api/webhooks/7/{TOKEN}"
                routes = {target: {"status": route_status}} if route_status else {}
                peers_dir = os.path.join(self.dir, f"peers-{want_code}")
                os.makedirs(peers_dir)
                webhook = WebhookServer(self, peers_dir, cert, key, routes)
                smtp = SmtpServer(self, peers_dir, cert, key, "m@example.com", PASSWORD)
                cfg = self.write_config({
                    "app": {"instance": "db1", "schedule": "@daily"},
                    "notify": {"discordWebhookUrls": [webhook.base + target],
                               "email": {"host": "127.0.0.1", "port": smtp.port,
                                         "sender_email": "m@example.com",
                                         "smtp_password": PASSWORD,
                                         "receiver": "dba@example.com"},
                               "rate_limits": [{"max": 0, "period": "1h"}]},
                })
                result = self.run_check(cfg, "--send-test", "alert",
                                        env={"SSL_CERT_FILE": cert})
                discord = ("discord: sent to 1 webhook" if want_code == 0 else
                           "discord: FAILED: discord webhook 1 returned status 404")
                self.assertEqual(result.stdout,
                                 f"{discord}\ne-mail: sent to dba@example.com\n")
                self.assertEqual(result.returncode, want_code)
                self.assertNotIn(TOKEN, result.stdout + result.stderr)
                self.assertEqual(len(webhook.requests()), 1)
                self.assertIn("Subject: [ALERT] Backup Monitor - db1\r\n",
                              smtp.messages()[0]["data"])


    def test_switched_off_channels_and_copy_receivers_are_named(self):
        cfg = self.write_config({"app": {"instance": "db1", "schedule": "@daily"}})
        summary = self.run_check(cfg)
        self.assertEqual(summary.returncode, 1, summary.stderr)
        self.assertIn("  discord:      off\n  e-mail:       off\n", summary.stdout)
        self.assertTrue(summary.stdout.endswith(
            f"{cfg}: no channel is configured (notify.discordWebhookUrls, notify.email), so "
            "alerts reach no one\n"), summary.stdout)
        for kind in ("alert", "status"):
            result = self.run_check(cfg, "--send-test", kind)
            self.assertEqual((result.returncode, result.stdout), (0, (
                "discord: off (no webhook configured)\n"
                "e-mail: off (notify.email.host or notify.email.sender_email is empty)\n")))

        cert, key = make_certificate(self.dir)
        smtp = SmtpServer(self, self.dir, cert, key, "m@example.com", PASSWORD)
        cfg = self.write_config({
            "app": {"instance": "db1", "schedule": "@daily"},
            "notify": {"email": {"host": "127.0.0.1", "port": smtp.port,
                                 "sender_email": "m@example.com", "smtp_password": PASSWORD,
                                 "receiver": "dba@example.com",
                                 "cc": "ops@example.com, lead@example.com"}},
        })
        summary = self.run_check(cfg)
        self.assertEqual(summary.returncode, 0, summary.stdout)
        self.assertIn(f"  e-mail:       127.0.0.1:{smtp.port} from m@example.com to "
                      "dba@example.com, cc ops@example.com, lead@example.com\n", summary.stdout)
        result = self.run_check(cfg, "--send-test", "status", env={"SSL_CERT_FILE": cert})
        self.assertEqual((result.returncode, result.stdout), (0, (
            "discord: off (no webhook configured)\n"
            "e-mail: sent to dba@example.com, cc ops@example.com, lead@example.com\n")),
            result.stderr)
        self.assertNotIn(PASSWORD, summary.stdout + result.stdout + result.stderr)
        self.assertEqual(len(smtp.messages()), 1)


if __name__ == "__main__":
    unittest.main()
