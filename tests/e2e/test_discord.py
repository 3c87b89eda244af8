"""The Discord channel of the daemon binary: what reaches the operator's log when a post fails, and
what reaches the webhook service when an alert is long."""

import json
import os
import unittest

from harness import DaemonTestCase
from peers import WebhookServer, make_certificate, wait_until

TOKEN = "tok-5d0c27-SECRET"


class DiscordTest(DaemonTestCase):
    def failing_config(self, webhook):
        return self.write_config({
            "app": {"instance": "db1", "schedule": "@every 1s"},
            "backup": {"folders": [os.path.join(self.dir, "none")], "glob_pattern": "*.sql",
                       "min_file_count": 1},
            "notify": {"discordWebhookUrls": [webhook]},
        })

    def test_proxy_credentials_stay_out_of_the_log(self):
        syslog = self.start_syslog()
        cfg = self.failing_config(f"https://127.0.0.1:1/api/webhooks/42/{TOKEN}")
        # The harness also searches every frame and all output for "user" and "s3cret".
        self.start_daemon(cfg, env={"HTTPS_PROXY": "bogus://user:s3cret@127.0.0.1:1"})
        syslog.wait_for_message(
            "Discord alert failed: discord POST failed for webhook 1: Unsupported proxy scheme "
            "for 'bogus://[redacted]@127.0.0.1:1'")

    def test_an_alert_of_many_small_files_is_cut_to_what_discord_takes(self):
        cert, key = make_certificate(self.dir)
        target = f"/api/webhooks/42/{TOKEN}"
        webhook = WebhookServer(self, self.dir, cert, key, {target: {"discord_limits": True}})
        syslog = self.start_syslog()
        folder = os.path.join(self.dir, "b", "mysql-cluster-primary-eu-west-1", "daily-full")
        for i in range(200):
            self.write_file(os.path.join(folder, f"{i:03d}-schema-and-data-of-shop-db.sql.gz"), "x")
        cfg = self.write_config({
            "app": {"instance": "db1", "schedule": "@every 1s"},
            "backup": {"folders": [folder], "glob_pattern": "*.sql.gz", "min_file_count": 1,
                       "min_file_size_bytes": 100},
            "notify": {"discordWebhookUrls": [webhook.base + target]},
        })
        self.start_daemon(cfg, env={"SSL_CERT_FILE": cert})
        verdict = syslog.wait_for(lambda f: f.message.startswith("[db1] Check Failed: "))
        messages = syslog.messages()
        self.assertEqual(
            [m for m in messages[:messages.index(verdict.message)] if m.startswith("Discord")], [])
        wait_until(lambda: webhook.requests(), "the alert's post")
        embed = json.loads(bytes.fromhex(webhook.requests()[0]["body_hex"]))["embeds"][0]
        # All small files stand on the one line of the Errors part, too long for the embed: that
        # line is left out, and the Small Files part lists as many files as fit, in order.
        desc = embed["description"]
        self.assertRegex(desc,
                         r"\A\*\*Instance:\*\* db1\n\*\*Timestamp:\*\* [-0-9]{10} [:0-9]{8}\n\n"
                         r"\*\*Errors:\*\*\n\n\*\*Small Files:\*\*\n/")
        listed = [line for line in desc.split("\n") if line.startswith("/")]
        self.assertGreater(len(listed), 10)
        self.assertEqual(listed, [f"{os.path.join(folder, f'{i:03d}-schema-and-data-of-shop-db.sql.gz')}"
                                  " (1 bytes)" for i in range(len(listed))])
        self.assertTrue(desc.endswith(f"\n\u2026 and {1 + 200 - len(listed)} more"), desc[-40:])
        self.assertLessEqual(len(desc), 4096)


if __name__ == "__main__":
    unittest.main()
