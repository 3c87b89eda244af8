"""backup-monitor-check's findings: what the daemon would silently ignore or misread in a
configuration it accepts (unknown keys, values it cannot use), each named with its line and exit
status 1; and the hint for an unquoted cron expression, which the daemon's own refusal line goes
without."""

import os
import subprocess
import time
import unittest

from harness import DaemonTestCase, possible_frames

TOKEN = "tok-5d1e77-SECRET"

# A configuration the daemon reads exactly as it looks; each case below changes one thing.
CLEAN = f"""app:
  instance: db1
  schedule: "0 2 * * *"
backup:
  folders: ["/var/backups/{{YYYY}}/{{mm}}/{{dd}}"]
  glob_pattern: "*.sql.gz"
  state_file: /var/lib/backup-monitor/state.json
  max_shrink_percent: 50
notify:
  discordWebhookUrls: ["https://discord.example/api/webhooks/1/{TOKEN}"]
  rate_limits: [{{max: 3, period: 24h}}]
"""

NO_CHANNEL = ("no channel is configured (notify.discordWebhookUrls, notify.email), so alerts "
              "reach no one")
PLACEHOLDER = ('backup.folders[0] "/var/backups/{{YYYY}}/{{MM}}/{{DD}}": {} stays as written, '
               "since the daemon replaces only {{YYYY}}, {{mm}} and {{dd}}, in that case; did you "
               "mean {}?")


def period_not_read(period, unit):
    return (f'11: notify.rate_limits[0].period "{period}" is no duration the daemon reads (time: '
            f'unknown unit "{unit}" in duration "{period}"), so it ignores the rule; the units '
            "are ns, us, ms, s, m and h")


# (what changes in CLEAN, into what, the findings as "LINE: TEXT", or the text alone for one about
# the whole file)
CASES = [
    ("max_shrink_percent: 50", "verify_contnet: true",
     ["8: unknown key backup.verify_contnet, which the daemon ignores; did you mean "
      "backup.verify_content?"]),
    ("discordWebhookUrls", "discord_webhook_urls",
     ["10: unknown key notify.discord_webhook_urls, which the daemon ignores; did you mean "
      "notify.discordWebhookUrls?", NO_CHANNEL]),
    ("{max: 3,", "{maxx: 3,",
     ["11: unknown key notify.rate_limits[0].maxx, which the daemon ignores; did you mean "
      "notify.rate_limits[0].max?",
      "11: notify.rate_limits[0] has no max, so the rule holds back every alert"]),
    ("period: 24h", "period: 1d", [period_not_read("1d", "d")]),
    ("period: 24h", "period: 24hours", [period_not_read("24hours", "hours")]),
    ("max_shrink_percent: 50", "max_shrink_percent: 150",
     ["8: backup.max_shrink_percent 150 is outside 1 to 100, so no total can fall that far and "
      "the shrink check never alerts"]),
    ('glob_pattern: "*.sql.gz"', 'glob_pattern: ""',
     ["6: backup.glob_pattern is empty: it matches no file name, so every check finds 0 files"]),
    ("{mm}/{dd}", "{MM}/{DD}",
     ["5: " + PLACEHOLDER.format("{MM}", "{mm}"), "5: " + PLACEHOLDER.format("{DD}", "{dd}")]),
    (f'discordWebhookUrls: ["https://discord.example/api/webhooks/1/{TOKEN}"]', "always: false",
     [NO_CHANNEL]),
    ('"0 2 * * *"', '"0 2 30 2 *"',
     ['3: app.schedule "0 2 30 2 *" matches no date within five years, so the check never runs']),
]


class FindingsTest(DaemonTestCase):
    def run_check(self, *args):
        return subprocess.run([os.environ["BM_CHECK"], *args], capture_output=True, text=True,
                              timeout=60)

    def test_each_finding_is_named_with_its_line_and_fails_the_check(self):
        for old, new, findings in CASES:
            with self.subTest(new):
                self.assertIn(old, CLEAN)
                cfg = self.write_file("config.yaml", CLEAN.replace(old, new, 1))
                result = self.run_check(cfg)
                self.assertEqual((result.returncode, result.stderr), (1, ""), result.stdout)
                lines = result.stdout.splitlines()
                count = f"{len(findings)} finding{'s' if len(findings) > 1 else ''}"
                self.assertEqual(lines[0],
                                 f"Configuration loaded, with {count} listed at the end: {cfg}")
                # The summary and the activations, then the findings, each "FILE:LINE: TEXT".
                self.assertIn("  schedule:     ", result.stdout)
                self.assertEqual(lines[-len(findings):], [
                    f"{cfg}:{f}" if f[0].isdigit() else f"{cfg}: {f}" for f in findings])
                self.assertNotIn(TOKEN, result.stdout)

    def test_a_clean_configuration_passes_as_before(self):
        cfg = self.write_file("config.yaml", CLEAN)
        result = self.run_check(cfg)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertTrue(result.stdout.startswith(f"Configuration OK: {cfg}\n"))
        self.assertNotIn(f"{cfg}:", result.stdout)

    def test_the_shipped_example_has_no_findings(self):
        example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                               "packaging", "config.example.yaml")
        result = self.run_check(example)
        self.assertEqual((result.returncode, result.stderr), (0, ""), result.stdout)
        self.assertTrue(result.stdout.startswith("Configuration OK: "), result.stdout)

    def test_an_unquoted_cron_expression_gets_a_hint_the_daemon_does_not_give(self):
        cfg = self.write_file("config.yaml", "app:\n  instance: db1\n  schedule: */15 * * * *\n")
        refusal = ("Failed to load config: yaml: line 3: did not find expected alphabetic or "
                   "numeric character")
        hint = ('hint: on line 3, YAML reads the unquoted * as an alias; quote the value: '
                'schedule: "*/15 * * * *"')
        for extra in ([], ["--run"], ["--run", "--dry-run"], ["--send-test", "alert"],
                      ["--dump-config"]):
            with self.subTest(extra=extra):
                result = self.run_check(cfg, *extra)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, "", f"{refusal}\n{hint}\n"))

        # The daemon refuses the same file with its start-up line as it always did, and only it.
        syslog = self.start_syslog()
        since = time.time()
        daemon = self.start_daemon(cfg)
        self.assertEqual(daemon.wait(), 1)
        until = time.time()
        self.assertEqual((daemon.stdout, daemon.stderr), (b"", b""))
        frame = syslog.wait_count(1)[0]
        self.assertIn(frame.raw, possible_frames(daemon.pid, refusal, since, until))
        self.assertEqual(syslog.messages(), [refusal])


if __name__ == "__main__":
    unittest.main()
