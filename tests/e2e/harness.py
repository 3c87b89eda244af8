"""End-to-end harness: the real daemon binary, a real syslog listener, a private mount namespace.

Importing this module puts the test process into a mount namespace of its own (it re-executes
the same command under `unshare -m --propagation private`), mounts a fresh tmpfs on /run (so
/var/run/syslog and /var/run/log are ours) and makes /dev/log refuse connections, so the
machine's real syslog never sees a test line. Everything mounted vanishes with the process.

A test:

    import unittest
    from harness import DaemonTestCase

    class StartupTest(DaemonTestCase):
        def test_check_runs(self):
            syslog = self.start_syslog()               # datagram listener on /run/syslog
            cfg = self.write_config({"app": {"instance": "db1", "schedule": "@every 1s"}})
            daemon = self.start_daemon(cfg)            # BM_DAEMON with these arguments
            frame = syslog.wait_for(lambda f: f.message == "[db1] Check OK")
            self.assertEqual(frame.tag, "backup-monitor")
            # daemons and listeners are stopped, files removed, when the test ends

Frames are parsed into `Frame` (priority, timestamp, tag, pid, header, message, raw). Every wait
is bounded (`timeout` seconds, default WAIT_SECONDS) and fails the test with what was seen.

The fresh /run hides the machine's own: a peer that needs something there (a resolv.conf that
links into /run, say) must not rely on it; use 127.0.0.1 for loopback peers. Other peers (HTTP,
SMTP) are ordinary child processes of the test; start them with `setpriv --pdeathsig KILL` too
and stop them with self.addCleanup.

Daemons are started through `setpriv --pdeathsig KILL`, so they die with the test process even if
it crashes: start them from the test's main thread. Run a test by hand from tests/e2e with
BM_DAEMON set: `BM_DAEMON=../../build/debug/backup-monitor /usr/bin/python3 -m unittest -v
test_startup`.
"""

import dataclasses
import datetime
import json
import os
import pty
import re
import select
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

WAIT_SECONDS = 20.0  # generous: the sanitizer build on a busy machine is slow to start
SYSLOG_PATHS = ("/dev/log", "/var/run/syslog", "/var/run/log")
RUN_SYSLOG = "/run/syslog"  # /var/run/syslog on Debian, where /var/run is a link to /run

_NAMESPACE_MARK = "BM_E2E_NAMESPACE"


# ---------------------------------------------------------------------------------------------
# The private mount namespace


def _enter_private_namespace():
    if os.environ.get(_NAMESPACE_MARK) != "1":
        if os.geteuid() != 0:
            raise unittest.SkipTest("end-to-end tests need root for a private mount namespace")
        os.environ[_NAMESPACE_MARK] = "1"
        sys.stdout.flush()
        sys.stderr.flush()
        argv = ["unshare", "-m", "--propagation", "private", sys.executable] + sys.orig_argv[1:]
        os.execvp("unshare", argv)
    _mount("tmpfs", "tmpfs", "/run", "-o", "mode=0755,size=64m")
    if os.path.realpath("/var/run") != "/run":
        _mount("tmpfs", "tmpfs", "/var/run", "-o", "mode=0755,size=16m")
    _block_dev_log()
    for path in SYSLOG_PATHS:
        for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
            if _can_connect(path, kind):
                raise RuntimeError(f"{path} still accepts connections inside the test namespace")


def _mount(*args):
    subprocess.run(["mount", "-t", *args], check=True)


def _block_dev_log():
    """Covers a real /dev/log socket with an empty file: connecting to it is then refused.

    A /dev/log that is a link into /run (systemd's) already dangles on the fresh tmpfs."""
    if os.path.islink("/dev/log") or not os.path.exists("/dev/log"):
        return
    blocker = "/run/.dev-log-blocker"
    open(blocker, "w").close()
    subprocess.run(["mount", "--bind", blocker, "/dev/log"], check=True)


