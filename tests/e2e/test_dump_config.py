"""backup-monitor-check --dump-config: what a YAML file really became, as JSON, with every secret
replaced."""

import json
import os
import subprocess
import unittest

from harness import DaemonTestCase

HOOK_TOKEN = "tok-dd01-SECRET"
SMTP_PASSWORD = "pw-77aa-SECRET"
MYSQL_PASSWORD = "my-5ecret-pw"
HB_TOKEN = "0b1c-hb-SECRET"
HB_QUERY = "k=q-SECRET"
HB_PASSWORD = "hb-pass-SECRET"

CONFIG = f"""\
app:
  instance: 007
  schedule: "@daily"
  log_severities: yes
mysql:
  user: monitor
  password: {MYSQL_PASSWORD}
backup:
  folders:
    - /backup/{{YYYY}}-{{mm}}-{{dd}}
  glob_pattern: "*.sql.gz"
  min_file_count: 010
  min_file_size_bytes: 2.9
  deadline_hour: 24
  stable_runs: 0
notify:
  discordWebhookUrls:
    - https://discord.com/api/webhooks/42/{HOOK_TOKEN}
    - "https://user:{HB_PASSWORD}@[::1]:8080/x?t={HOOK_TOKEN}"
  email:
    host: smtp.example.com
    port: 465
    sender_email: m@example.com
    smtp_password: {SMTP_PASSWORD}
    receiver: dba@example.com
  rate_limits:
    - {{max: 3, period: 1h}}
    - {{max: 5, period: 1d}}
    - {{period: 90m}}
  always: yes
metrics:
  textfile: /var/lib/prometheus/node-exporter/db1.prom
heartbeat:
  url: https://user:{HB_PASSWORD}@ping.example.net:8443/{HB_TOKEN}?{HB_QUERY}
"""

EXPECTED = """\
{
  "app": {
    "instance": "007",
    "task": "",
    "schedule": "@daily",
    "log_severities": true
  },
  "mysql": {
    "host": "",
    "socket": "",
    "user": "monitor",
    "password": "***",
    "database": "",
    "charset": "",
    "collation": ""
  },
  "galera": {
    "cluster_size": ""
  },
  "replication": {
    "lag_threshold": ""
  },
  "backup": {
    "folders": [
      "/backup/{YYYY}-{mm}-{dd}"
    ],
    "glob_pattern": "*.sql.gz",
    "min_file_count": 8,
    "min_file_size_bytes": 2,
    "state_file": "",
    "deadline_hour": 0,
    "stable_runs": 5,
    "verify_content": false,
    "max_shrink_percent": 0,
    "keep_verdict": false,
    "verify_memory_mib": 128,
    "verify_max_ratio": 1000
  },
  "notify": {
    "discordWebhookUrls": [
      "https://discord.com/***",
      "https://[::1]:8080/***"
    ],
    "discord_webhook_urls_file": "",
    "email": {
      "host": "smtp.example.com",
      "port": "465",
      "sender_email": "m@example.com",
      "smtp_password": "***",
      "smtp_password_file": "",
      "receiver": "dba@example.com",
      "cc": ""
    },
    "rate_limits": [
      {
        "max": 3,
        "period": "1h"
      },
      {
        "max": 0,
        "period": "90m"
      }
    ],
    "always": true
  },
  "metrics": {
    "textfile": "/var/lib/prometheus/node-exporter/db1.prom"
  },
  "heartbeat": {
    "url": "https://ping.example.net:8443/***",
    "url_file": ""
  }
}
"""


class DumpConfigTest(DaemonTestCase):
    def run_check(self, *args):
        return subprocess.run([os.environ["BM_CHECK"], *args], capture_output=True, text=True,
                              timeout=60)

    def test_prints_the_decoded_record_with_defaults_applied_and_secrets_hidden(self):
        result = self.run_check(self.write_file("config.yaml", CONFIG), "--dump-config")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout, EXPECTED)
        json.loads(result.stdout)
        for secret in (HOOK_TOKEN, SMTP_PASSWORD, MYSQL_PASSWORD, HB_TOKEN, HB_QUERY, HB_PASSWORD,
                       "user:", "webhooks"):
            self.assertNotIn(secret, result.stdout)

    def test_an_empty_configuration_shows_every_key(self):
        result = self.run_check(self.write_file("min.yaml", "app: {schedule: '@hourly'}\n"),
                                "--dump-config")
        self.assertEqual(result.returncode, 0, result.stderr)
        dumped = json.loads(result.stdout)
        self.assertEqual(list(dumped), ["app", "mysql", "galera", "replication", "backup",
                                        "notify", "metrics", "heartbeat"])
        self.assertEqual(dumped["notify"], {
            "discordWebhookUrls": [], "discord_webhook_urls_file": "", "rate_limits": [],
            "always": False,
            "email": {"host": "", "port": "", "sender_email": "", "smtp_password": "",
                      "smtp_password_file": "", "receiver": "", "cc": ""}})
        self.assertEqual(dumped["metrics"], {"textfile": ""})
        self.assertEqual(dumped["heartbeat"], {"url": "", "url_file": ""})
        self.assertEqual(dumped["backup"]["stable_runs"], 5)

    def test_a_refused_configuration_gives_the_start_up_refusal(self):
        missing = os.path.join(self.dir, "missing.yaml")
        cases = [
            (missing, f"Failed to load config: open {missing}: no such file or directory\n"),
            (self.write_file("bad.yaml", "app:\n  schedule: 0 5 * * 7\n"),
             "Crontab parse error: invalid crontab expression: end of range (7) above maximum "
             "(6): 7\n"),
            (self.write_file("dup.yaml", "heartbeat: {url: a, url: b}\n"),
             'Failed to load config: yaml: unmarshal errors:\n  line 1: mapping key "url" '
             "already defined at line 1\n"),
        ]
        for path, want in cases:
            result = self.run_check(path, "--dump-config")
            self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", want))


if __name__ == "__main__":
    unittest.main()
