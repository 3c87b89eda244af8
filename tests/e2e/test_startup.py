"""Start-up of the real daemon: --version and --help, where each start-up failure is written and
in which exact frame, and the syslog connection of a running daemon (a stream socket, a restarted
syslog daemon)."""

import os
import re
import subprocess
import time
import unittest
import zoneinfo

from harness import WAIT_SECONDS, DaemonTestCase, possible_frames, possible_lines

ZONE = "Asia/Kolkata"  # +05:30 all year: both timestamps must be local time, not UTC
ENV = {"TZ": ZONE}


def frames_for(pid, message, since, until):
    return possible_frames(pid, message, since, until, zoneinfo.ZoneInfo(ZONE))


class StartupFailureTest(DaemonTestCase):

    def test_each_failure_is_one_exact_frame_and_exit_status_1(self):
        valid = self.write_config({"app": {"instance": "db1", "schedule": "@every 1s"}})
        missing = os.path.join(self.dir, "missing.yaml")
        cases = [
            ("no argument", [], "Usage: backup-monitor /path/to/config.yaml"),
            ("missing file", [missing],
             f"Failed to load config: open {missing}: no such file or directory"),
            ("only the first argument counts", [missing, valid],
             f"Failed to load config: open {missing}: no such file or directory"),
            ("an option after the path is an argument like any other", [missing, "--version"],
             f"Failed to load config: open {missing}: no such file or directory"),
            ("an unknown option is a path", ["--verbose"],
             "Failed to load config: open --verbose: no such file or directory"),
            ("schedule refused",
             [self.write_config({"app": {"schedule": "0 5 * * 7"}}, "bad.yaml")],
             "Crontab parse error: invalid crontab expression: "
             "end of range (7) above maximum (6): 7"),
            ("empty file, no schedule", [self.write_file("empty.yaml", "")],
             "Crontab parse error: invalid crontab expression: empty spec string"),
        ]
        syslog = self.start_syslog()
        for name, args, message in cases:
            with self.subTest(name):
                seen = len(syslog.frames())
                since = time.time()
                daemon = self.start_daemon(*args, env=ENV)
                self.assertEqual(daemon.wait(), 1)
                until = time.time()
                self.assertEqual((daemon.stdout, daemon.stderr), (b"", b""))
                frame = syslog.wait_count(seen + 1)[seen]
                self.assertIn(frame.raw, frames_for(daemon.pid, message, since, until))
        # Nothing but the one line per start.
        self.assertEqual(syslog.messages(), [message for _, _, message in cases])
        self.assertEqual(syslog.bad_frames(), [])

    def test_without_syslog_the_fatal_line_goes_to_stderr(self):
        for args in ([], [self.write_config({"app": {"schedule": "@every 1s"}})]):
            with self.subTest(args=args):
                since = time.time()
                daemon = self.start_daemon(*args, env=ENV)
                self.assertEqual(daemon.wait(), 1)
                until = time.time()
                self.assertEqual(daemon.stdout, b"")
                self.assertIn(daemon.stderr, possible_lines(
                    "Failed to set up syslog: Unix syslog delivery error", since, until,
                    zoneinfo.ZoneInfo(ZONE)))


def project_version():
    cmake = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    with open(cmake, encoding="utf-8") as f:
        return re.search(r"project\(backup-monitor VERSION (\S+)", f.read()).group(1)


class InformationTest(DaemonTestCase):
    """No syslog listens here: the answer must come without one."""

    def test_version_and_help_answer_on_standard_output_with_status_0(self):
        version = f"backup-monitor {project_version()}\n".encode()
        cases = [
            (["--version"], lambda out: self.assertEqual(out, version)),
            (["--version", "extra"], lambda out: self.assertEqual(out, version)),
            (["--help"], lambda out: (
                self.assertTrue(out.startswith(b"Usage: backup-monitor /path/to/config.yaml\n"
                                               b"       backup-monitor --version | --help\n\n")),
                self.assertIn(b"SIGHUP reloads", out.replace(b"\n", b" ")),
                self.assertTrue(out.endswith(b"See backup-monitor(8).\n")))),
        ]
        for args, check in cases:
            with self.subTest(args=args):
                daemon = self.start_daemon(*args)
                self.assertEqual(daemon.wait(), 0)
                self.assertEqual(daemon.stderr, b"")
                check(daemon.stdout)

    def test_an_answer_that_cannot_be_written_gives_status_1(self):
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([os.environ["BM_DAEMON"], "--version"], stdout=full,
                                  stderr=subprocess.PIPE, timeout=WAIT_SECONDS)
        self.assertEqual((proc.returncode, proc.stderr), (1, b""))


class RunningDaemonTest(DaemonTestCase):

    def test_stream_socket_frames_keep_inner_line_breaks_and_end_with_one(self):
        backups = os.path.join(self.dir, "backups")
        self.write_file("backups/a.sql", "abc")
        config = self.write_config({
            "app": {"instance": "db1", "schedule": "@every 1s"},
            "backup": {"folders": [backups], "glob_pattern": "*.sql",
                       "min_file_count": 2, "min_file_size_bytes": 100},
        })
        verdict = ("[db1] Check Failed: Only 1 backup files found, expected at least 2 files\n"
                   f"Files too small:- {backups}/a.sql (3 bytes)")
        syslog = self.start_syslog("stream")
        since = time.time()
        daemon = self.start_daemon(config, env=ENV)
        first = syslog.wait_for_message(verdict)
        second = syslog.wait_for_message(verdict, start=syslog.frames().index(first) + 1)
        until = time.time()
        self.assertTrue(daemon.running())
        for frame in (first, second):
            self.assertIn(frame.raw, frames_for(daemon.pid, verdict, since, until))
        self.assertEqual(syslog.bad_frames(), [])
        daemon.stop()
        self.assertEqual((daemon.stdout, daemon.stderr), (b"", b""))

    def test_restarted_syslog_daemon_loses_no_line(self):
        missing = [os.path.join(self.dir, name) for name in ("gone-1", "gone-2")]
        config = self.write_config({
            "app": {"instance": "db1", "schedule": "@every 1s"},
            "backup": {"folders": missing, "glob_pattern": "*.sql"},
        })
        # One run logs exactly these lines, in this order.
        run = [f"Skipping path due to error: {m} (lstat {m}: no such file or directory)"
               for m in missing] + ["[db1] Check OK"]
        for kind in ("dgram", "stream"):
            with self.subTest(kind):
                syslog = self.start_syslog(kind)
                daemon = self.start_daemon(config, env=ENV)
                # Between two runs: the last line of one run has just arrived.
                syslog.wait_for_message("[db1] Check OK")
                syslog.restart()
                after = syslog.wait_for(lambda f: f.connection == 1)
                syslog.wait_for_message("[db1] Check OK", start=syslog.frames().index(after))
                daemon.stop()
                syslog.stop()
                messages = syslog.messages()
                self.assertGreaterEqual(len(messages), 2 * len(run))
                self.assertEqual(messages, (run * len(messages))[:len(messages)])
                self.assertEqual(syslog.bad_frames(), [])


if __name__ == "__main__":
    unittest.main()
