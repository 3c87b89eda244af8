#!/usr/bin/python3
"""Fault injection over whole runs of the daemon: each system call that touches the world fails in
turn, or the process is killed right there, and what survives is checked.

A point is (run kind, call, occurrence N, injection). The daemon (the release build) is started
as a service is, waits for READY=1 on $NOTIFY_SOCKET, and then strace attaches to it
(`strace -f -p PID --inject=CALL:...:when=N`): the counters strace keeps start at the attach, so
start-up is left out and the run's own calls are numbered from 1. strace counts per thread, so
occurrence N is the Nth such call in each thread of the run: the run's own thread and the thread
that sends the heartbeat's start ping are each hit at their Nth. The first scheduled run then
comes (STATUS= on $NOTIFY_SOCKET says it ended), strace detaches, and the daemon is restarted
clean for the runs that follow. A clean traced run of each kind counts the occurrences first.

What is injected (see README.md for why these models):
  error  the call fails with an errno that fits it, rotating through the call's list by N;
  short  reads (read, pread64, recvfrom) and directory reads (getdents64) return 0: the end of
         the file, connection or listing came early;
  kill   SIGKILL on entry to the call.

Every point is checked for: no crash but the injected kill, no hang past the run's bound; the
state file decodes after the next run, which goes on; no verdict claims more than was checked
(no "Check OK", no heartbeat success and no metrics pass on a day whose files are faulty; an
unreadable file is never counted complete; the shrink baseline survives); every alert goes out at
least once or is logged as failed (a second copy after a kill is reported as "twice"); no secret
in any line, output or file; descriptors and threads back to their idle count after the run.

It prints a table (kind, call, occurrence, what the call touched, injection, outcome), a summary
per call, and one line: points tried, passed, failed. Exit status 1 when any point failed.

Usage (as root: the e2e harness's private mount namespace):
  tests/faults/campaign.py --daemon build/release/backup-monitor [--kinds checked,waiting,done]
      [--calls openat,read,...] [--inject error,short,kill] [--every K] [--jobs 2]
"""

import argparse
import concurrent.futures
import datetime
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402  (enters the private mount namespace)
from peers import SmtpServer, WebhookServer, make_certificate  # noqa: E402

CALLS = ("openat", "read", "pread64", "getdents64", "statx", "newfstatat", "write", "pwrite64",
         "ftruncate", "fsync", "rename", "flock", "connect", "sendto", "sendmsg", "recvfrom",
         "getrandom")
ERRORS = {
    "openat": ("EACCES", "EIO", "ENOSPC", "EINTR"),
    "read": ("EIO", "EINTR", "EAGAIN"),
    "pread64": ("EIO", "EINTR"),
    "getdents64": ("EIO", "EACCES"),
    "statx": ("EACCES", "EIO"),
    "newfstatat": ("EACCES", "EIO"),
    "write": ("ENOSPC", "EIO", "EINTR", "EAGAIN"),
    "pwrite64": ("ENOSPC", "EIO"),
    "ftruncate": ("EIO", "EINTR"),
    "fsync": ("EIO", "ENOSPC"),
    "rename": ("EACCES", "ENOSPC", "EIO"),
    "flock": ("EINTR", "EAGAIN"),
    "connect": ("EACCES", "EINTR", "EAGAIN"),
    "sendto": ("EAGAIN", "EINTR", "EIO"),
    "sendmsg": ("EAGAIN", "EINTR", "EIO"),
    "recvfrom": ("EAGAIN", "EINTR", "EIO"),
    "getrandom": ("EAGAIN", "EINTR"),
}
SHORTENED = {"read", "pread64", "recvfrom", "getdents64"}
KINDS = ("checked", "waiting", "done")

