"""A file name that holds control characters, as backup-monitor-check shows it: escaped in what
--run, --run --dry-run and --status print, and in the lines --run shows on a terminal; the log
lines themselves, on a pipe, stay exactly as the daemon writes them."""

import datetime
import os
import subprocess
import unittest

from harness import DaemonTestCase, run_on_terminal

DUMP = b"".join(b"INSERT INTO `t` VALUES (%d,'row %d');\n" % (i, i) for i in range(5000))


def escaped(text):
    """The name as OneLine shows it: the backslash first, so that an escape stays one."""
    return text.replace("\\", "\\\\").replace("\x1b", "\\x1b").replace("\n", "\\n")


class FileNamesOnATerminalTest(DaemonTestCase):
    def test_control_characters_in_a_name_are_escaped_and_the_log_keeps_them(self):
        folder = os.path.join(self.dir, "b", datetime.date.today().strftime("%Y/%m/%d"))
        os.makedirs(folder)
        # A cut dump whose name clears the screen and starts a line of its own, and one whose
        # name holds the text of such escapes, which must read differently.
        names = ["cut\x1b[2J\nCheck OK.sql.gz", "cut\\x1b[2J\\nCheck OK.sql.gz"]
        data = subprocess.run(["gzip", "-c"], input=DUMP, stdout=subprocess.PIPE,
                              check=True).stdout
        paths = []
        for name in names:
            paths.append(os.path.join(folder, name))
            with open(paths[-1], "wb") as f:
                f.write(data[:len(data) // 2])
        size = len(data) // 2
        backup = {"folders": [os.path.join(self.dir, "b", "{YYYY}", "{mm}", "{dd}")],
                  "glob_pattern": "*", "min_file_count": 1, "min_file_size_bytes": size + 1,
                  "verify_content": True}
        # Without a state file a run checks at once; with it, the second run checks, and the
        # verdict is kept for --status.
        at_once = self.write_config({"app": {"instance": "db1", "schedule": "@daily"},
                                     "backup": backup}, name="at_once.yaml")
        cfg = self.write_config({
            "app": {"instance": "db1", "schedule": "@daily"},
            "backup": {**backup, "state_file": os.path.join(self.dir, "state.json"),
                       "stable_runs": 1, "keep_verdict": True},
        })
        check = os.environ["BM_CHECK"]
        shown = [escaped(p) for p in paths]
        self.assertNotEqual(shown[0], shown[1])
        fault = f"gzip: unexpected end of stream after {size} bytes"
        small = "Files too small:" + "".join(f"- {p} ({size} bytes)" for p in sorted(paths))
        faulty = "Incomplete or corrupt files:" + "".join(f"- {p} ({fault})" for p in sorted(paths))

        dry = subprocess.run([check, at_once, "--run", "--dry-run"], capture_output=True,
                             timeout=60)
        self.assertEqual(dry.returncode, 0, dry.stderr)
        report = dry.stdout.decode()
        for name in shown:
            self.assertIn(f"\n  {name}: {fault}\n", report)
        self.assertIn("\nVerdict:  FAILED\n  " + escaped(small) + "\n", report)
        # On a pipe the log lines are the daemon's own, names as they are.
        piped = subprocess.run([check, at_once, "--run"], capture_output=True, timeout=60)
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertIn(f"[db1] Check Failed: {small}\n{faulty}\n".encode(), piped.stderr)
        self.assertEqual(piped.stdout, dry.stdout[:len(piped.stdout)])

        # The first run sees the files appear; the second, on a terminal, checks them.
        first = subprocess.run([check, cfg, "--run"], capture_output=True, timeout=60)
        self.assertEqual(first.returncode, 0, first.stderr)
        status, terminal, out = run_on_terminal([check, cfg, "--run"])
        self.assertEqual(status, 0, terminal)
        for name in shown:
            self.assertIn(f"\n  {name}: {fault}\n".encode(), out)
        # A log line is one line of the terminal: the line break between two reasons is escaped
        # too, as a name's would be.
        self.assertIn(f"[db1] Check Failed: {escaped(small + chr(10) + faulty)}\r\n".encode(),
                      terminal)
        for raw in (b"\x1b[2J", b"\nCheck OK"):
            self.assertNotIn(raw, out)
            self.assertNotIn(raw, terminal)

        status = subprocess.run([check, cfg, "--status"], capture_output=True, timeout=60)
        self.assertEqual(status.returncode, 0, status.stderr)
        for reason in (small, faulty):
            self.assertIn(f"\n  reason:         {escaped(reason)}\n".encode(), status.stdout)
        self.assertNotIn(b"\x1b", status.stdout)


if __name__ == "__main__":
    unittest.main()
