"""A scratch root for installing the package: this machine's own root file system (and /usr, /var,
/opt where they are mounted apart), seen through overlays whose changes go to a tmpfs, in a mount
namespace of the test process's own.

dpkg, adduser, deb-systemd-helper and the package's maintainer scripts run in it (chroot) as on
the machine itself, with the machine's Debian and its dpkg database, but whatever they write
(the user in /etc/passwd, /var/lib/backup-monitor, the dpkg database) lands in the tmpfs and
vanishes when the root is closed or the test process ends. Nothing of the machine changes.

Importing this module puts the test process into a mount namespace of its own (it re-executes the
same command under `unshare -m --propagation private`), so that no mount is ever seen outside.

PID 1 here is not systemd. A root made with `systemd=True` has /run/systemd/system, the sign the
maintainer scripts look for, and in either kind `systemctl` on the maintainer scripts' PATH is a
stand-in that records each call (`systemctl_calls()`) and does nothing else; the real one stays
at /usr/bin/systemctl for a test that plays the administrator (`systemctl enable` works on the
files alone).

    root = ScratchRoot(systemd=True)
    self.addCleanup(root.close)
    root.install(deb_path)             # dpkg -i; CompletedProcess, stdout and stderr together
    root.run("dpkg", "--purge", "backup-monitor")
    root.path("/var/lib/backup-monitor")
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

_NAMESPACE_MARK = "BM_PACKAGE_NAMESPACE"
_SHIM_DIR = "/usr/local/sbin"  # first on dpkg's PATH, ahead of /usr/bin/systemctl
_SHIM_LOG = "/run/systemctl-calls"
_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
_SEPARATE_MOUNTS = ("/usr", "/var", "/opt")


def _enter_private_namespace():
    if os.environ.get(_NAMESPACE_MARK) == "1":
        return
    if os.geteuid() != 0:
        raise unittest.SkipTest("the package tests need root for a scratch root")
    os.environ[_NAMESPACE_MARK] = "1"
    sys.stdout.flush()
    sys.stderr.flush()
    argv = ["unshare", "-m", "--propagation", "private", sys.executable] + sys.orig_argv[1:]
    os.execvp("unshare", argv)


_enter_private_namespace()


def _mount(*args):
    subprocess.run(["mount", *args], check=True)


class ScratchRoot:
    def __init__(self, systemd):
        self._base = tempfile.mkdtemp(prefix="bm-package-root-")
        self.root = os.path.join(self._base, "root")
        try:
            self._make(systemd)
        except BaseException:
            self.close()
            raise

    def _make(self, systemd):
        _mount("-t", "tmpfs", "-o", "mode=0755,size=1g", "tmpfs", self._base)
        upper, work = os.path.join(self._base, "upper"), os.path.join(self._base, "work")
        for d in (upper, work, self.root):
            os.mkdir(d)
        _mount("-t", "overlay", "-o", f"lowerdir=/,upperdir={upper},workdir={work}", "overlay",
               self.root)
        # An overlay shows one file system: those mounted below / on their own get one each.
        with open("/proc/self/mountinfo") as f:
            mounts = {line.split()[4] for line in f}
        for mount_point in _SEPARATE_MOUNTS:
            if mount_point in mounts:
                name = mount_point.strip("/")
                upper, work = (os.path.join(self._base, f"{kind}-{name}") for kind in ("upper",
                                                                                       "work"))
                os.mkdir(upper)
                os.mkdir(work)
                _mount("-t", "overlay", "-o",
                       f"lowerdir={mount_point},upperdir={upper},workdir={work}", "overlay",
                       self.path(mount_point))
        if not os.path.exists(self.path("/var/lib/dpkg/status")):
            raise RuntimeError("the scratch root has no dpkg database: is /var/lib mounted apart?")
        _mount("-t", "proc", "proc", self.path("/proc"))
        _mount("--rbind", "/dev", self.path("/dev"))
        _mount("-t", "tmpfs", "-o", "mode=0755", "tmpfs", self.path("/run"))
        _mount("-t", "tmpfs", "-o", "mode=1777", "tmpfs", self.path("/tmp"))
        if systemd:
            os.makedirs(self.path("/run/systemd/system"))
            # A container's policy-rc.d (Docker's "exit 101") would keep deb-systemd-invoke from
            # acting; a machine running systemd has none.
            if os.path.lexists(self.path("/usr/sbin/policy-rc.d")):
                os.remove(self.path("/usr/sbin/policy-rc.d"))
        shim = self.path(f"{_SHIM_DIR}/systemctl")
        os.makedirs(os.path.dirname(shim), exist_ok=True)
        with open(shim, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >>{_SHIM_LOG}\nexit 0\n')
        os.chmod(shim, 0o755)

    def path(self, inside):
        """The host's path of a path inside the root."""
        return os.path.join(self.root, inside.lstrip("/"))

    def run(self, *argv, check=True, cwd="/"):
        """Runs argv in the root with dpkg's usual environment; stderr joins stdout."""
        env = {"PATH": _PATH, "LC_ALL": "C.UTF-8", "DEBIAN_FRONTEND": "noninteractive",
               "HOME": "/root", "TERM": "dumb"}
        done = subprocess.run(
            ["chroot", self.root, "/bin/sh", "-c", 'cd "$1" && shift && exec "$@"', "sh", cwd,
             *argv],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if check and done.returncode != 0:
            raise AssertionError(f"{' '.join(argv)} exited with {done.returncode}:\n{done.stdout}")
        return done

    def copy_in(self, host_file):
        """Copies a host file to /tmp in the root; returns its path inside."""
        inside = "/tmp/" + os.path.basename(host_file)
        shutil.copyfile(host_file, self.path(inside))
        return inside

    def install(self, deb):
        """dpkg -i of a .deb on the host."""
        return self.run("dpkg", "-i", self.copy_in(deb))

    def systemctl_calls(self):
        """The calls of systemctl (its arguments, one string a call) since the last look."""
        log = self.path(_SHIM_LOG)
        if not os.path.exists(log):
            return []
        with open(log) as f:
            calls = f.read().splitlines()
        os.remove(log)
        return calls

    def close(self):
        if os.path.ismount(self.root):
            subprocess.run(["umount", "-R", "-l", self.root], check=False)
        if os.path.ismount(self._base):
            subprocess.run(["umount", "-l", self._base], check=False)
        os.rmdir(self._base)


# What dpkg itself prints while it installs, upgrades, removes and purges a package (LC_ALL=C,
# output not a terminal). Any other line came from a maintainer script or a tool it called.
_DPKG_LINES = [
    r"Selecting previously unselected package backup-monitor\.",
    r"\(Reading database \.\.\. .*",
    r"[0-9]+ files and directories currently installed\.\)",
    r"Preparing to unpack [^ ]+\.deb \.\.\.",
    r"Unpacking backup-monitor \([^)]+\)( over \([^)]+\))? \.\.\.",
    r"Setting up backup-monitor \([^)]+\) \.\.\.",
    r"Removing backup-monitor \([^)]+\) \.\.\.",
    r"Purging configuration files for backup-monitor \([^)]+\) \.\.\.",
    r"Processing triggers for man-db \([^)]+\) \.\.\.",
]


def unexpected_lines(output):
    """The lines of dpkg's output that dpkg did not write itself: warnings, notes, errors."""
    return [line for line in output.splitlines()
            if line.strip() and not any(re.fullmatch(p, line) for p in _DPKG_LINES)]


def package_version(deb):
    return subprocess.run(["dpkg-deb", "-f", deb, "Version"], check=True, stdout=subprocess.PIPE,
                          text=True).stdout.strip()


def repack_with_version(deb, version, out_dir):
    """The same package under another version, as an upgrade of it."""
    tree = os.path.join(out_dir, "tree")
    subprocess.run(["dpkg-deb", "-R", deb, tree], check=True)
    control = os.path.join(tree, "DEBIAN", "control")
    with open(control) as f:
        text = f.read()
    text = re.sub(r"(?m)^Version: .*$", f"Version: {version}", text)
    with open(control, "w") as f:
        f.write(text)
    out = os.path.join(out_dir, f"backup-monitor_{version}.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, out], check=True,
                   stdout=subprocess.DEVNULL)
    shutil.rmtree(tree)
    return out


def built_package():
    """The .deb that the package.build test made (BM_PACKAGE_DIR)."""
    folder = os.environ.get("BM_PACKAGE_DIR")
    if not folder:
        raise RuntimeError("BM_PACKAGE_DIR is not set: run the package tests through ctest")
    debs = [f for f in os.listdir(folder) if f.endswith(".deb")]
    if len(debs) != 1:
        raise RuntimeError(f"expected one .deb in {folder}, found {debs}")
    return os.path.join(folder, debs[0])


class InstalledPackageTest(unittest.TestCase):
    """Tests that share one scratch root with the built package installed, kept for the class.
    A class that needs more in the root before its tests adds it in prepare()."""

    @classmethod
    def setUpClass(cls):
        cls.root = ScratchRoot(systemd=False)
        try:
            cls.root.install(built_package())
            cls.prepare()
        except BaseException:
            cls.root.close()
            raise

    @classmethod
    def prepare(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        cls.root.close()