TOKEN = "tok-faults-SECRET"       # every webhook token starts so; each point adds its number
PASSWORD = "pw-faults-SECRET-7f3a"
PING = "hb-faults-SECRET"
SENDER = "monitor@example.com"
RUN_BOUND = 45.0  # seconds: a run's network steps are bounded to 10 s each, and there are three
DUMP = ("-- MySQL dump 10.13  Distrib 8.0.40, for Linux (x86_64)\n--\n-- Host: localhost\n"
        + "".join(f"INSERT INTO `t` VALUES ({i},'row {i} of the shop');\n" for i in range(20000))
        + "-- Dump completed on 2026-12-16 23:00:01\n").encode()
YESTERDAY_TOTAL = 1_000_000_000
# The reasons that name a file too small, or one whose size was never read.
UNSIZED_OR_SMALL = re.compile(r"(Files too small|Files whose size could not be read):[^\n]*tiny\.sql")
# The lines of a run that the daily gate ended on purpose, before any check.
GATE_WAITS = ("[db1] No files modified today", "[db1] Backup in progress",
              "[db1] Backup stable ")


class Cleanups:
    """Stands in for a unittest.TestCase where the e2e peers want one."""

    def __init__(self):
        self.calls = []

    def addCleanup(self, fn, *args):
        self.calls.append((fn, args))

    def run(self):
        for fn, args in reversed(self.calls):
            try:
                fn(*args)
            except Exception:  # a peer already gone
                pass


# ---------------------------------------------------------------------------------------------
# The world the runs share: one backup tree (read only), the peers and the syslog listener.


