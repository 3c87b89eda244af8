"""The whole road of a firing: the daemon binary with a real backup tree, a state file, a
recording HTTPS webhook server, a real SMTP server with implicit TLS and a syslog listener."""

import datetime
import json
import os
import unittest

from harness import DaemonTestCase
from peers import SmtpServer, WebhookServer, make_certificate, wait_until

TOKEN = "tok-3e1b9f-SECRET"
PASSWORD = "pw-77c1d0-SECRET"
SENDER = "monitor@example.com"


class WholeSystemTest(DaemonTestCase):
    def setUp(self):
        super().setUp()
        self.cert, self.key = make_certificate(self.dir)
        self.syslog = self.start_syslog()
        today = datetime.date.today()
        self.folder = os.path.join(self.dir, "b", today.strftime("%Y/%m/%d"))
        self.write_file(os.path.join(self.folder, "full-1.sql"), b"x" * 500)

    def start(self, *, routes=None, state=False, always=False, min_size=100, schedule="@every 2s"):
        self.webhook = WebhookServer(self, self.dir, self.cert, self.key, routes)
        self.smtp = SmtpServer(self, self.dir, self.cert, self.key, SENDER, PASSWORD)
        backup = {
            "folders": [os.path.join(self.dir, "b", "{YYYY}", "{mm}", "{dd}")],
            "glob_pattern": "full-*.sql",
            "min_file_count": 1,
            "min_file_size_bytes": min_size,
        }
        if state:
            backup.update({"state_file": os.path.join(self.dir, "state.json"), "stable_runs": 1})
        cfg = self.write_config({
            "app": {"instance": "db1", "task": "backup", "schedule": schedule},
            "backup": backup,
            "notify": {
                "discordWebhookUrls": [f"{self.webhook.base}/api/webhooks/42/{TOKEN}"],
                "email": {"host": "127.0.0.1", "port": self.smtp.port, "sender_email": SENDER,
                          "smtp_password": PASSWORD, "receiver": "dba@example.com",
                          "cc": "ops@example.com"},
                "rate_limits": [{"max": 1, "period": "1h"}],
                "always": always,
            },
        })
        self.daemon = self.start_daemon(cfg, env={"SSL_CERT_FILE": self.cert})
        self.addCleanup(self.assert_no_secret)

    def assert_no_secret(self):
        self.daemon.stop()
        seen = [f.raw for f in self.syslog.frames()] + self.syslog.bad_frames()
        seen += [self.daemon.stdout or b"", self.daemon.stderr or b""]
        for blob in seen:
            self.assertNotIn(TOKEN.encode(), blob)
            self.assertNotIn(PASSWORD.encode(), blob)

    def small_file(self):
        path = os.path.join(self.folder, "full-2.sql")
        self.write_file(path, b"x" * 50)
        return path

    def test_failing_day_sends_one_alert_to_both_channels_then_rests(self):
        small = self.small_file()
        self.start(state=True)
        skip = "[db1] Already alerted today \u2014 skipping"
        first_skip = self.syslog.wait_for_message(skip)
        messages = self.syslog.messages()
        self.assertEqual(messages[:messages.index(skip)], [
            "[db1] Backup in progress \u2014 files still changing",
            "[db1] Backup files stable \u2014 running checks",
            f"[Files too small:- {small} (50 bytes)] <br>",
            f"[{small} (50 bytes)] <br>",
            f"[db1] Check Failed: Files too small:- {small} (50 bytes)",
        ])
        self.assertEqual(first_skip.tag, "backup-monitor")

        [post] = self.webhook.requests()
        self.assertEqual(post["method"], "POST")
        self.assertEqual(post["target"], f"/api/webhooks/42/{TOKEN}")
        body = json.loads(bytes.fromhex(post["body_hex"]))
        self.assertEqual(body["content"], "")
        [embed] = body["embeds"]
        self.assertEqual(embed["title"], "\U0001F6A8 Backup Monitor Alert - db1")
        self.assertEqual(embed["color"], 15158332)
        self.assertRegex(embed["description"],
                         r"\A\*\*Instance:\*\* db1\n\*\*Timestamp:\*\* \d{4}-\d\d-\d\d \d\d:\d\d:\d\d"
                         r"\n\n\*\*Errors:\*\*\n" + f"Files too small:- {small} \\(50 bytes\\)"
                         r"\n\n\*\*Small Files:\*\*\n" + f"{small} \\(50 bytes\\)" + r"\Z")

        wait_until(lambda: len(self.smtp.messages()) == 1, "one e-mail")
        [mail] = self.smtp.messages()
        self.assertEqual(mail["login"], SENDER)
        self.assertEqual(mail["mail_from"], SENDER)
        self.assertEqual(mail["rcpt_tos"], ["dba@example.com", "ops@example.com"])
        header, _, html = mail["data"].partition("\r\n\r\n")
        self.assertEqual(header, "\r\n".join([
            f"From: {SENDER}", "To: dba@example.com, ops@example.com",
            "Subject: [ALERT] Backup Monitor - db1", "MIME-Version: 1.0",
            'Content-Type: text/html; charset="UTF-8"', "Content-Transfer-Encoding: 7bit"]))
        self.assertIn("<h1>Backup Monitor Alert</h1>", html)
        self.assertIn(f"- {small} (50 bytes)<br>", html)

        with open(os.path.join(self.dir, "state.json"), encoding="utf-8") as f:
            state = json.load(f)
        self.assertEqual((state["alerted"], state["stable_count"]), (True, 1))

    def test_second_failure_is_rate_limited_and_discord_failing_keeps_email(self):
        small = self.small_file()
        self.start(routes={f"/api/webhooks/42/{TOKEN}": {"status": 500}})
        failed = f"[db1] Check Failed: Files too small:- {small} (50 bytes)"
        first = self.syslog.wait_for_message(failed)
        limited = self.syslog.wait_for_message(
            "Rate limit exceeded for db1-backup \u2014 alert skipped")
        self.syslog.wait_for_message(failed, start=self.syslog.frames().index(limited))
        messages = self.syslog.messages()
        self.assertEqual(messages[:messages.index(first.message) + 1], [
            f"[Files too small:- {small} (50 bytes)] <br>",
            f"[{small} (50 bytes)] <br>",
            "Discord alert failed: discord webhook 1 returned status 500",
            failed,
        ])
        # A refused alert composes nothing: no text lines, just the refusal and the verdict.
        at = messages.index(limited.message)
        self.assertEqual(messages[at:at + 2], [limited.message, failed])
        self.assertEqual(len(self.webhook.requests()), 1)
        self.assertEqual(len(self.smtp.messages()), 1)

    def test_passing_check_with_always_sends_status_messages(self):
        self.start(always=True)
        ok = self.syslog.wait_for_message("[db1] Check OK")
        self.syslog.wait_for_message("[db1] Check OK", start=self.syslog.frames().index(ok) + 1)
        wait_until(lambda: len(self.smtp.messages()) >= 2, "a status e-mail per passed run")
        titles = {json.loads(bytes.fromhex(r["body_hex"]))["embeds"][0]["title"]
                  for r in self.webhook.requests()}
        self.assertEqual(titles, {"\u2705 Backup Monitor Status - db1"})
        self.assertIn("Subject: [OK] Backup Monitor - db1\r\n", self.smtp.messages()[0]["data"])
        self.assertNotIn("Rate limit", " ".join(self.syslog.messages()))


if __name__ == "__main__":
    unittest.main()
