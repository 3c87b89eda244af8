"""A day of runs of the real daemon with a state file: it waits for the backup to settle, checks
once, writes the state file byte for byte, and remembers across a restart that today is done."""

import datetime
import os
import time
import unittest
import zoneinfo

from harness import DaemonTestCase

ZONE = "Asia/Kolkata"  # +05:30 all year: the stored times must carry the local offset
ENV = {"TZ": ZONE}


class DailyStateTest(DaemonTestCase):

    def test_a_day_of_runs_and_a_restart(self):
        tz = zoneinfo.ZoneInfo(ZONE)
        now = datetime.datetime.now(tz)
        midnight = now.replace(hour=0, minute=0, second=0, microsecond=0)
        if (midnight + datetime.timedelta(days=1) - now).total_seconds() < 120:
            self.skipTest("too close to local midnight: the day would change during the test")
        today = now.strftime("%Y-%m-%d")
        folder = os.path.join(self.dir, "backups", now.strftime("%Y/%m/%d"))
        backup = self.write_file(f"backups/{now:%Y/%m/%d}/full.sql", "x" * 2048)
        # Early today, with a fraction of a second that the file keeps, trimmed of zeros.
        mtime_ns = int(midnight.timestamp()) * 10**9 + 2 * 10**9 + 250_000_000
        os.utime(backup, ns=(mtime_ns, mtime_ns))
        state = os.path.join(self.dir, "state.json")
        config = self.write_config({
            "app": {"instance": "db1", "task": "backup", "schedule": "@every 1s"},
            "backup": {"folders": [os.path.join(self.dir, "backups/{YYYY}/{mm}/{dd}")],
                       "glob_pattern": "*.sql", "min_file_count": 1,
                       "min_file_size_bytes": 1024, "state_file": state,
                       "stable_runs": 2},
        })
        day = ["[db1] Backup in progress \u2014 files still changing",
               "[db1] Backup stable 1/2 runs \u2014 waiting",
               "[db1] Backup files stable \u2014 running checks",
               "[db1] Check OK"]
        skipping = "[db1] Already alerted today \u2014 skipping"

        syslog = self.start_syslog()
        daemon = self.start_daemon(config, env=ENV)
        syslog.wait_count(len(day) + 2)
        daemon.stop()
        messages = syslog.messages()
        self.assertEqual(messages, day + [skipping] * (len(messages) - len(day)))
        self.assertEqual(syslog.bad_frames(), [])

        expected_state = (
            "{\n"
            f'  "date": "{today}",\n'
            '  "alerted": true,\n'
            '  "snapshots": {\n'
            f'    "{folder}/full.sql": {{\n'
            '      "size": 2048,\n'
            f'      "mod_time": "{today}T00:00:02.25+05:30"\n'
            "    }\n"
            "  },\n"
            '  "stable_count": 2\n'
            "}")
        with open(state, "rb") as f:
            self.assertEqual(f.read(), expected_state.encode())
        self.assertEqual(os.stat(state).st_mode & 0o777, 0o644 & ~_umask())

        # A restart carries on from the file: today's check is not repeated.
        seen = len(syslog.frames())
        daemon = self.start_daemon(config, env=ENV)
        syslog.wait_count(seen + 2)
        daemon.stop()
        after = syslog.messages()[seen:]
        self.assertEqual(after, [skipping] * len(after))
        with open(state, "rb") as f:
            self.assertEqual(f.read(), expected_state.encode())


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


if __name__ == "__main__":
    unittest.main()
