"""The opt-in content and shrink checks of the daemon binary: a dump made by the real gzip and cut
short alerts through the recording HTTPS webhook and the real SMTP server; a day's total far below
the one a former daemon process kept in the state file alerts too; backup-monitor-check --run
shows what it made of each file."""

import datetime
import email
import email.policy
import json
import os
import subprocess
import unittest

from harness import DaemonTestCase
from peers import SmtpServer, WebhookServer, make_certificate, wait_until

TOKEN = "tok-c0a7e1-SECRET"
PASSWORD = "pw-b1d2e3-SECRET"
SENDER = "monitor@example.com"

DUMP = ("-- MySQL dump 10.13  Distrib 8.0.40, for Linux (x86_64)\n--\n-- Host: localhost\n"
        + "".join(f"INSERT INTO `t` VALUES ({i},'row {i} of the shop');\n" for i in range(20000))
        + "-- Dump completed on 2026-12-16 23:00:01\n").encode()


class ContentTest(DaemonTestCase):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.dir, "b", datetime.date.today().strftime("%Y/%m/%d"))
        os.makedirs(self.folder)

    def gzip_file(self, name, data):
        """The real gzip's output for `data`, written to `name` in today's folder."""
        path = os.path.join(self.folder, name)
        with open(path, "wb") as out:
            subprocess.run(["gzip", "-c"], input=data, stdout=out, check=True)
        return path

    def config(self, backup, notify=None):
        base = {"folders": [os.path.join(self.dir, "b", "{YYYY}", "{mm}", "{dd}")],
                "glob_pattern": "*", "min_file_count": 1}
        base.update(backup)
        return self.write_config({
            "app": {"instance": "db1", "task": "backup", "schedule": "@every 1s"},
            "backup": base,
            "notify": notify or {"rate_limits": [{"max": 0, "period": "1h"}]},
        })

    def test_a_dump_cut_short_alerts_on_both_channels(self):
        whole = self.gzip_file("full.sql.gz", DUMP)
        cut = self.gzip_file("cut.sql.gz", DUMP)
        with open(cut, "r+b") as f:
            f.truncate(os.path.getsize(cut) // 2)
        size = os.path.getsize(cut)
        cert, key = make_certificate(self.dir)
        webhook = WebhookServer(self, self.dir, cert, key)
        smtp = SmtpServer(self, self.dir, cert, key, SENDER, PASSWORD)
        syslog = self.start_syslog()
        cfg = self.config(
            {"verify_content": True, "state_file": os.path.join(self.dir, "state.json"),
             "stable_runs": 1},
            {"discordWebhookUrls": [f"{webhook.base}/api/webhooks/42/{TOKEN}"],
             "email": {"host": "127.0.0.1", "port": smtp.port, "sender_email": SENDER,
                       "smtp_password": PASSWORD, "receiver": "dba@example.com"}})
        daemon = self.start_daemon(cfg, env={"SSL_CERT_FILE": cert})
        reason = f"- {cut} (gzip: unexpected end of stream after {size} bytes)"
        verdict = syslog.wait_for_message(f"[db1] Check Failed: Incomplete or corrupt files:{reason}")
        messages = syslog.messages()
        self.assertIn("[db1] Content check: 1 complete, 1 incomplete or corrupt, "
                      "0 not content-checked", messages[:messages.index(verdict.message)])
        syslog.wait_for_message("[db1] Already alerted today \u2014 skipping")

        wait_until(lambda: webhook.requests() and smtp.messages(), "the alert on both channels")
        [post] = webhook.requests()
        embed = json.loads(bytes.fromhex(post["body_hex"]))["embeds"][0]
        self.assertIn(f"**Errors:**\nIncomplete or corrupt files:\n{reason}\n", embed["description"])
        self.assertNotIn(whole, embed["description"])
        [mail] = smtp.messages()
        self.assertIn(f"Incomplete or corrupt files:{reason}", mail["data"])
        daemon.stop()
        for blob in [f.raw for f in syslog.frames()] + [daemon.stdout or b"", daemon.stderr or b""]:
            self.assertNotIn(TOKEN.encode(), blob)
            self.assertNotIn(PASSWORD.encode(), blob)

    def test_forty_faulty_files_are_named_in_the_embed_as_far_as_it_holds(self):
        # A deep folder makes each file's line about 160 characters: forty of them are more than
        # the embed's 4,096.
        deep = os.path.join(self.folder, "nightly-dumps-of-the-shop-database-on-the-primary-host")
        os.makedirs(deep)
        data = subprocess.run(["gzip", "-c"], input=DUMP, stdout=subprocess.PIPE,
                              check=True).stdout
        lines = {}
        for i in range(40):
            path = os.path.join(deep, f"shop-{i:02d}.sql.gz")
            with open(path, "wb") as f:
                f.write(data[:len(data) // 2])
            lines[path] = (f"- {path} (gzip: unexpected end of stream after {len(data) // 2} "
                           "bytes)")
        cert, key = make_certificate(self.dir)
        webhook = WebhookServer(self, self.dir, cert, key)
        syslog = self.start_syslog()
        cfg = self.config(
            {"verify_content": True},
            {"discordWebhookUrls": [f"{webhook.base}/api/webhooks/42/{TOKEN}"],
             "rate_limits": [{"max": 1, "period": "1h"}]})
        self.start_daemon(cfg, env={"SSL_CERT_FILE": cert})
        # The log's line lists every file, on one line, as before.
        syslog.wait_for_message("[db1] Check Failed: Incomplete or corrupt files:"
                                + "".join(lines[p] for p in sorted(lines)))
        wait_until(webhook.requests, "the alert")

        [post] = webhook.requests()
        description = json.loads(bytes.fromhex(post["body_hex"]))["embeds"][0]["description"]
        self.assertLessEqual(len(description), 4096)
        shown = description.split("\n")
        start = shown.index("Incomplete or corrupt files:") + 1
        named = [line for line in shown[start:] if line.startswith("- ")]
        # Whole lines, in the order of the list, and as many as fit: one more would not.
        self.assertEqual(named, [lines[p] for p in sorted(lines)][:len(named)])
        self.assertGreater(len(named), 10)
        left_out = [lines[p] for p in sorted(lines)][len(named):]
        self.assertTrue(left_out)
        self.assertGreater(len(description) + len(left_out[0]) + 1, 4096)
        self.assertTrue(description.endswith(f"\u2026 and {len(left_out)} more"), description)

    def test_forty_faulty_files_reach_the_mail_server_every_one(self):
        # Forty lines of about 150 octets on the alert's one line: far past SMTP's 998, which
        # the server refuses unless the body is encoded. One name holds an 8-bit character.
        deep = os.path.join(self.folder, "nightly-dumps-of-the-shop-database-on-the-primary-host")
        os.makedirs(deep)
        data = subprocess.run(["gzip", "-c"], input=DUMP, stdout=subprocess.PIPE,
                              check=True).stdout
        lines = []
        for i in range(40):
            suffix = "-caf\u00e9" if i == 0 else ""
            path = os.path.join(deep, f"shop-{i:02d}{suffix}.sql.gz")
            with open(path, "wb") as f:
                f.write(data[:len(data) // 2])
            lines.append(f"- {path} (gzip: unexpected end of stream after {len(data) // 2} "
                         "bytes)")
        cert, key = make_certificate(self.dir)
        smtp = SmtpServer(self, self.dir, cert, key, SENDER, PASSWORD)
        syslog = self.start_syslog()
        cfg = self.config(
            {"verify_content": True},
            {"email": {"host": "127.0.0.1", "port": smtp.port, "sender_email": SENDER,
                       "smtp_password": PASSWORD, "receiver": "dba@example.com"},
             "rate_limits": [{"max": 1, "period": "1h"}]})
        self.start_daemon(cfg, env={"SSL_CERT_FILE": cert})
        # The verdict line follows the dispatch, so the e-mail attempt has ended by then.
        syslog.wait_for(lambda f: f.message.startswith("[db1] Check Failed: "))
        self.assertEqual([m for m in syslog.messages() if m.startswith("Email")], [])
        wait_until(smtp.messages, "the alert's mail")

        [mail] = smtp.messages()
        raw = mail["data"].encode("ascii")  # 7-bit clean, or this raises
        for line in raw.split(b"\r\n"):
            self.assertLessEqual(len(line), 78, line)
        message = email.message_from_bytes(raw, policy=email.policy.default)
        self.assertEqual(message["Subject"], "[ALERT] Backup Monitor - db1")
        self.assertEqual(message["Content-Transfer-Encoding"], "quoted-printable")
        self.assertEqual(message.get_content_type(), "text/html")
        body = message.get_content()
        self.assertIn("Incomplete or corrupt files:" + "".join(sorted(lines)), body)
        for line in lines:
            self.assertEqual(body.count(line), 1, line)

    def test_a_total_far_below_the_one_an_earlier_process_kept_alerts(self):
        state_path = os.path.join(self.dir, "state.json")
        yesterday = (datetime.date.today() - datetime.timedelta(days=1)).isoformat()
        # What the daemon left when it last ran, yesterday.
        with open(state_path, "w", encoding="utf-8") as f:
            f.write('{\n  "date": "%s",\n  "alerted": true,\n  "snapshots": {},\n'
                    '  "stable_count": 1,\n  "last_total": {\n    "date": "%s",\n'
                    '    "bytes": 12100\n  }\n}' % (yesterday, yesterday))
        self.write_file(os.path.join(self.folder, "full.sql"), b"x" * 4500)
        syslog = self.start_syslog()
        self.start_daemon(self.config({"max_shrink_percent": 50, "state_file": state_path,
                                       "stable_runs": 1}))
        syslog.wait_for_message(
            f"[db1] Check Failed: Backup total 4.5 kB is 63% below 12.1 kB of {yesterday}")
        syslog.wait_for_message("[db1] Already alerted today \u2014 skipping")
        with open(state_path, encoding="utf-8") as f:
            state = json.load(f)
        self.assertEqual(state["last_total"],
                         {"date": datetime.date.today().isoformat(), "bytes": 4500})

    def test_run_shows_what_each_file_was_made_of(self):
        whole = self.gzip_file("full.sql.gz", DUMP)
        notes = self.write_file(os.path.join(self.folder, "notes.txt"), b"restore with care\n")
        cut = os.path.join(self.folder, "plain.sql")
        with open(cut, "wb") as f:
            f.write(DUMP[:len(DUMP) // 2])
        cfg = self.config({"verify_content": True})
        run = subprocess.run([os.environ["BM_CHECK"], cfg, "--run"], capture_output=True,
                             text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(sorted(run.stdout.splitlines()), sorted([
            "Content:",
            f"  {whole}: gzip, MySQL dump, complete",
            f"  {notes}: not content-checked (no format it knows)",
            f'  {cut}: MySQL dump: no "-- Dump completed" line at the end',
        ]))


if __name__ == "__main__":
    unittest.main()
