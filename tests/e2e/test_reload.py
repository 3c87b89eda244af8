"""SIGHUP to the real daemon: the configuration, its secret files and its schedule are loaded
again; a run under way finishes with the configuration it started with; a configuration that does
not load is refused with one line while the daemon goes on with the one it has; the service
manager hears RELOADING=1, then READY=1."""

import os
import re
import signal
import socket
import unittest

from harness import WAIT_SECONDS, DaemonTestCase
from peers import WebhookServer, make_certificate, wait_until

NEVER = "0 0 30 2 *"  # February 30th: never fires
TOO_FEW = "[db1] Check Failed: Only 1 backup files found, expected at least 2 files"


def index_of(syslog, message, start=0):
    """Waits for `message` from frame `start` on and gives the index of its first frame."""
    syslog.wait_for_message(message, start=start)
    return syslog.messages().index(message, start)


class ReloadTest(DaemonTestCase):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.dir, "b")
        self.write_file(os.path.join(self.folder, "a.sql"), "x")

    def config(self, instance="db1", schedule="@every 1s", min_file_count=1, **sections):
        """A configuration over the one backup file, written to config.yaml."""
        return self.write_config({
            "app": {"instance": instance, "schedule": schedule},
            "backup": {"folders": [self.folder], "glob_pattern": "*.sql",
                       "min_file_count": min_file_count},
            **sections,
        })

    def start(self, cfg, env=None):
        """Starts the daemon with a notify socket and returns once it is ready, so that a SIGHUP
        finds it waiting for one."""
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(self.notify.close)
        path = os.path.join(self.dir, "notify.sock")
        self.notify.bind(path)
        self.notify.settimeout(WAIT_SECONDS)
        daemon = self.start_daemon(cfg, env={"NOTIFY_SOCKET": path, **(env or {})})
        self.assertEqual(self.receive(), "READY=1")
        return daemon

    def receive(self):
        """The next notification that is not a run's STATUS= line."""
        while True:
            try:
                message = self.notify.recv(4096).decode()
            except socket.timeout:
                raise AssertionError("no notification within the wait")
            if not message.startswith("STATUS="):
                return message

    def reload(self, daemon):
        """Sends SIGHUP and returns once the daemon is ready again."""
        daemon.proc.send_signal(signal.SIGHUP)
        self.assertRegex(self.receive(), r"\ARELOADING=1\nMONOTONIC_USEC=[1-9]\d*\Z")
        self.assertEqual(self.receive(), "READY=1")

    def test_a_reload_brings_a_new_schedule_and_new_checks(self):
        syslog = self.start_syslog()
        daemon = self.start(self.config(schedule=NEVER))
        # A schedule that never fires: the only lines come from the reloads.
        self.config(schedule="@every 1s")
        self.reload(daemon)
        syslog.wait_for_message("[db1] Check OK")
        self.assertEqual(syslog.messages()[0], "Config reloaded")

        self.config(schedule="@every 1s", min_file_count=2)
        seen = len(syslog.frames())
        self.reload(daemon)
        after = index_of(syslog, TOO_FEW, start=index_of(syslog, "Config reloaded", start=seen))
        syslog.wait_for_message(TOO_FEW, start=after + 1)
        # A run that started before the reload may still pass; none after the first failure.
        self.assertNotIn("[db1] Check OK", syslog.messages()[after:])
        self.assertEqual(syslog.messages().count("Config reloaded"), 2)
        self.assertTrue(daemon.running())

    def test_a_refused_configuration_is_one_line_and_changes_nothing(self):
        syslog = self.start_syslog()
        cfg = self.config(min_file_count=2)
        daemon = self.start(cfg)
        syslog.wait_for_message(TOO_FEW)
        password = self.write_secret_file("password", "pw-0f3a-SECRET\n", mode=0o644)
        # Each refused file would also let the check pass (min_file_count 1) if it were taken.
        cases = [
            ("not YAML", lambda: self.write_file("config.yaml", "app: [\n"),
             "yaml: line 1: did not find expected node content"),
            ("refused schedule", lambda: self.config(schedule="0 5 * * 7"),
             "invalid crontab expression: end of range (7) above maximum (6): 7"),
            ("secret file readable by others",
             lambda: self.config(notify={"email": {"smtp_password_file": password}}),
             f"notify.email.smtp_password_file: {password} is readable by others (mode 0644); "
             "chmod o-rwx it"),
            ("no file", lambda: os.remove(cfg), f"open {cfg}: no such file or directory"),
        ]
        for name, write, reason in cases:
            with self.subTest(name):
                write()
                seen = len(syslog.frames())
                self.reload(daemon)
                refused = index_of(syslog, f"Failed to reload config: {reason}", start=seen)
                syslog.wait_for_message(TOO_FEW, start=refused + 1)
        self.assertTrue(daemon.running())
        refusals = [m for m in syslog.messages() if "reload" in m]
        self.assertEqual(refusals, [f"Failed to reload config: {r}" for _, _, r in cases])
        self.assertEqual({m for m in syslog.messages() if m.startswith("[db1] Check")}, {TOO_FEW})

    def test_a_run_under_way_finishes_with_the_configuration_it_started_with(self):
        cert, key = make_certificate(self.dir)
        release = os.path.join(self.dir, "release")
        held, later = "/api/webhooks/1/tok-held-0a1b", "/api/webhooks/2/tok-later-2c3d"
        webhook = WebhookServer(self, self.dir, cert, key, {held: {"hold_until": release}})
        syslog = self.start_syslog()
        daemon = self.start(
            self.config(instance="db-old", min_file_count=2,
                        notify={"discordWebhookUrls": [webhook.base + held]}),
            env={"SSL_CERT_FILE": cert})
        # The first run's alert is held at the webhook: that run is under way.
        wait_until(lambda: webhook.requests(), "the first run's alert")
        self.config(instance="db-new", min_file_count=2,
                    notify={"discordWebhookUrls": [webhook.base + later]})
        self.reload(daemon)
        reloaded = index_of(syslog, "Config reloaded")
        self.assertFalse([m for m in syslog.messages() if m.startswith("[db-old] Check")])

        open(release, "w").close()
        old = syslog.wait_for(lambda f: f.message.startswith("[db-old] Check Failed: "),
                              start=reloaded)
        self.assertEqual(old.message,
                         "[db-old] Check Failed: Only 1 backup files found, expected at least 2 "
                         "files")
        syslog.wait_for(lambda f: f.message.startswith("[db-new] Check Failed: "),
                        start=reloaded)
        wait_until(lambda: any(r["target"] == later for r in webhook.requests()),
                   "an alert of the new configuration")
        self.assertTrue(daemon.running())

    def test_the_secret_files_are_read_again(self):
        cert, key = make_certificate(self.dir)
        webhook = WebhookServer(self, self.dir, cert, key)
        first, second = "/api/webhooks/1/tok-first-4e5f", "/api/webhooks/2/tok-second-6a7b"
        urls = self.write_secret_file("webhooks", webhook.base + first + "\n")
        self.start_syslog()
        daemon = self.start(self.config(min_file_count=2,
                                        notify={"discord_webhook_urls_file": urls}),
                            env={"SSL_CERT_FILE": cert})
        wait_until(lambda: any(r["target"] == first for r in webhook.requests()),
                   "an alert to the first URL")
        # The configuration file stays as it is; only the file it names changes.
        self.write_secret_file("webhooks", webhook.base + second + "\n")
        self.reload(daemon)
        wait_until(lambda: any(r["target"] == second for r in webhook.requests()),
                   "an alert to the URL the file holds now")


if __name__ == "__main__":
    unittest.main()
