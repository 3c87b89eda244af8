"""The systemd units' system-call filter, held against what the daemon really does.

A whole run of the daemon is traced with `strace -f -C` (the call counts of -c, and the calls
themselves). It goes down every path a service run takes: the content check on every format it
knows (gzip, zstd and xz made by the real tools, and a plain SQL dump), the shrink check against
the total the state file kept, the alert on both channels (a Discord webhook over HTTPS, e-mail
over SMTP with implicit TLS), the heartbeat pings, the metrics file, the service status on
$NOTIFY_SOCKET and syslog, and a reload of the configuration (SIGHUP). Every call in the trace must be one that each unit's
SystemCallFilter= lines allow, read in order as systemd reads them, their groups expanded by
`systemd-analyze syscall-filter`; one that is not fails the test with its name. The same trace
holds what ProcSubset=pid, PrivateDevices= and RestrictAddressFamilies= rely on: nothing under
/proc but the process's own files, no device a private /dev lacks, no socket of another family.

The traced daemon is BM_TRACED_DAEMON, a build without sanitizers (CMake sets it): a sanitizer
runtime makes calls of its own and replaces the C library's allocator, so a sanitized daemon's
trace is not the shipped daemon's.

The content reader's idle I/O priority and idle CPU policy are best effort: with ioprio_set or
sched_setscheduler refused, a run gives the same verdict and the same lines.
"""

import datetime
import os
import re
import signal
import socket
import subprocess
import time
import unittest

from harness import WAIT_SECONDS, DaemonTestCase
from peers import SmtpServer, WebhookServer, make_certificate, wait_until

PACKAGING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging")
UNITS = ("backup-monitor.service", "backup-monitor@.service")
STRACE = "/usr/bin/strace"
TOKEN = "tok-5c0f1e-SECRET"
PING = "/ping/hb-a17c-SECRET"
PASSWORD = "pw-0d9e3a-SECRET"
SENDER = "monitor@example.com"

DUMP = ("-- MySQL dump 10.13  Distrib 8.0.40, for Linux (x86_64)\n--\n-- Host: localhost\n"
        + "".join(f"INSERT INTO `t` VALUES ({i},'row {i} of the shop');\n" for i in range(20000))
        + "-- Dump completed on 2026-12-16 23:00:01\n").encode()
COMPRESSORS = {"full.sql.gz": ["gzip", "-c"], "full.sql.zst": ["zstd", "-q", "-c"],
               "full.sql.xz": ["xz", "-c"]}

# What a private /dev (PrivateDevices=yes) still has, /dev/log among them.
PRIVATE_DEV = re.compile(r"/dev/(null|zero|full|random|urandom|tty|ptmx|log|stdin|stdout|stderr"
                         r"|fd(/\d+)?|pts(/.*)?|shm(/.*)?|mqueue(/.*)?|hugepages(/.*)?)\Z")
OWN_PROC = re.compile(r"/proc/(self|thread-self|\d+)(/.*)?\Z")


def syscall_groups():
    """{"@group": [member, ...]} as `systemd-analyze syscall-filter` lists them; a member may be
    a group itself."""
    listing = subprocess.run(["systemd-analyze", "syscall-filter"], capture_output=True,
                             text=True, check=True).stdout
    groups, members = {}, None
    for line in listing.splitlines():
        if line.startswith("@"):
            members = groups.setdefault(line.strip(), [])
        elif members is not None and line.startswith(" ") and not line.strip().startswith("#"):
            members.append(line.strip())
        elif not line.startswith(" "):
            members = None
    return groups


def expand(name, groups):
    if not name.startswith("@"):
        return {name}
    if name not in groups:
        raise AssertionError(f"systemd-analyze knows no group {name}")
    return set().union(*(expand(member, groups) for member in groups[name]))


def unit_values(path, key):
    """The values of `key=` in the unit's [Service] section, in order."""
    values, section = [], None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[Service]" and line.startswith(key + "="):
                values.append(line[len(key) + 1:])
    return values


def allowed_calls(path, groups):
    """The calls the unit's SystemCallFilter= lines allow, read as systemd reads them: the first
    line decides the kind of filter (an allow list here, which always takes @default), each later
    line adds its calls to the list or, with "~", takes them out again; an empty one starts over."""
    allowed = None
    for value in unit_values(path, "SystemCallFilter"):
        if not value:
            allowed = None
            continue
        deny = value.startswith("~")
        if allowed is None:
            if deny:
                raise AssertionError(f"{path}: the filter is no allow list")
            allowed = expand("@default", groups)
        for name in value.lstrip("~").split():
            calls = expand(name.split(":")[0], groups)
            allowed = allowed - calls if deny else allowed | calls
    if allowed is None:
        raise AssertionError(f"{path}: no SystemCallFilter=")
    return allowed