def _can_connect(path, kind):
    with socket.socket(socket.AF_UNIX, kind) as s:
        try:
            s.connect(path)
            return True
        except OSError:
            return False


_enter_private_namespace()


# ---------------------------------------------------------------------------------------------
# Frames

_FRAME = re.compile(
    rb"<(\d+)>([A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d) ([^\[\]]*)\[(\d+)\]: (.*)\Z", re.DOTALL)
_HEADER = re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \Z")
_FRAME_START = re.compile(rb"\n(?=<\d{1,3}>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d )")


@dataclasses.dataclass(frozen=True)
class Frame:
    raw: bytes        # the frame exactly as received
    priority: int     # 30
    timestamp: str    # "Mar  5 09:07:03"
    tag: str          # "backup-monitor"
    pid: int
    line: str         # the process logger's line: header, message, final line break
    header: str       # "2025/03/05 09:07:03 " (empty when the line has none)
    message: str      # the line after the header, without its final line break
    connection: int   # which connection of the listener brought it (0, 1, ... in order)


def parse_frame(raw, connection=0):
    """Parses one syslog frame; raises ValueError when it is not of the daemon's form."""
    m = _FRAME.match(raw)
    if not m:
        raise ValueError(f"not a syslog frame: {raw!r}")
    line = m.group(5).decode("utf-8", errors="surrogateescape")
    header = line[:20] if _HEADER.match(line[:20]) else ""
    message = line[len(header):]
    if message.endswith("\n"):
        message = message[:-1]
    return Frame(raw=raw, priority=int(m.group(1)), timestamp=m.group(2).decode(),
                 tag=m.group(3).decode(), pid=int(m.group(4)), line=line, header=header,
                 message=message, connection=connection)


# ---------------------------------------------------------------------------------------------
# The syslog listener


