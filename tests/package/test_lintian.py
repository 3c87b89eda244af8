"""The built package under lintian, Debian's package checker: not one error or warning.

An override (a line in /usr/share/lintian/overrides/backup-monitor) would need a comment above it
saying why the tag does not apply. There is none today; info tags are shown but pass.
"""

import gzip
import re
import subprocess
import unittest

import scratch_root


class LintianTest(unittest.TestCase):
    def test_no_error_and_no_warning(self):
        deb = scratch_root.built_package()
        done = subprocess.run(["lintian", "--fail-on", "error,warning", "--display-info", deb],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        print(done.stdout, end="")
        tags = [line for line in done.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual(tags, [], f"lintian:\n{done.stdout}{done.stderr}")
        self.assertEqual(done.returncode, 0, f"lintian:\n{done.stdout}{done.stderr}")

    def test_the_changelog_names_the_package_version(self):
        deb = scratch_root.built_package()
        listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True,
                                 stdout=subprocess.PIPE).stdout
        changelog = subprocess.run(
            ["tar", "-xO", "./usr/share/doc/backup-monitor/changelog.gz"], input=listing,
            check=True, stdout=subprocess.PIPE).stdout
        first = gzip.decompress(changelog).decode().splitlines()[0]
        newest = re.match(r"backup-monitor \(([^)]+)\) ", first)
        self.assertIsNotNone(newest, f"not a Debian changelog entry: {first}")
        self.assertEqual(newest.group(1), scratch_root.package_version(deb),
                         "packaging/debian/changelog needs an entry for the project's version")


if __name__ == "__main__":
    unittest.main()
