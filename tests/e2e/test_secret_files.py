"""Secrets kept in files of their own (systemd credentials, a secret store): the daemon sends with
the password and webhook URLs read from them, and both the daemon and backup-monitor-check refuse
to start with a file they cannot read or that others may read, saying which and never what."""

import json
import os
import subprocess
import unittest

from harness import DaemonTestCase
from peers import SmtpServer, WebhookServer, make_certificate, wait_until

INLINE_TOKEN = "tok-inline-5d2a-SECRET"
FILE_TOKEN = "tok-file-8c41-SECRET"
PASSWORD = "pw-file-3f9e-SECRET"
PING_TOKEN = "hb-file-71c0-SECRET"
SENDER = "monitor@example.com"


class SecretFilesTest(DaemonTestCase):
    def failing_config(self, notify, **sections):
        return self.write_config(dict({
            "app": {"instance": "db1", "schedule": "@every 1s"},
            "backup": {"folders": [os.path.join(self.dir, "empty")], "glob_pattern": "*.sql",
                       "min_file_count": 1},
            "notify": dict(notify, rate_limits=[{"max": 1, "period": "1h"}]),
        }, **sections))

    def test_alert_goes_out_with_the_secrets_from_files(self):
        os.makedirs(os.path.join(self.dir, "empty"))
        cert, key = make_certificate(self.dir)
        webhook = WebhookServer(self, self.dir, cert, key)
        smtp = SmtpServer(self, self.dir, cert, key, SENDER, PASSWORD)
        password_file = self.write_secret_file("creds/smtp-password", PASSWORD + "\n", 0o640)
        urls_file = self.write_secret_file(
            "creds/webhooks",
            f"# the fleet channel\n\n{webhook.base}/api/webhooks/2/{FILE_TOKEN}\n", 0o600)
        ping_file = self.write_secret_file("creds/heartbeat",
                                           f"{webhook.base}/ping/{PING_TOKEN}\n", 0o600)
        cfg = self.failing_config({
            "discordWebhookUrls": [f"{webhook.base}/api/webhooks/1/{INLINE_TOKEN}"],
            "discord_webhook_urls_file": urls_file,
            "email": {"host": "127.0.0.1", "port": smtp.port, "sender_email": SENDER,
                      "smtp_password_file": password_file, "receiver": "dba@example.com"},
        }, heartbeat={"url_file": ping_file})
        syslog = self.start_syslog()
        self.start_daemon(cfg, env={"SSL_CERT_FILE": cert})
        syslog.wait_for(lambda f: f.message.startswith("[db1] Check Failed: "))
        # The server accepts the login only with the password from the file.
        wait_until(lambda: len(smtp.messages()) == 1, "the alert e-mail")
        self.assertEqual(smtp.messages()[0]["login"], SENDER)
        wait_until(lambda: len(webhook.requests()) >= 4, "the alert posts and the pings")
        targets = [r["target"] for r in webhook.requests()]
        self.assertEqual([t for t in targets if t.startswith("/api/")],
                         [f"/api/webhooks/1/{INLINE_TOKEN}", f"/api/webhooks/2/{FILE_TOKEN}"])
        # The heartbeat URL from its file: the run's start, then its failure.
        self.assertEqual([t for t in targets if t.startswith("/ping/")][:2],
                         [f"/ping/{PING_TOKEN}/start", f"/ping/{PING_TOKEN}/fail"])
        self.assertEqual([m for m in syslog.messages() if "failed" in m], [])
        # The decoded configuration names the files and hides what they hold.
        dump = subprocess.run([os.environ["BM_CHECK"], cfg, "--dump-config"],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(dump.returncode, 0, dump.stderr)
        dumped = json.loads(dump.stdout)
        self.assertEqual(dumped["notify"]["email"]["smtp_password"], "***")
        self.assertEqual(dumped["notify"]["email"]["smtp_password_file"], password_file)
        self.assertEqual(dumped["heartbeat"]["url_file"], ping_file)
        for secret in (PASSWORD, FILE_TOKEN, PING_TOKEN, INLINE_TOKEN):
            self.assertNotIn(secret, dump.stdout)

    def test_unreadable_or_open_secret_files_stop_the_start(self):
        exposed = self.write_secret_file("exposed", PASSWORD + "\n", 0o644)
        exposed_urls = self.write_secret_file(
            "exposed-urls", f"https://127.0.0.1:9/api/webhooks/3/{FILE_TOKEN}\n", 0o604)
        missing = os.path.join(self.dir, "missing")
        cases = [
            ({"email": {"smtp_password_file": exposed}},
             f"Failed to load config: notify.email.smtp_password_file: {exposed} is readable by "
             "others (mode 0644); chmod o-rwx it"),
            ({"discord_webhook_urls_file": exposed_urls},
             f"Failed to load config: notify.discord_webhook_urls_file: {exposed_urls} is "
             "readable by others (mode 0604); chmod o-rwx it"),
            ({"email": {"smtp_password_file": missing}},
             "Failed to load config: notify.email.smtp_password_file: "
             f"open {missing}: no such file or directory"),
        ]
        syslog = self.start_syslog()
        for i, (notify, line) in enumerate(cases):
            with self.subTest(line):
                cfg = self.failing_config(notify)
                daemon = self.start_daemon(cfg)
                self.assertEqual(daemon.wait(), 1)
                self.assertEqual((daemon.stdout, daemon.stderr), (b"", b""))
                self.assertEqual(syslog.wait_count(i + 1)[i].message, line)
                tool = subprocess.run([os.environ["BM_CHECK"], cfg, "--run"],
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual((tool.returncode, tool.stdout, tool.stderr), (1, "", line + "\n"))
                for secret in (PASSWORD, FILE_TOKEN):
                    self.assertNotIn(secret, tool.stderr)
        self.assertEqual(len(syslog.messages()), len(cases))


if __name__ == "__main__":
    unittest.main()