class SyslogListener:
    """A syslog daemon stand-in on a Unix socket that records every frame it receives.

    kind "dgram": each datagram is one frame. kind "stream": frames follow one another on each
    accepted connection and are split before each new frame start; a frame counts as complete
    when the next one starts, its connection closes, or the bytes so far end with a line break.
    """

    def __init__(self, path=RUN_SYSLOG, kind="dgram"):
        assert kind in ("dgram", "stream")
        self.path, self.kind = path, kind
        self._cond = threading.Condition()
        self._frames = []
        self._bad = []            # received bytes that are no frame of the daemon's form
        self._connections = 0
        self._sock = None
        self._thread = None
        self._stop_r = self._stop_w = None
        self.start()

    # -- lifecycle

    def start(self):
        if os.path.lexists(self.path):
            os.unlink(self.path)
        kind = socket.SOCK_DGRAM if self.kind == "dgram" else socket.SOCK_STREAM
        self._sock = socket.socket(socket.AF_UNIX, kind)
        self._sock.bind(self.path)
        if self.kind == "stream":
            self._sock.listen(16)
        else:
            with self._cond:
                self._connections += 1  # a datagram socket is one "connection" per bind
        self._stop_r, self._stop_w = os.pipe()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def stop(self):
        """Closes the socket and every connection and removes the path: the daemon's next send
        fails."""
        if self._thread is None:
            return
        os.write(self._stop_w, b"x")
        self._thread.join()
        self._thread = None
        os.close(self._stop_r)
        os.close(self._stop_w)
        if os.path.lexists(self.path):
            os.unlink(self.path)

    def restart(self):
        """Stops and binds anew at once, as a restarted syslog daemon does."""
        self.stop()
        self.start()

    # -- what was received

    def frames(self):
        with self._cond:
            return list(self._frames)

    def messages(self):
        return [f.message for f in self.frames()]

    def bad_frames(self):
        with self._cond:
            return list(self._bad)

    def wait_for(self, predicate, timeout=WAIT_SECONDS, start=0):
        """Returns the first frame from index `start` on for which predicate(frame) holds."""
        def find():
            for f in self._frames[start:]:
                if predicate(f):
                    return f
            return None
        with self._cond:
            found = self._cond.wait_for(find, timeout)
            if not found:
                raise AssertionError(
                    f"no matching frame within {timeout}s; received: "
                    + "".join(f"\n  {f.raw!r}" for f in self._frames))
            return found

    def wait_for_message(self, message, timeout=WAIT_SECONDS, start=0):
        return self.wait_for(lambda f: f.message == message, timeout, start)

    def wait_count(self, count, timeout=WAIT_SECONDS):
        """Waits until at least `count` frames arrived; returns the first `count`."""
        with self._cond:
            if not self._cond.wait_for(lambda: len(self._frames) >= count, timeout):
                raise AssertionError(
                    f"{len(self._frames)} of {count} frames within {timeout}s: "
                    + "".join(f"\n  {f.raw!r}" for f in self._frames))
            return list(self._frames[:count])

    # -- the receiving thread

    def _record(self, raw, connection):
        with self._cond:
            try:
                self._frames.append(parse_frame(raw, connection))
            except ValueError:
                self._bad.append(raw)
            self._cond.notify_all()

    def _serve(self):
        sel = selectors.DefaultSelector()
        sel.register(self._stop_r, selectors.EVENT_READ, "stop")
        sel.register(self._sock, selectors.EVENT_READ, "listen")
        buffers = {}  # stream connection -> (number, pending bytes)
        datagram_connection = self._connections - 1
        try:
            while True:
                for key, _ in sel.select():
                    if key.data == "stop":
                        return
                    if key.data == "listen" and self.kind == "dgram":
                        self._record(self._sock.recv(1 << 20), datagram_connection)
                    elif key.data == "listen":
                        conn, _ = self._sock.accept()
                        with self._cond:
                            number = self._connections
                            self._connections += 1
                        buffers[conn] = [number, b""]
                        sel.register(conn, selectors.EVENT_READ, "conn")
                    else:
                        conn = key.fileobj
                        number, pending = buffers[conn]
                        data = conn.recv(1 << 20)
                        pending += data
                        parts = _FRAME_START.split(pending)
                        complete = [p + b"\n" for p in parts[:-1]]
                        last = parts[-1]
                        if not data or last.endswith(b"\n"):
                            if last:
                                complete.append(last)
                            last = b""
                        for raw in complete:
                            self._record(raw, number)
                        buffers[conn][1] = last
                        if not data:
                            sel.unregister(conn)
                            conn.close()
                            del buffers[conn]
        finally:
            for conn in buffers:
                conn.close()
            sel.close()
            self._sock.close()


# ---------------------------------------------------------------------------------------------
# The daemon process


class Daemon:
    """The daemon binary (env BM_DAEMON) as a child process with its own arguments."""

    def __init__(self, args, env=None, binary=None):
        self.binary = binary or os.environ["BM_DAEMON"]
        full_env = dict(os.environ)
        full_env.pop(_NAMESPACE_MARK, None)
        if env:
            full_env.update(env)
        self.proc = subprocess.Popen(
            ["setpriv", "--pdeathsig", "KILL", "--", self.binary, *args],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=full_env)
        self.pid = self.proc.pid  # setpriv execs the daemon: same process
        self.stdout = self.stderr = None

    def wait(self, timeout=WAIT_SECONDS):
        """Waits for the process to end by itself; returns its exit status."""
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            raise AssertionError(f"daemon still running after {timeout}s")
        self.stdout, self.stderr = out, err
        return self.proc.returncode

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        """Kills the daemon (as an operator's kill does) and collects its output."""
        if self.proc.returncode is None:
            self.proc.send_signal(signal.SIGTERM)
        out, err = self.proc.communicate()
        if self.stdout is None:
            self.stdout, self.stderr = out, err
        return self.proc.returncode

    def status(self, field):
        """A field of /proc/PID/status, such as "VmRSS" or "RssAnon", as its text."""
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key == field:
                    return value.strip()
        raise KeyError(field)


