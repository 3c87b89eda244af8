"""backup-monitor-check --status and --nagios: the verdict that real check runs kept in the state
file, read back in words and as a monitoring plugin's line with its exit status; what both say
without a verdict, and that they read the state file without ever writing it."""

import datetime
import fcntl
import json
import os
import re
import subprocess
import time
import zoneinfo

from harness import DaemonTestCase

ZONE = "Asia/Kolkata"  # +05:30 all year
TIME = r"\d\d:\d\d:\d\d \+05:30"
PERF = "'files'={};;;0 'bytes'={}B;;;0 'verdict_age'=\\d+s;93600;;0 'unreadable_folders'=0;;;0"


class StatusNagiosTest(DaemonTestCase):
    def run_check(self, *args):
        return subprocess.run([os.environ["BM_CHECK"], *args], capture_output=True, text=True,
                              env=dict(os.environ, TZ=ZONE), timeout=60)

    def config(self, name, backup):
        return self.write_config({
            "app": {"instance": "db1", "task": "backup", "schedule": "30 2 * * *"},
            "backup": {"folders": [os.path.join(self.dir, name, "backups")],
                       "glob_pattern": "*.sql", **backup},
        }, name=f"{name}/config.yaml")

    def assert_lines(self, text, patterns):
        """Each line of `text` matches its pattern (a regular expression), none missing or extra."""
        self.assertEqual(len(text.splitlines()), len(patterns), text)
        for line, pattern in zip(text.splitlines(), patterns):
            self.assertRegex(line, r"\A" + pattern + r"\Z")

    def test_a_passed_and_a_failed_day(self):
        now = datetime.datetime.now(zoneinfo.ZoneInfo(ZONE))
        if now.hour == 23 and now.minute >= 58:
            self.skipTest("too close to local midnight: the day would change during the test")
        today = f"{now:%Y-%m-%d}"
        weird = "we\nird|.sql"  # a name that would break a line, and a plugin's line twice over
        cases = [
            # (name, backup keys beyond the state file's, files and sizes, exit status of
            #  --nagios, its text, the --status lines between the verdict and the last complete
            #  day, the last complete day)
            ("passed", {"min_file_count": 1}, {"full.sql": 2048}, 0,
             f"BACKUP OK - db1: passed at {today} \\d\\d:\\d\\d \\+05:30, 1 file, 2\\.0 kB \\| "
             + PERF.format(1, 2048),
             [re.escape("  files:          1 found, 2.0 kB (2048 bytes)")],
             re.escape(f"  last complete:  {today}, checked {today} ") + TIME
             + re.escape(", 2.0 kB (2048 bytes)")),
            ("failed", {"min_file_count": 3, "min_file_size_bytes": 1024},
             {"full.sql": 2048, weird: 1}, 2,
             f"BACKUP CRITICAL - db1: failed at {today} \\d\\d:\\d\\d \\+05:30: Only 2 backup "
             "files found, expected at least 3 files \\(and 1 more reason\\) \\| "
             + PERF.format(2, 2049),
             [re.escape(line) for line in (
                 "  reason:         Only 2 backup files found, expected at least 3 files",
                 "  reason:         Files too small:- "
                 + os.path.join(self.dir, "failed", "backups", "we\\nird|.sql") + " (1 bytes)",
                 "  files:          2 found, 2.0 kB (2049 bytes)")],
             re.escape("  last complete:  none yet")),
        ]
        for name, backup, files, nagios_status, nagios_line, middle, complete in cases:
            with self.subTest(name):
                state = os.path.join(self.dir, name, "state.json")
                for file_name, size in files.items():
                    self.write_file(f"{name}/backups/{file_name}", b"x" * size)
                cfg = self.config(name, {**backup, "state_file": state, "stable_runs": 1,
                                         "keep_verdict": True})
                # The first run sees the files change (from nothing), the second checks them.
                for _ in range(2):
                    run = self.run_check(cfg, "--run")
                    self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("[db1] Check " + ("OK" if nagios_status == 0 else "Failed"),
                              run.stderr)

                with open(state, "rb") as f:
                    stored = f.read()
                stored_mtime = os.stat(state).st_mtime_ns
                status = self.run_check(cfg, "--status")
                self.assertEqual((status.returncode, status.stderr), (0, ""))
                verdict = "passed" if nagios_status == 0 else "failed"
                self.assert_lines(status.stdout, [
                    re.escape('Backup status of "db1" (task "backup")'),
                    re.escape(f"  state file:     {state}"),
                    f"  verdict:        {verdict} at {today} {TIME} \\(\\d+s ago\\)",
                    *middle,
                    complete,
                    re.escape(f"  today:          {today}, checked"),
                    f"  next run:       \\d{{4}}-\\d\\d-\\d\\d 02:30:00 \\+05:30 \\(\\w\\w\\w\\)",
                ])
                nagios = self.run_check(cfg, "--nagios")
                self.assertEqual((nagios.returncode, nagios.stderr), (nagios_status, ""))
                self.assertRegex(nagios.stdout, r"\A" + nagios_line + r"\n\Z")
                with open(state, "rb") as f:
                    self.assertEqual(f.read(), stored)
                self.assertEqual(os.stat(state).st_mtime_ns, stored_mtime)

                # The same verdict 30 hours on: a passed one is overdue, a failed one stays
                # critical and says so too.
                kept = json.loads(stored)
                reached = datetime.datetime.fromisoformat(kept["verdict"]["time"])
                kept["verdict"]["time"] = (reached - datetime.timedelta(hours=30)).isoformat()
                with open(state, "w") as f:
                    json.dump(kept, f)
                status = self.run_check(cfg, "--status")
                self.assertRegex(status.stdout, r"\(1d 6h ago\)\n")
                nagios = self.run_check(cfg, "--nagios")
                want = ((1, "BACKUP WARNING - db1: no verdict for 1d 6h; last verdict passed at ")
                        if nagios_status == 0 else
                        (2, "BACKUP CRITICAL - db1: failed at "))
                self.assertEqual(nagios.returncode, want[0], nagios.stdout)
                self.assertTrue(nagios.stdout.startswith(want[1]), nagios.stdout)
                self.assertIn("no verdict for 1d 6h", nagios.stdout)

    def test_without_a_verdict_or_with_an_unreadable_state_file(self):
        state = os.path.join(self.dir, "state.json")

        def write(text):
            return lambda: self.write_file("state.json", text)

        def hold_lock():
            write('{"date": "2000-01-01"}')()
            holder = open(state, "rb")
            self.addCleanup(holder.close)
            fcntl.flock(holder, fcntl.LOCK_EX)  # a save that never ends

        kept = {"state_file": state, "keep_verdict": True}
        not_checked = '{"date": "2000-01-01", "alerted": true}'
        cases = [
            # (name, backup keys, makes the state file, --status: (status, stdout part, stderr),
            #  --nagios text after "BACKUP UNKNOWN - db1: ")
            ("no state file configured", {}, None,
             (0, "  verdict:        none kept: backup.state_file is not set\n", ""),
             "no verdict kept: backup.state_file is not set"),
            ("no state file yet", kept, None,
             (0, "  verdict:        none yet: the state file does not exist yet\n", ""),
             "no verdict yet: the state file does not exist yet"),
            ("keep_verdict off", {"state_file": state}, write(not_checked),
             (0, "  verdict:        none kept: backup.keep_verdict is off\n", ""),
             "no verdict kept: backup.keep_verdict is off"),
            ("no check since it is kept", kept, write(not_checked),
             (0, "  verdict:        none yet: no check has reached one since the state file "
                 "keeps it (backup.keep_verdict)\n", ""),
             "no verdict yet: no check has reached one since the state file keeps it "
             "(backup.keep_verdict)"),
            ("a directory", kept, lambda: os.mkdir(state),
             (1, "", f"State file unreadable: {state} is a directory\n"),
             f"state file unreadable: {state} is a directory"),
            ("malformed", kept, write('{"date": "2000-01-01", "alerted": '),
             (1, "", f"State file unreadable: {state}: malformed state file\n"),
             f"state file unreadable: {state}: malformed state file"),
            ("locked for good", kept, hold_lock,
             (1, "", f"State file unreadable: lock {state}: timed out after 3s\n"),
             f"state file unreadable: lock {state}: timed out after 3s"),
        ]
        for name, backup, make, (status_code, status_part, status_err), nagios_text in cases:
            with self.subTest(name):
                cfg = self.config("cfg", backup)
                if make:
                    make()
                before = _tree(self.dir)
                started = time.monotonic()
                status = self.run_check(cfg, "--status")
                nagios = self.run_check(cfg, "--nagios")
                self.assertLess(time.monotonic() - started, 15)
                self.assertEqual((status.returncode, status.stderr), (status_code, status_err))
                self.assertIn(status_part, status.stdout)
                self.assertEqual((nagios.returncode, nagios.stdout, nagios.stderr),
                                 (3, f"BACKUP UNKNOWN - db1: {nagios_text}\n", ""))
                self.assertEqual(_tree(self.dir), before, "a file was written")
                if os.path.isdir(state):
                    os.rmdir(state)
                elif os.path.lexists(state):
                    os.remove(state)

        missing = os.path.join(self.dir, "missing.yaml")
        refused = f"Failed to load config: open {missing}: no such file or directory"
        status = self.run_check(missing, "--status")
        self.assertEqual((status.returncode, status.stdout, status.stderr), (1, "", refused + "\n"))
        nagios = self.run_check(missing, "--nagios")
        self.assertEqual((nagios.returncode, nagios.stdout, nagios.stderr),
                         (3, f"BACKUP UNKNOWN - configuration refused: {refused}\n", ""))
        wrong = self.run_check(missing, "--nagios", "--bogus")
        self.assertEqual((wrong.returncode, wrong.stdout, wrong.stderr),
                         (3, "BACKUP UNKNOWN - wrong arguments: unknown option --bogus\n", ""))


def _tree(root):
    """Every path under `root` with its type, size and modification time."""
    seen = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            seen[path] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return seen
