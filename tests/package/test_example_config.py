"""The example configuration the package installs: backup-monitor-check from the package accepts it
as the daemon's start-up would, and by default it writes no metrics and holds no MySQL password
(the checks never log in to the database).
"""

import json
import re
import unittest

from scratch_root import InstalledPackageTest

EXAMPLE = "/usr/share/doc/backup-monitor/config.example.yaml"


class ExampleConfigTest(InstalledPackageTest):
    def test_loads_without_metrics_or_database_password(self):
        done = self.root.run("backup-monitor-check", EXAMPLE, "--dump-config")
        decoded = json.loads(done.stdout)
        self.assertEqual(decoded["metrics"]["textfile"], "", "the example turns metrics on")
        self.assertEqual(decoded["mysql"]["password"], "", "the example sets a MySQL password")
        self.assertNotEqual(decoded["app"]["schedule"], "", "not the example's content")

    def test_mysql_section_has_no_password_key(self):
        with open(self.root.path(EXAMPLE)) as f:
            text = f.read()
        mysql = re.search(r"(?m)^mysql:\n((?:[ #].*\n|\n)*)", text)
        self.assertIsNotNone(mysql, "no mysql section in the example")
        self.assertNotRegex(mysql.group(1), r"(?m)^\s+password:",
                            "the example's mysql section carries a password key")


if __name__ == "__main__":
    unittest.main()