# ---------------------------------------------------------------------------------------------
# Configuration files


def run_on_terminal(args, timeout=WAIT_SECONDS):
    """Runs `args` with standard error on a terminal (a pty) and standard output on a pipe.
    Gives (exit status, standard error as the terminal shows it, line breaks as CR LF; standard
    output)."""
    leader, follower = pty.openpty()
    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=follower)
    os.close(follower)
    shown = b""
    while True:
        ready, _, _ = select.select([leader], [], [], timeout)
        if not ready:
            proc.kill()
            raise AssertionError(f"{args[0]} went silent: {shown!r}")
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # EIO: the program has closed its end
            break
        if not chunk:
            break
        shown += chunk
    os.close(leader)
    out = proc.stdout.read()
    proc.stdout.close()
    return proc.wait(timeout=timeout), shown, out


def to_yaml(value, indent=0):
    """Block YAML for nested dicts, lists and scalars; texts are double-quoted (JSON escapes are
    valid YAML escapes), so nothing is reclassified by YAML's plain-scalar rules."""
    pad = " " * indent
    out = []
    if isinstance(value, dict):
        for key, item in value.items():
            if isinstance(item, (dict, list)) and item:
                out.append(f"{pad}{key}:\n{to_yaml(item, indent + 2)}")
            else:
                out.append(f"{pad}{key}: {_scalar(item)}\n")
    elif isinstance(value, list):
        for item in value:
            if isinstance(item, (dict, list)) and item:
                inner = to_yaml(item, indent + 2)
                out.append(f"{pad}- {inner[indent + 2:]}")
            else:
                out.append(f"{pad}- {_scalar(item)}\n")
    else:
        out.append(f"{pad}{_scalar(value)}\n")
    return "".join(out)


def _scalar(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, (dict, list)):
        return "{}" if isinstance(value, dict) else "[]"
    return json.dumps(str(value), ensure_ascii=False)


# ---------------------------------------------------------------------------------------------
# The test case base


class DaemonTestCase(unittest.TestCase):
    """Gives each test a scratch folder (self.dir, on the private /run tmpfs) and stops every
    daemon and listener it started when the test ends.

    Every secret of a configuration written with write_config or of a file written with
    write_secret_file (each webhook and heartbeat URL's path, token, query and password, the SMTP
    password) and every proxy credential in the environment a daemon is started with (user and
    password of HTTPS_PROXY, HTTP_PROXY and their lower-case forms) is searched for, once the
    test has ended, in every frame its listeners received and in everything its daemons
    wrote to standard output and standard error: a secret found there fails the test, whatever
    the test itself checked."""

    def setUp(self):
        os.makedirs("/run/bm-e2e", exist_ok=True)
        self.dir = tempfile.mkdtemp(dir="/run/bm-e2e")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self._secrets, self._listeners, self._daemons = set(), [], []
        self.addCleanup(self._assert_no_secret_leaked)

    def start_syslog(self, kind="dgram", path=RUN_SYSLOG):
        listener = SyslogListener(path, kind)
        self.addCleanup(listener.stop)
        self._listeners.append(listener)
        return listener

    def start_daemon(self, *args, env=None, binary=None):
        """Starts BM_DAEMON, or `binary` (a tracer in front of the daemon, say), with `args`."""
        for name in PROXY_VARIABLES:
            value = (env or {}).get(name, os.environ.get(name))
            if value:
                self._secrets.update(proxy_credentials(value))
        daemon = Daemon(list(args), env=env, binary=binary)
        self.addCleanup(daemon.stop)
        self._daemons.append(daemon)
        return daemon

    def write_file(self, name, text):
        """Writes `text` (str or bytes) to self.dir/name and gives the path."""
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text.encode() if isinstance(text, str) else text)
        return path

    def write_secret_file(self, name, text, mode=0o600):
        """Writes a file that holds secrets (a password, or webhook URLs one a line) with `mode`
        and gives its path; its secrets are searched for like those of write_config."""
        for line in text.splitlines():
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            self._secrets.update(_webhook_secrets(line) if "://" in line else {line})
        path = self.write_file(name, text)
        os.chmod(path, mode)
        return path

    def write_config(self, sections, name="config.yaml"):
        """Writes a configuration from nested dicts, e.g. {"app": {"schedule": "@every 1s"}}."""
        notify = sections.get("notify") or {}
        heartbeat = (sections.get("heartbeat") or {}).get("url")
        for url in (notify.get("discordWebhookUrls") or []) + ([heartbeat] if heartbeat else []):
            self._secrets.update(_webhook_secrets(url))
        password = (notify.get("email") or {}).get("smtp_password")
        if password:
            self._secrets.add(str(password))
        return self.write_file(name, to_yaml(sections))

    def _assert_no_secret_leaked(self):
        seen = []
        for daemon in self._daemons:
            daemon.stop()
            seen += [daemon.stdout or b"", daemon.stderr or b""]
        for listener in self._listeners:
            seen += [f.raw for f in listener.frames()] + listener.bad_frames()
        for secret in self._secrets:
            for blob in seen:
                self.assertNotIn(secret.encode(), blob, "a secret reached the operator's output")