def summary_counts(trace):
    """{call: count} from the summary that strace -C -U name,calls,errors ends its output with."""
    lines = trace.splitlines()
    header = max(i for i, line in enumerate(lines)
                 if line.split() == ["syscall", "calls", "errors"])
    counts = {}
    for line in lines[header + 2:]:
        if line.startswith("-"):
            break
        name, calls = line.split()[:2]
        counts[name] = int(calls)
    return counts


class ConfinementTest(DaemonTestCase):
    def today_folder(self):
        folder = os.path.join(self.dir, "b", datetime.date.today().strftime("%Y/%m/%d"))
        os.makedirs(folder)
        return folder

    def compress(self, folder, name):
        with open(os.path.join(folder, name), "wb") as out:
            subprocess.run(COMPRESSORS[name], input=DUMP, stdout=out, check=True)

    def traced_daemon(self):
        binary = os.environ.get("BM_TRACED_DAEMON") or os.path.join(
            os.environ.get("BM_BUILD_DIR", ""), "backup-monitor-unsanitized")
        if not os.access(binary, os.X_OK):
            raise AssertionError(f"no daemon without sanitizers to trace: {binary}; set "
                                 "BM_TRACED_DAEMON (ctest does)")
        return binary

    @staticmethod
    def traced_pid(daemon):
        """The daemon's own process, strace's child."""
        with open(f"/proc/{daemon.pid}/task/{daemon.pid}/children", encoding="ascii") as f:
            [child] = f.read().split()
        return int(child)

    def stop_traced(self, daemon):
        """Ends the traced daemon as systemd stops it (SIGTERM); strace then writes its summary."""
        os.kill(self.traced_pid(daemon), signal.SIGTERM)
        daemon.wait()

    def test_every_call_of_a_whole_run_is_one_the_units_allow(self):
        started = time.monotonic()
        folder = self.today_folder()
        for name in COMPRESSORS:
            self.compress(folder, name)
        self.write_file(os.path.join(folder, "full.sql"), DUMP)
        state = os.path.join(self.dir, "state.json")
        yesterday = (datetime.date.today() - datetime.timedelta(days=1)).isoformat()
        with open(state, "w", encoding="utf-8") as f:
            f.write('{"date": "%s", "alerted": true, "snapshots": {}, "stable_count": 1,'
                    ' "last_total": {"date": "%s", "bytes": 100000000}}' % (yesterday, yesterday))
        metrics = os.path.join(self.dir, "metrics", "backup_monitor.prom")
        os.makedirs(os.path.dirname(metrics))
        cert, key = make_certificate(self.dir)
        peer = WebhookServer(self, self.dir, cert, key)
        smtp = SmtpServer(self, self.dir, cert, key, SENDER, PASSWORD)
        # By name, so that the run looks names up as it does in service (/etc/hosts here).
        base = peer.base.replace("127.0.0.1", "localhost")
        syslog = self.start_syslog()
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(notify.close)
        notify.bind(os.path.join(self.dir, "notify.sock"))
        notify.settimeout(WAIT_SECONDS)
        cfg = self.write_config({
            "app": {"instance": "db1", "task": "backup", "schedule": "@every 1s"},
            "backup": {"folders": [os.path.join(self.dir, "b", "{YYYY}", "{mm}", "{dd}")],
                       "glob_pattern": "full*", "min_file_count": 4, "verify_content": True,
                       "state_file": state, "stable_runs": 1, "max_shrink_percent": 50},
            "notify": {"discordWebhookUrls": [f"{base}/api/webhooks/42/{TOKEN}"],
                       "email": {"host": "localhost", "port": smtp.port, "sender_email": SENDER,
                                 "smtp_password": PASSWORD, "receiver": "dba@example.com"}},
            "heartbeat": {"url": base + PING},
            "metrics": {"textfile": metrics},
        })
        trace_path = os.path.join(self.dir, "trace.txt")
        # With the units' file mode mask, which strace and the daemon inherit.
        [umask] = {unit_values(os.path.join(PACKAGING, u), "UMask")[-1] for u in UNITS}
        umask = os.umask(int(umask, 8))
        try:
            daemon = self.start_daemon(
                "-f", "-C", "-U", "name,calls,errors", "-qq", "-s", "256", "-o", trace_path,
                "--", self.traced_daemon(), cfg,
                env={"SSL_CERT_FILE": cert, "NOTIFY_SOCKET": notify.getsockname()},
                binary=STRACE)
        finally:
            os.umask(umask)

        # The run has gone down every path once each of these is seen.
        syslog.wait_for_message(
            "[db1] Content check: 4 complete, 0 incomplete or corrupt, 0 not content-checked")
        syslog.wait_for(lambda f: f.message.startswith("[db1] Check Failed: Backup total "))
        wait_until(lambda: len(smtp.messages()) == 1, "the alert e-mail")
        wanted = {("POST", f"/api/webhooks/42/{TOKEN}"), ("GET", PING + "/start"),
                  ("GET", PING + "/fail")}
        wait_until(lambda: wanted <= {(r["method"], r["target"]) for r in peer.requests()},
                   "the Discord alert and both heartbeat pings")
        wait_until(lambda: os.path.exists(metrics), "the metrics file")
        statuses = []
        while not any(s.startswith("STATUS=Last check ") for s in statuses):
            statuses.append(notify.recv(4096).decode())
        self.assertEqual(statuses[0], "READY=1")
        # A reload, as `systemctl reload` asks for one.
        os.kill(self.traced_pid(daemon), signal.SIGHUP)
        syslog.wait_for_message("Config reloaded")
        self.stop_traced(daemon)

        with open(trace_path, encoding="utf-8", errors="replace") as f:
            trace = f.read()
        counts = summary_counts(trace)
        groups = syscall_groups()
        service_set = expand("@system-service", groups)
        print(f"\n{len(counts)} system calls in a traced run ({time.monotonic() - started:.1f} s):")
        for name in sorted(counts):
            print(f"  {name:24} {counts[name]:7}")
        print("beyond @system-service:", " ".join(sorted(set(counts) - service_set)) or "none")
        for unit in UNITS:
            with self.subTest(unit=unit):
                path = os.path.join(PACKAGING, unit)
                refused = sorted(set(counts) - allowed_calls(path, groups))
                self.assertEqual(refused, [], f"{unit}: SystemCallFilter= refuses calls the "
                                              f"daemon makes: {' '.join(refused)}")
                families = set(unit_values(path, "RestrictAddressFamilies")[-1].split())
                used = set(re.findall(r"\bsocket\((AF_\w+)", trace))
                self.assertLessEqual(used, families, f"{unit}: RestrictAddressFamilies=")
        paths = set(re.findall(r'"(/(?:proc|dev)(?:/[^"]*)?)"', trace))
        self.assertEqual(sorted(p for p in paths if p.startswith("/proc")
                                and not OWN_PROC.match(p)), [], "read under /proc")
        self.assertEqual(sorted(p for p in paths if p.startswith("/dev")
                                and not PRIVATE_DEV.match(p)), [], "devices opened")
        # node_exporter reads the metrics file as another user, whatever the units' mask.
        self.assertEqual(os.stat(metrics).st_mode & 0o777, 0o644)

    def assert_refused_call_changes_nothing(self, call):
        """With `call` refused (EPERM, as the units' filter refuses), a run gives the same
        verdict and the same lines, and the daemon goes on."""
        folder = self.today_folder()
        self.compress(folder, "full.sql.gz")
        syslog = self.start_syslog()
        cfg = self.write_config({
            "app": {"instance": "db1", "schedule": "@every 1s"},
            "backup": {"folders": [folder], "glob_pattern": "*", "min_file_count": 1,
                       "verify_content": True},
        })
        trace_path = os.path.join(self.dir, "trace.txt")
        daemon = self.start_daemon(
            "-f", "-qq", "-o", trace_path, "-e", f"trace={call}",
            "-e", f"inject={call}:error=EPERM", "--", os.environ["BM_DAEMON"], cfg,
            binary=STRACE)
        syslog.wait_count(4)
        self.assertEqual(syslog.messages()[:4], [
            "[db1] Content check: 1 complete, 0 incomplete or corrupt, 0 not content-checked",
            "[db1] Check OK"] * 2)
        self.assertTrue(daemon.running())
        self.stop_traced(daemon)
        self.assertEqual(daemon.stderr, b"")
        with open(trace_path, encoding="utf-8") as f:
            refused = [line for line in f if f"{call}(" in line]
        self.assertTrue(refused, f"the reader never called {call}")
        for line in refused:
            self.assertIn("= -1 EPERM (Operation not permitted) (INJECTED)", line)

    def test_a_refused_idle_io_priority_changes_no_verdict_and_no_line(self):
        self.assert_refused_call_changes_nothing("ioprio_set")

    def test_a_refused_idle_cpu_policy_changes_no_verdict_and_no_line(self):
        self.assert_refused_call_changes_nothing("sched_setscheduler")

if __name__ == "__main__":
    unittest.main()
