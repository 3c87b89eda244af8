"""The package's life on a machine: install, reinstall, upgrade, remove, purge, install again, in a
scratch root (scratch_root.py), once as on a machine without systemd running and once with it.

Every dpkg run must print nothing but dpkg's own lines: no warning of adduser, no note of a
maintainer script.
"""

import collections
import os
import stat
import tempfile
import unittest

import scratch_root
from scratch_root import ScratchRoot, unexpected_lines

STATE = "/var/lib/backup-monitor"
TEMPLATE_LINK = "/etc/systemd/system/multi-user.target.wants/backup-monitor@orders.service"
PLAIN_LINK = "/etc/systemd/system/multi-user.target.wants/backup-monitor.service"
UNITS = "backup-monitor.service backup-monitor@*.service"

User = collections.namedtuple("User", "uid gid home shell")
Group = collections.namedtuple("Group", "gid members")


class Package:
    """The built package, and the same under a higher version for the upgrade."""

    def __init__(self):
        self.deb = scratch_root.built_package()
        self.version = scratch_root.package_version(self.deb)
        self._dir = tempfile.TemporaryDirectory(prefix="bm-package-")
        self.upgrade_version = self.version + "+1"
        self.upgrade_deb = scratch_root.repack_with_version(self.deb, self.upgrade_version,
                                                            self._dir.name)

    def close(self):
        self._dir.cleanup()


class LifecycleTestCase(unittest.TestCase):
    systemd = False

    @classmethod
    def setUpClass(cls):
        cls.package = Package()

    @classmethod
    def tearDownClass(cls):
        cls.package.close()

    def setUp(self):
        self.root = ScratchRoot(systemd=self.systemd)
        self.addCleanup(self.root.close)

    def dpkg(self, what, *args):
        done = self.root.run("dpkg", *args)
        self.assertEqual(unexpected_lines(done.stdout), [],
                         f"{what} printed more than dpkg's own lines:\n{done.stdout}")
        return done

    def install(self, what, deb):
        return self.dpkg(what, "-i", self.root.copy_in(deb))

    def installed_version(self):
        done = self.root.run("dpkg-query", "-W", "-f=${db:Status-Status} ${Version}",
                             "backup-monitor", check=False)
        return done.stdout.strip() if done.returncode == 0 else "not-installed"

    def user(self):
        """backup-monitor's entry in the root's /etc/passwd, or None."""
        with open(self.root.path("/etc/passwd")) as f:
            for line in f:
                name, _, uid, gid, _, home, shell = line.rstrip("\n").split(":")
                if name == "backup-monitor":
                    return User(int(uid), int(gid), home, shell)
        return None

    def group(self, name):
        """A group of the root's /etc/group, or None."""
        with open(self.root.path("/etc/group")) as f:
            for line in f:
                group, _, gid, members = line.rstrip("\n").split(":")
                if group == name:
                    return Group(int(gid), [m for m in members.split(",") if m])
        return None

    def state_dir(self):
        return os.lstat(self.root.path(STATE))

    def write_state(self, inside, text):
        """A state file as the daemon leaves it: the user's, mode 0640."""
        path = self.root.path(inside)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        user = self.user()
        for p in (os.path.dirname(path), path):
            os.chown(p, user.uid, user.gid)
        os.chmod(path, 0o640)

    def read(self, inside):
        with open(self.root.path(inside)) as f:
            return f.read()