def _webhook_secrets(url):
    """A webhook or heartbeat URL's path, its last element (the token), its query and password;
    pieces of three characters or fewer are left out, since they would match by chance."""
    parts = urllib.parse.urlsplit(str(url))
    path = parts.path
    pieces = (path, path.rstrip("/").rsplit("/", 1)[-1], parts.query, parts.password or "")
    return {p for p in pieces if len(p) > 3}


PROXY_VARIABLES = ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy")


def proxy_credentials(proxy):
    """The user-info of a proxy setting ("scheme://user:password@host:port", the scheme optional)
    whole, and its user and password, each as written and percent-decoded; pieces of three
    characters or fewer are left out, as for webhook URLs, since they would match by chance."""
    rest = proxy.split("://", 1)[-1]
    if "@" not in rest:
        return set()
    user_info = rest.rsplit("@", 1)[0]
    user, _, password = user_info.partition(":")
    pieces = {user_info, user, password}
    pieces |= {urllib.parse.unquote(p) for p in pieces}
    return {p for p in pieces if len(p) > 3}


_MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")


def frame_bytes(pid, message, frame_time, header_time):
    """The exact frame for a process-logger message: frame_time and header_time are the local
    datetimes (second precision) of the frame's timestamp and of the logger's header."""
    ts = f"{_MONTHS[frame_time.month - 1]} {frame_time.day:2d} {frame_time:%H:%M:%S}"
    line = f"{header_time:%Y/%m/%d %H:%M:%S} {message}"
    if not line.endswith("\n"):
        line += "\n"
    return f"<30>{ts} backup-monitor[{pid}]: {line}".encode()


def possible_lines(message, since, until, zone=None):
    """Every exact process-logger line (header, message, line break) for `message` logged between
    the POSIX times `since` and `until`: what the daemon writes to standard error before syslog
    is open."""
    end = "" if message.endswith("\n") else "\n"
    return {f"{datetime.datetime.fromtimestamp(t, zone):%Y/%m/%d %H:%M:%S} {message}{end}".encode()
            for t in range(int(since), int(until) + 1)}


def possible_frames(pid, message, since, until, zone=None):
    """Every exact frame that `message` can have when it was logged between the POSIX times
    `since` and `until` (header and frame timestamp each read at any second in between, the
    header first), in `zone` (a zoneinfo.ZoneInfo; the local zone when None)."""
    seconds = [datetime.datetime.fromtimestamp(t, zone)
               for t in range(int(since), int(until) + 1)]
    return {frame_bytes(pid, message, f, h)
            for i, h in enumerate(seconds) for f in seconds[i:]}
