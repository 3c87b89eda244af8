"""app.log_severities on the wire: with it, the frames of failed checks and failed deliveries carry
severity err (<27>, facility daemon) and those of skipped paths warning (<28>); every other frame,
and every frame without it, info (<30>), as always. The rest of each frame does not change."""

import os
import signal
import socket
import unittest

from harness import WAIT_SECONDS, DaemonTestCase

INFO, WARNING, ERR = 30, 28, 27

# Every line of a failing run that the key changes, by how it starts.
KINDS = {
    "Skipping path due to error: ": WARNING,
    "Discord alert failed: ": ERR,
    "Email alert failed: ": ERR,
    "Heartbeat ping failed: ": ERR,
    "Failed to write metrics: ": ERR,
    "[db1] Check Failed: ": ERR,
}


def kind(message):
    return next((k for k in KINDS if message.startswith(k)), None)


class LogSeveritiesTest(DaemonTestCase):
    def failing_config(self, instance="db1", log_severities=None):
        """Every run fails and logs each of KINDS: a missing folder, too few files, channels and
        a heartbeat on a closed port, a metrics file in a missing folder."""
        app = {"instance": instance, "schedule": "@every 1s"}
        if log_severities is not None:
            app["log_severities"] = log_severities
        return self.write_config({
            "app": app,
            "backup": {"folders": [os.path.join(self.dir, "missing")], "glob_pattern": "*.sql",
                       "min_file_count": 1},
            "notify": {
                "discordWebhookUrls": ["https://127.0.0.1:1/api/webhooks/1/tok-sev-8c9d"],
                "email": {"host": "127.0.0.1", "port": "1", "sender_email": "m@example.com",
                          "smtp_password": "pw-sev-1e2f", "receiver": "dba@example.com"},
            },
            "heartbeat": {"url": "http://127.0.0.1:1/hb-sev-3a4b"},
            "metrics": {"textfile": os.path.join(self.dir, "missing", "bm.prom")},
        })

    def test_failures_go_out_at_err_and_skipped_paths_at_warning_only_with_the_key(self):
        for log_severities in (None, False, True):
            with self.subTest(log_severities=log_severities):
                syslog = self.start_syslog()
                daemon = self.start_daemon(self.failing_config(log_severities=log_severities))
                # Two verdicts: every line of the first run has arrived.
                first = syslog.wait_for(lambda f: kind(f.message) == "[db1] Check Failed: ")
                syslog.wait_for(lambda f: kind(f.message) == "[db1] Check Failed: ",
                                start=syslog.frames().index(first) + 1)
                daemon.stop()
                syslog.stop()
                frames = syslog.frames()
                self.assertEqual({kind(f.message) for f in frames} - {None}, set(KINDS))
                for f in frames:
                    want = KINDS.get(kind(f.message), INFO) if log_severities else INFO
                    self.assertEqual(f.priority, want, f.raw)
                    self.assertTrue(f.raw.startswith(b"<%d>" % want), f.raw)
                self.assertEqual(syslog.bad_frames(), [])

    def test_the_key_follows_a_reload(self):
        syslog = self.start_syslog()
        path = os.path.join(self.dir, "notify.sock")
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(notify.close)
        notify.bind(path)
        notify.settimeout(WAIT_SECONDS)
        daemon = self.start_daemon(self.failing_config(), env={"NOTIFY_SOCKET": path})
        self.assertEqual(notify.recv(4096), b"READY=1")
        syslog.wait_for(lambda f: f.message.startswith("[db1] Check Failed: "))

        self.failing_config(instance="db2", log_severities=True)
        daemon.proc.send_signal(signal.SIGHUP)
        reloaded = syslog.wait_for_message("Config reloaded")
        start = syslog.frames().index(reloaded)
        first = syslog.wait_for(lambda f: f.message.startswith("[db2] Check Failed: "),
                                start=start)
        syslog.wait_for(lambda f: f.message.startswith("[db2] Check Failed: "),
                        start=syslog.frames().index(first) + 1)
        verdicts = {(f.message.split("]")[0], f.priority) for f in syslog.frames()
                    if "] Check Failed: " in f.message}
        # Every run of the first configuration, one still under way at the reload too, stays at
        # info.
        self.assertEqual(verdicts, {("[db1", INFO), ("[db2", ERR)})
        self.assertEqual(reloaded.priority, INFO)
        self.assertTrue(daemon.running())


if __name__ == "__main__":
    unittest.main()