class World:
    def __init__(self, daemon, check):
        self.daemon, self.check = daemon, check
        self.cleanups = Cleanups()
        os.makedirs("/run/bm-e2e", exist_ok=True)
        self.dir = tempfile.mkdtemp(dir="/run/bm-e2e", prefix="faults-")
        self.cert, key = make_certificate(self.dir)
        self.webhook = WebhookServer(self.cleanups, self.dir, self.cert, key)
        self.smtp = SmtpServer(self.cleanups, self.dir, self.cert, key, SENDER, PASSWORD)
        self.syslog = harness.SyslogListener()
        self.cleanups.addCleanup(self.syslog.stop)
        self.folder = os.path.join(self.dir, "b", datetime.date.today().strftime("%Y/%m/%d"))
        os.makedirs(self.folder)
        self.files = {name: os.path.join(self.folder, name)
                      for name in ("full.sql.gz", "cut.sql.gz", "tiny.sql")}
        for name in ("full.sql.gz", "cut.sql.gz"):
            with open(self.files[name], "wb") as out:
                subprocess.run(["gzip", "-c"], input=DUMP, stdout=out, check=True)
        with open(self.files["cut.sql.gz"], "r+b") as f:
            f.truncate(os.path.getsize(self.files["cut.sql.gz"]) // 2)
        with open(self.files["tiny.sql"], "wb") as f:
            f.write(b"-- nothing\n")
        self.templates = {}
        self.steady = {}  # kind -> descriptors and threads a clean run of it leaves
        self._counter = 0
        self._lock = threading.Lock()

    def close(self):
        self.cleanups.run()
        shutil.rmtree(self.dir, ignore_errors=True)

    def next_id(self):
        with self._lock:
            self._counter += 1
            return self._counter

    # -- per point

    def config(self, point_dir, ident, kind, schedule):
        backup = {"folders": [os.path.join(self.dir, "b", "{YYYY}", "{mm}", "{dd}")],
                  "glob_pattern": "*.sql*", "min_file_count": 3, "min_file_size_bytes": 1024,
                  "verify_content": True, "max_shrink_percent": 50,
                  "state_file": os.path.join(point_dir, "state.json"),
                  "stable_runs": 5 if kind == "waiting" else 1}
        password_file = os.path.join(point_dir, "smtp-password")
        with open(password_file, "w") as f:
            f.write(PASSWORD + "\n")
        os.chmod(password_file, 0o600)
        sections = {
            "app": {"instance": "db1", "task": "backup", "schedule": schedule},
            "backup": backup,
            "notify": {"discordWebhookUrls": [f"{self.webhook.base}/api/webhooks/42/{TOKEN}-{ident}"],
                       "email": {"host": "127.0.0.1", "port": self.smtp.port,
                                 "sender_email": SENDER, "smtp_password_file": password_file,
                                 "receiver": f"dba-{ident}@example.com"}},
            "heartbeat": {"url": f"{self.webhook.base}/ping/{PING}-{ident}"},
            "metrics": {"textfile": os.path.join(point_dir, "metrics", "backup_monitor.prom")},
        }
        os.makedirs(os.path.join(point_dir, "metrics"), exist_ok=True)
        path = os.path.join(point_dir, "config.yaml")
        with open(path, "w") as f:
            f.write(harness.to_yaml(sections))
        return path

    def most_left(self):
        """The most that clean runs of any kind left for good: a fault can turn one kind of run
        into another (a state file loaded fresh checks a day already checked)."""
        kept = list(self.steady.values())
        others = sorted(t for t in {t for k in kept for t in k[0]}
                        for _ in range(max(k[0].count(t) for k in kept)))
        return (others, max(k[1] for k in kept), max(k[2] for k in kept))

    def deliveries(self, ident):
        posts = [r for r in self.webhook.requests()
                 if r["method"] == "POST" and r["target"].endswith(f"{TOKEN}-{ident}")]
        pings = [r["target"].rsplit(f"{PING}-{ident}", 1)[1] for r in self.webhook.requests()
                 if r["method"] == "GET" and f"{PING}-{ident}" in r["target"]
                 and r["target"].split(f"{PING}-{ident}", 1)[1] in ("", "/start", "/fail")]
        mails = [m for m in self.smtp.messages() if f"dba-{ident}@example.com" in m["rcpt_tos"]]
        return posts, mails, pings

    def frames_of(self, pids):
        return [f for f in self.syslog.frames() if f.pid in pids]


# ---------------------------------------------------------------------------------------------
# One daemon under the service's conditions


class Service:
    """The daemon with $NOTIFY_SOCKET; knows when it is ready and when each run ended."""

    def __init__(self, world, point_dir, config, name):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(os.path.join(point_dir, f"notify-{name}.sock"))
        self.statuses = []
        self.proc = harness.Daemon([config], env={"SSL_CERT_FILE": world.cert,
                                                  "NOTIFY_SOCKET": self.sock.getsockname()},
                                   binary=world.daemon)
        self.pid = self.proc.pid
        self.webhook_port = int(world.webhook.base.rsplit(":", 1)[1])

    def wait_message(self, prefix, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.proc.poll() is not None:
                return None
            self.sock.settimeout(0.1)
            try:
                text = self.sock.recv(4096).decode()
            except socket.timeout:
                continue
            for line in text.splitlines():
                self.statuses.append(line)
                if line.startswith(prefix):
                    return line
        return None

    def counts(self):
        """(descriptors other than sockets, by what they name; sockets but the connections the
        webhook client keeps for reuse; threads)."""
        try:
            targets = []
            for fd in os.listdir(f"/proc/{self.pid}/fd"):
                try:
                    targets.append(os.readlink(f"/proc/{self.pid}/fd/{fd}"))
                except OSError:
                    pass
            tasks = len(os.listdir(f"/proc/{self.pid}/task"))
            pooled = self.pooled_connections()
        except OSError:
            return None
        others = sorted(re.sub(r"\[\d+\]", "", t) for t in targets if not t.startswith("socket:"))
        sockets = sum(t.startswith("socket:") and t[8:-1] not in pooled for t in targets)
        return (others, sockets, tasks)

    def pooled_connections(self):
        """Inodes of what the HTTP client keeps between runs, which is no leak: its idle TCP
        connections to the webhook peer (at most 100, each for 90 s), and the socket pair with
        which each of its pooled transfer handles wakes itself (one handle per transfer that ran
        at the same time: the start ping beside the run's own; up to two handles counted)."""
        inodes = set()
        mine = {}
        listing = subprocess.run(["ss", "-xpn"], capture_output=True, text=True).stdout
        for line in listing.splitlines():
            fields = line.split()
            if f"pid={self.pid}," in line and len(fields) > 7 and fields[0] == "u_str":
                mine[fields[5]] = fields[7]
        pairs = sorted(inode for inode, peer in mine.items() if peer in mine)
        inodes.update(pairs[:4])
        for table in ("tcp", "tcp6"):
            with open(f"/proc/{self.pid}/net/{table}") as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if int(fields[2].rsplit(":", 1)[1], 16) == self.webhook_port:
                        inodes.add(fields[9])
        return inodes

    def back_to(self, idle, steady, timeout=3.0):
        """Waits until the descriptors and threads are back where they were before the run, but
        for what a clean run of the kind leaves for good (`steady`: the HTTP client's own
        descriptors, made at its first use) and the pooled connections; gives what it saw last,
        or None when back."""
        deadline = time.monotonic() + timeout
        while True:
            now = self.counts()
            if now is None:
                return "gone"
            others, sockets, tasks = now
            if (tasks == idle[2] and sockets <= max(idle[1], steady[1])
                    and all(others.count(t) <= max(idle[0].count(t), steady[0].count(t))
                            for t in others)):
                return None
            if time.monotonic() >= deadline:
                return now
            time.sleep(0.05)

    def stop(self):
        self.proc.stop()
        self.sock.close()
        return self.proc.proc.returncode


def attach(pid, trace, inject):
    """strace on every thread of `pid`; returns once each thread is traced."""
    args = ["strace", "-f", "-qq", "-s", "64", "-o", trace, "-p", str(pid)]
    if inject:
        args += ["-e", f"inject={inject}"]
    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
            traced = all(_tracer(pid, t) != 0 for t in tasks)
        except OSError:
            traced = False
        if traced:
            return proc
        time.sleep(0.01)
    proc.kill()
    raise RuntimeError("strace did not attach")


def _tracer(pid, tid):
    with open(f"/proc/{pid}/task/{tid}/status") as f:
        for line in f:
            if line.startswith("TracerPid:"):
                return int(line.split()[1])
    return 0


def detach(strace):
    if strace.poll() is None:
        strace.send_signal(signal.SIGINT)
    try:
        strace.wait(timeout=10)
    except subprocess.TimeoutExpired:
        strace.kill()
        strace.wait()


# ---------------------------------------------------------------------------------------------
# Traces: per-thread occurrences, and what each call touched

_START = re.compile(r"^(\d+) +(?:<\.\.\. (\w+) resumed>|(\w+)\()(.*)$")


def parse_trace(path):
    """[(tid, call, n, site, line)] in order: n counts the call in its thread; site says what the
    call touched (a path, a peer, syslog)."""
    fds = {}
    pending = {}
    counters = {}
    calls = []
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    for line in lines:
        m = _START.match(line)
        if not m:
            continue
        tid, resumed, name, rest = int(m.group(1)), m.group(2), m.group(3), m.group(4)
        if resumed:
            start = pending.pop((tid, resumed), None)
            if start is None:
                continue
            name, rest = resumed, start[1] + rest
            index = start[0]
        else:
            key = (tid, name)
            counters[key] = counters.get(key, 0) + 1
            index = len(calls)
            calls.append([tid, name, counters[key], "", line])
            if rest.endswith("<unfinished ...>"):
                pending[(tid, name)] = (index, rest[:-len("<unfinished ...>")])
                continue
        entry = calls[index]
        entry[4] = f"{tid} {name}({rest}"
        entry[3] = _site(name, rest, fds)
    return [tuple(c) for c in calls]


def _site(name, rest, fds):
    result = re.search(r"\) += (-?\d+)", rest)
    ret = int(result.group(1)) if result else None
    first = re.match(r"\s*(\d+)\s*(?:[,)]|<unfinished)", rest)
    fd = int(first.group(1)) if first else None
    path = re.search(r'"([^"]*)"', rest)
    if name == "openat" and path:
        if ret is not None and ret >= 0:
            fds[ret] = _short(path.group(1))
        return _short(path.group(1))
    if name == "socket":
        if ret is not None and ret >= 0:
            fds[ret] = "socket"
        return "socket"
    if name == "connect" and fd is not None:
        where = re.search(r'sun_path="([^"]*)"', rest)
        port = re.search(r"sin_port=htons\((\d+)\)", rest)
        fds[fd] = (_short(where.group(1)) if where else
                   f"port {port.group(1)}" if port else "socket")
        return fds[fd]
    if name in ("statx", "newfstatat") and path and path.group(1):
        return _short(path.group(1))
    if name == "rename" and path:
        return _short(path.group(1))
    if name == "getrandom":
        return "random"
    if fd is not None:
        return fds.get(fd, f"fd {fd}")
    return ""


def _short(path):
    for marker in ("/b/", "/run/bm-e2e/"):
        if marker in path:
            return "…/" + os.path.basename(path)
    return path


# ---------------------------------------------------------------------------------------------
# The run kinds


def point_dir(world, ident):
    path = os.path.join(world.dir, f"p{ident}")
    os.makedirs(path)
    return path


def yesterday():
    return (datetime.date.today() - datetime.timedelta(days=1)).isoformat()


def prepare_templates(world):
    """The state files each kind starts from, made by the real tool and daemon: "checked" has
    today's snapshot (stable, so the first run checks), "waiting" the same (stable_runs 5 then
    keeps it waiting), "done" the state a checked day leaves."""
    d = point_dir(world, "template")
    with open(os.path.join(d, "state.json"), "w") as f:
        json.dump({"date": yesterday(), "alerted": True, "snapshots": {}, "stable_count": 1,
                   "last_total": {"date": yesterday(), "bytes": YESTERDAY_TOTAL}}, f)
    cfg = world.config(d, "template", "checked", "@every 1h")
    subprocess.run([world.check, cfg, "--run"], capture_output=True, timeout=60,
                   env=dict(os.environ, SSL_CERT_FILE=world.cert))
    with open(os.path.join(d, "state.json")) as f:
        state = json.load(f)
    if state.get("date") != datetime.date.today().isoformat() or len(state["snapshots"]) != 3:
        raise RuntimeError(f"the tool made no snapshot of today's files: {state}")
    world.templates["checked"] = world.templates["waiting"] = json.dumps(state)


def write_state(world, directory, kind):
    with open(os.path.join(directory, "state.json"), "w") as f:
        f.write(world.templates[kind])


# ---------------------------------------------------------------------------------------------
# One point


class Point:
    def __init__(self, kind, call, n, injection, errno=""):
        self.kind, self.call, self.n, self.injection, self.errno = kind, call, n, injection, errno
        self.site = ""
        self.problems = []
        self.notes = []
        self.reached = False

    def inject_expr(self):
        what = {"error": f"error={self.errno}", "short": "retval=0",
                "kill": "signal=SIGKILL"}[self.injection]
        return f"{self.call}:{what}:when={self.n}"

    def label(self):
        return self.errno if self.injection == "error" else \
            "EOF (0)" if self.injection == "short" else "SIGKILL"

    def outcome(self):
        if self.problems:
            return "FAIL: " + "; ".join(self.problems)
        text = "ok" if self.reached else "ok (not reached)"
        return text + (" (" + "; ".join(self.notes) + ")" if self.notes else "")


def run_traced(world, kind, inject, ident, directory):
    """One run of `kind` under strace attached after READY; gives (service, trace path, facts)."""
    write_state(world, directory, kind)
    cfg = world.config(directory, ident, kind, "@every 1s")
    service = Service(world, directory, cfg, "traced")
    facts = {"ready": service.wait_message("READY=1", 20) is not None}
    if not facts["ready"]:
        return service, None, facts
    facts["idle"] = service.counts()
    trace = os.path.join(directory, "trace.txt")
    strace = attach(service.pid, trace, inject)
    facts["status"] = service.wait_message("STATUS=", RUN_BOUND)
    detach(strace)
    facts["alive"] = service.proc.proc.poll() is None
    if facts["alive"]:
        if kind not in world.steady:  # the clean run: what it leaves is the steady state
            time.sleep(0.5)
            world.steady[kind] = service.counts()
        else:
            facts["after"] = service.back_to(facts["idle"], world.most_left())
    return service, trace, facts


def count_occurrences(world, kind):
    """A clean traced run: {call: [(n, site), ...]} over the run's threads (the most any thread
    made), and the state file it left."""
    ident = world.next_id()
    directory = point_dir(world, ident)
    service, trace, facts = run_traced(world, kind, None, ident, directory)
    service.stop()
    if not facts.get("status"):
        raise RuntimeError(f"the clean run of {kind} did not end: {facts}")
    occurrences = {}
    for tid, name, n, site, _ in parse_trace(trace):
        if name in CALLS:
            sites = occurrences.setdefault(name, {})
            sites.setdefault(n, set()).add(site or "?")
    if kind == "checked":
        with open(os.path.join(directory, "state.json")) as f:
            world.templates["done"] = f.read()
    return {name: [(n, " | ".join(sorted(s))) for n, s in sorted(by_n.items())]
            for name, by_n in occurrences.items()}


def run_point(world, point):
    ident = world.next_id()
    directory = point_dir(world, ident)
    service, trace, facts = run_traced(world, point.kind, point.inject_expr(), ident, directory)
    pids = {service.pid}
    p = point.problems
    try:
        if not facts["ready"]:
            p.append("daemon never ready")
            return point
        injected = _injected_line(trace, point)
        point.reached = injected is not None
        if injected:
            point.site = injected
        killed = point.injection == "kill" and point.reached
        code = service.proc.proc.poll()
        if killed:
            if code is None:
                p.append("injected SIGKILL did not end it")
            elif code != -signal.SIGKILL:
                p.append(f"ended with status {code}")
        else:
            if code is not None:
                p.append(f"daemon ended ({_status_text(code)})")
            elif not facts["status"]:
                p.append(f"run not over within {RUN_BOUND:.0f}s")
            elif facts.get("after") is not None:
                p.append(f"descriptors or threads left after the run: {facts['after']}, idle "
                         f"{facts['idle']}, after clean runs {world.most_left()}")
        calls = sum(1 for c in parse_trace(trace) if c[1] == point.call)
        if calls > 2000:
            p.append(f"{calls} {point.call} calls in one run: loops")
        service.stop()
        stderr = service.proc.stderr or b""
        if b"Sanitizer" in stderr or b"runtime error" in stderr or b"terminate called" in stderr:
            p.append("crash report on standard error")

        # The daemon restarted clean: its next runs go on.
        after = Service(world, directory, world.config(directory, ident, point.kind, "@every 1s"),
                        "restart")
        pids.add(after.pid)
        ready = after.wait_message("READY=1", 20)
        idle = after.counts() if ready else None
        runs = 2 if point.kind == "checked" else 1
        ended = [after.wait_message("STATUS=", RUN_BOUND) for _ in range(runs)]
        if not ready or not all(ended):
            p.append(f"restarted daemon: {'no run ended' if ready else 'not ready'}: "
                     f"{[f.message for f in world.frames_of({after.pid})][-3:]}")
        elif (left := after.back_to(idle, world.most_left())) is not None:
            p.append(f"restarted daemon keeps descriptors or threads: {left}")
        code = after.stop()
        if code not in (-signal.SIGTERM, 0):
            p.append(f"restarted daemon ended ({_status_text(code)})")
        _check_state(directory, p)
        _check_verdicts(world, point, ident, directory, pids, service.pid, p)
        _check_secrets(world, directory, pids, [service, after], p)
        return point
    finally:
        try:
            service.stop()
        except Exception:
            pass


def _status_text(code):
    return f"signal {signal.Signals(-code).name}" if code < 0 else f"status {code}"


def _injected_line(trace, point):
    """What the injected call touched, or None when the run never got to occurrence N."""
    for tid, name, n, site, line in parse_trace(trace):
        if name == point.call and n == point.n and (
                "(INJECTED)" in line or point.injection == "kill"):
            if point.injection == "kill" and not _killed_in(trace):
                continue
            return site or "-"
    return None


def _killed_in(trace):
    with open(trace, encoding="utf-8", errors="replace") as f:
        return "+++ killed by SIGKILL" in f.read()


def _check_state(directory, p):
    try:
        with open(os.path.join(directory, "state.json")) as f:
            state = json.load(f)
        if state.get("date") != datetime.date.today().isoformat():
            p.append(f"state file after the next run is not today's: {state.get('date')}")
    except (OSError, ValueError) as e:
        p.append(f"state file after the next run does not decode: {e}")


def _check_verdicts(world, point, ident, directory, pids, injected_pid, p):
    messages = [f.message for f in world.frames_of(pids)]
    posts, mails, pings = world.deliveries(ident)
    checks = [m for m in messages if m.startswith("[db1] Check ")]
    unreadable = any("Failed to load state" in m for m in messages)
    if point.kind == "waiting":
        if checks:
            p.append(f"a waiting day was checked: {checks[0][:60]}")
        if posts or mails:
            p.append("a waiting day alerted")
        if "/fail" in pings and not unreadable:
            p.append("fail ping on a waiting day")
        return
    if any(m == "[db1] Check OK" for m in messages):
        p.append("Check OK on a faulty day")
    waits = [m for m in messages if m.startswith(GATE_WAITS)]
    if "" in pings and not waits:
        p.append("heartbeat success on a faulty day")
    elif "" in pings:
        point.notes.append(f"gate waited ({waits[0][6:30]}…)")
    # The daemon takes a state file it may not read, or one that reads short, for no file at all,
    # as it takes a malformed one: the day starts over, without the last total.
    first_run = [f.message for f in world.frames_of({injected_pid})]
    fresh = (point.site.endswith("state.json") and point.injection != "kill"
             and any(m.startswith("[db1] Backup in progress") for m in first_run))
    if fresh:
        point.notes.append("state loaded fresh")
    for m in checks:
        if "Backup total" not in m and not fresh:
            p.append("a verdict without the shrink reason: baseline lost")
        if not UNSIZED_OR_SMALL.search(m) and "Only " not in m:
            p.append("the small file passed")
        if "cut.sql.gz" not in m and "Only " not in m:
            p.append("the cut file passed")
    metrics = os.path.join(directory, "metrics", "backup_monitor.prom")
    if os.path.exists(metrics):
        with open(metrics) as f:
            text = f.read()
        if re.search(r"^backup_monitor_check_passed\{[^}]*\} 1$", text, re.M):
            p.append("metrics say passed")
    try:
        with open(os.path.join(directory, "state.json")) as f:
            verdict = json.load(f).get("verdict") or {}
        if verdict.get("passed"):
            p.append("state keeps a passed verdict")
        if (verdict.get("content") or {}).get("complete", 0) > 1:
            p.append("an unreadable file counted complete")
    except (OSError, ValueError):
        pass
    if point.kind == "done":
        if posts or mails:
            point.notes.append("a checked day alerted again")
        return
    for channel, sent, failed in (("discord", posts, "Discord alert failed"),
                                  ("email", mails, "Email alert failed")):
        logged = any(m.startswith(failed) for m in messages)
        if not sent and not logged:
            p.append(f"{channel} alert neither delivered nor logged as failed")
        if len(sent) > 1:
            point.notes.append(f"{channel} alert twice")


def _check_secrets(world, directory, pids, services, p):
    blobs = [f.raw for f in world.frames_of(pids)]
    blobs += [s.proc.stdout or b"" for s in services] + [s.proc.stderr or b"" for s in services]
    for root, _, names in os.walk(directory):
        for name in names:
            if name in ("config.yaml", "smtp-password", "trace.txt") or name.endswith(".sock"):
                continue
            with open(os.path.join(root, name), "rb") as f:
                blobs.append(f.read())
    for blob in blobs:
        for secret in (TOKEN, PASSWORD, PING):
            if secret.encode() in blob:
                p.append(f"secret {secret[:8]}… leaked")
                return


# ---------------------------------------------------------------------------------------------
# The campaign


def plan(occurrences, kind, calls, injections, every, only=None):
    points = []
    for call in calls:
        for n, site in occurrences.get(call, [])[::every]:
            if only and n not in only:
                continue
            for injection in injections:
                if injection == "short" and call not in SHORTENED:
                    continue
                errors = ERRORS[call]
                point = Point(kind, call, n, injection, errors[(n - 1) % len(errors)])
                point.site = site
                points.append(point)
    return points


def main():
    repo = os.path.abspath(os.path.join(HERE, "..", ".."))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--daemon", default=os.path.join(repo, "build/release/backup-monitor"))
    ap.add_argument("--check", help="backup-monitor-check (default: beside the daemon)")
    ap.add_argument("--kinds", default=",".join(KINDS))
    ap.add_argument("--calls", default=",".join(CALLS))
    ap.add_argument("--inject", default="error,short,kill")
    ap.add_argument("--every", type=int, default=1, help="try every Kth occurrence")
    ap.add_argument("--occurrences", help="try only these occurrences (1,5,...)")
    ap.add_argument("--jobs", type=int, default=2)
    args = ap.parse_args()
    check = args.check or os.path.join(os.path.dirname(args.daemon), "backup-monitor-check")
    started = time.monotonic()
    world = World(os.path.abspath(args.daemon), os.path.abspath(check))
    try:
        prepare_templates(world)
        points = []
        for kind in ("checked",) + tuple(k for k in args.kinds.split(",") if k != "checked"):
            occurrences = count_occurrences(world, kind)
            if kind not in args.kinds.split(","):
                continue
            found = " ".join(f"{c}:{len(occurrences.get(c, []))}" for c in CALLS
                             if c in occurrences)
            print(f"{kind}: occurrences in a clean run: {found}", flush=True)
            only = {int(n) for n in args.occurrences.split(",")} if args.occurrences else None
            points += plan(occurrences, kind, args.calls.split(","), args.inject.split(","),
                           args.every, only)
        print(f"{len(points)} points", flush=True)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            done = list(pool.map(lambda pt: _safe(world, pt), points))
    finally:
        world.close()
    report(done, time.monotonic() - started)
    return 1 if any(pt.problems for pt in done) else 0


def _safe(world, point):
    try:
        run_point(world, point)
    except Exception as e:  # the driver's own trouble is a failed point, not a lost campaign
        point.problems.append(f"driver: {e!r}")
    with _PRINTING:
        print(f"  {_row(point)}", flush=True)
    return point


_PRINTING = threading.Lock()


def _row(pt):
    return (f"{pt.kind:8} {pt.call:11} {pt.n:4}  {pt.site[:28]:28} {pt.label():9} "
            f"{pt.outcome()}")


def report(points, seconds):
    print(f"\n{'kind':8} {'call':11} {'n':>4}  {'site':28} {'injected':9} outcome")
    for pt in points:
        print(_row(pt))
    print(f"\n{'call':11} {'points':>6} {'passed':>6} {'failed':>6} {'reached':>7}")
    for call in CALLS:
        mine = [pt for pt in points if pt.call == call]
        if mine:
            failed = sum(1 for pt in mine if pt.problems)
            print(f"{call:11} {len(mine):6} {len(mine) - failed:6} {failed:6} "
                  f"{sum(pt.reached for pt in mine):7}")
    failed = sum(1 for pt in points if pt.problems)
    twice = sum(1 for pt in points if any("twice" in n for n in pt.notes))
    print(f"\nalerts sent twice after a kill or fault: {twice} points")
    print(f"points tried {len(points)}, passed {len(points) - failed}, failed {failed} "
          f"({seconds:.0f} s)")


if __name__ == "__main__":
    sys.exit(main())
