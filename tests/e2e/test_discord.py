"""The Discord channel of the daemon binary: what reaches the operator's log when a post fails, and
what reaches the webhook service when an alert is long."""

import os
import unittest

from harness import DaemonTestCase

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


if __name__ == "__main__":
    unittest.main()
