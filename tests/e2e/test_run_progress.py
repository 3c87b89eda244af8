"""backup-monitor-check --run on a terminal: while the walk runs, one progress line on standard
error, redrawn in place and erased before any of the run's own lines, which then read exactly as
without a terminal (but for control characters, shown escaped: test_file_names_on_a_terminal)."""

import os
import re
import subprocess
import unittest

from harness import DaemonTestCase, run_on_terminal

# One drawing of the progress line, or its erasure: back to the line's start, erase to its end.
PROGRESS = re.compile(rb"\r(?:\x1b\[K)?Searching: [^\r\n\x1b]*|\r\x1b\[K")


class RunProgressTest(DaemonTestCase):
    def config(self):
        tree = os.path.join(self.dir, "tree")
        for i in range(300):
            self.write_file(os.path.join(tree, f"d{i % 7}", f"f{i}.txt"), b"")
        self.write_file(os.path.join(tree, "d3", "full.sql"), b"x" * 3000)
        missing = os.path.join(self.dir, "missing")
        cfg = self.write_config({
            "app": {"instance": "db1", "schedule": "@daily"},
            "backup": {"folders": [tree, missing, tree], "glob_pattern": "*.sql",
                       "min_file_count": 3, "min_file_size_bytes": 10},
        })
        return cfg

    def run_on_terminal(self, cfg):
        """The tool's standard error as a terminal shows it (line breaks as CR LF)."""
        status, shown, _ = run_on_terminal([os.environ["BM_CHECK"], cfg, "--run"])
        self.assertEqual(status, 0)
        return shown

    def test_progress_on_a_terminal_and_only_there(self):
        cfg = self.config()
        piped = subprocess.run([os.environ["BM_CHECK"], cfg, "--run"], capture_output=True,
                               timeout=60)
        missing = os.path.join(self.dir, "missing").encode()
        self.assertEqual((piped.returncode, piped.stdout), (0, (
            b"Unreadable folders:\n  " + missing + b" (lstat " + missing
            + b": no such file or directory)\n")))
        self.assertNotIn(b"\r", piped.stderr)
        self.assertNotIn(b"Searching", piped.stderr)

        shown = self.run_on_terminal(cfg)
        drawings = list(re.finditer(rb"Searching: [^\r\n\x1b]*", shown))
        # At least one drawing per walk of the tree.
        self.assertGreaterEqual(len(drawings), 2, shown)
        for m in drawings:
            self.assertRegex(m.group(), rb"\ASearching: \d+ entries \(\d+/s\), \d+ files found, "
                                        rb"\d+(\.\d)? (B|KiB)\Z")
            # Each drawing is erased (or drawn over) before anything else reaches the terminal.
            self.assertEqual(shown[m.end():m.end() + 4], b"\r\x1b[K", shown)
        # Without the progress the terminal shows exactly the piped lines (but for their
        # timestamps' seconds and the terminal's CR LF), each at the start of its line.
        lines = PROGRESS.sub(b"", shown).replace(b"\r\n", b"\n")
        self.assertEqual(strip_headers(lines), strip_headers(piped.stderr))
        self.assertIn(b"Skipping path due to error: ", lines)
        for line in lines.splitlines():
            self.assertRegex(line, rb"\A\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")


def strip_headers(text):
    return re.sub(rb"(?m)^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ", b"", text)


if __name__ == "__main__":
    unittest.main()