class LifecycleWithoutSystemdTest(LifecycleTestCase):
    """As on this machine and in a container: no systemd running, so no systemctl call at all."""

    def test_install_reinstall_upgrade_remove_purge(self):
        p = self.package

        # A first installation makes the user with its home folder, in Debian's backup group.
        self.install("the first installation", p.deb)
        self.assertEqual(self.installed_version(), f"installed {p.version}")
        user = self.user()
        self.assertIsNotNone(user, "no user backup-monitor")
        self.assertEqual(user.home, STATE)
        self.assertEqual(user.shell, "/usr/sbin/nologin")
        self.assertLess(user.uid, 1000, "not a system user")
        own_group = self.group("backup-monitor")
        self.assertIsNotNone(own_group, "no group backup-monitor")
        self.assertEqual(user.gid, own_group.gid)
        self.assertIn("backup-monitor", self.group("backup").members)
        st = self.state_dir()
        self.assertTrue(stat.S_ISDIR(st.st_mode))
        self.assertEqual((st.st_uid, st.st_gid), (user.uid, user.gid))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o750)
        for f in ("/usr/bin/backup-monitor", "/usr/bin/backup-monitor-check",
                  "/usr/share/doc/backup-monitor/copyright",
                  "/usr/share/doc/backup-monitor/changelog.gz",
                  "/usr/share/doc/backup-monitor/examples/metrics.conf",
                  "/usr/share/doc/backup-monitor/examples/metrics@.conf",
                  "/usr/share/bash-completion/completions/backup-monitor-check"):
            self.assertTrue(os.path.isfile(self.root.path(f)), f"{f} not installed")

        # The administrator's part: state files of the plain unit and of an instance, both units
        # enabled (systemctl works on the links alone without systemd running).
        self.write_state(f"{STATE}/state.json", '{"date":"2026-12-17"}\n')
        self.write_state(f"{STATE}/orders/state.json", '{"date":"2026-12-16"}\n')
        self.root.run("/usr/bin/systemctl", "enable", "backup-monitor.service",
                      "backup-monitor@orders.service")
        for link in (PLAIN_LINK, TEMPLATE_LINK):
            self.assertTrue(os.path.islink(self.root.path(link)), f"systemctl made no {link}")

        # The same version again: nothing to say, the user already in the group.
        self.install("a reinstallation", p.deb)

        # An upgrade keeps the user, the state, the links and what the administrator changed:
        # the user taken out of the backup group, the folder's mode set by dpkg-statoverride.
        self.root.run("deluser", "--quiet", "backup-monitor", "backup")
        self.root.run("dpkg-statoverride", "--update", "--add", "backup-monitor",
                      "backup-monitor", "0770", STATE)
        self.install("an upgrade", p.upgrade_deb)
        self.assertEqual(self.installed_version(), f"installed {p.upgrade_version}")
        self.assertEqual(self.user(), user, "the upgrade changed the user")
        self.assertNotIn("backup-monitor", self.group("backup").members,
                         "the upgrade put the user back into the backup group")
        self.assertEqual(stat.S_IMODE(self.state_dir().st_mode), 0o770,
                         "the upgrade ignored the dpkg-statoverride")
        self.assertEqual(self.read(f"{STATE}/state.json"), '{"date":"2026-12-17"}\n')
        self.assertEqual(self.read(f"{STATE}/orders/state.json"), '{"date":"2026-12-16"}\n')
        for link in (PLAIN_LINK, TEMPLATE_LINK):
            self.assertTrue(os.path.islink(self.root.path(link)), f"the upgrade removed {link}")
        self.root.run("dpkg-statoverride", "--remove", STATE)

        # Removing keeps the state (the package may come back) and the user.
        self.dpkg("the removal", "--remove", "backup-monitor")
        self.assertEqual(self.installed_version(), f"config-files {p.upgrade_version}")
        self.assertFalse(os.path.exists(self.root.path("/usr/bin/backup-monitor")))
        self.assertEqual(self.read(f"{STATE}/state.json"), '{"date":"2026-12-17"}\n')
        self.assertIsNotNone(self.user())

        # Purging removes the state of every unit and the links of enabled units; the user and
        # its group stay, as Debian's system users do.
        self.dpkg("the purge", "--purge", "backup-monitor")
        self.assertEqual(self.installed_version(), "not-installed")
        self.assertFalse(os.path.lexists(self.root.path(STATE)), f"{STATE} left after purge")
        for link in (PLAIN_LINK, TEMPLATE_LINK):
            self.assertFalse(os.path.lexists(self.root.path(link)), f"{link} left after purge")
        self.assertEqual(self.user(), user, "the purge changed or removed the user")
        self.assertIsNotNone(self.group("backup-monitor"))

        # Installed again: the kept user is taken as it is, the folder made anew.
        self.install("an installation after a purge", p.deb)
        self.assertEqual(self.user(), user)
        st = self.state_dir()
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (user.uid, 0o750))

        self.assertEqual(self.root.systemctl_calls(), [],
                         "a maintainer script called systemctl without systemd running")


class LifecycleWithSystemdTest(LifecycleTestCase):
    """With systemd running: the units are never started by the package (there is no
    configuration yet), restarted on an upgrade if they run, stopped on removal."""

    systemd = True

    def test_units_restarted_on_upgrade_and_stopped_on_removal(self):
        p = self.package
        self.install("the first installation", p.deb)
        self.assertEqual(self.root.systemctl_calls(), ["--system daemon-reload"],
                         "the first installation must load the units and start nothing")

        self.install("an upgrade", p.upgrade_deb)
        self.assertEqual(self.root.systemctl_calls(),
                         ["--system daemon-reload", f"try-restart {UNITS}"],
                         "an upgrade must restart what runs, the template's instances too")

        self.dpkg("the removal", "--remove", "backup-monitor")
        self.assertEqual(self.root.systemctl_calls(),
                         [f"stop {UNITS}", "--system daemon-reload"],
                         "the removal must stop the units, then reload")

        self.dpkg("the purge", "--purge", "backup-monitor")
        self.assertEqual(self.root.systemctl_calls(), [])
        self.assertFalse(os.path.lexists(self.root.path(STATE)))


if __name__ == "__main__":
    unittest.main()
