"""Measures the daemon's memory while idle between two check runs, before and after its first
notification, and Debian's monit watching one file, the same way in the same run: RssAnon,
RssFile and VmRSS from /proc/PID/status. Prints a table.

The daemon checks a small backup tree every 5 s without a state file, so every run checks. The
first runs pass and send nothing; then one file is removed, the next run fails and sends one
alert to a local HTTPS webhook peer (tests/peers/http_peer.py, answering 204), and the rate limit
(one alert per hour) holds back the alerts of the runs after it. Each figure is read in the
middle of the gap after a run.
Usage: bench/memory.sh [path/to/backup-monitor] (see there)."""

import datetime
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402  (re-executes this script inside a private mount namespace)
import peers  # noqa: E402

FIELDS = ("RssAnon", "RssFile", "VmRSS")
RUNS_BEFORE = 4  # passed runs before the first measurement, so what they leave behind counts
RUNS_AFTER = 3   # runs after the alerting one before the second measurement
FILES = 20
GAP_MIDDLE = 2.5  # seconds after a run's verdict line: half way to the next run of "@every 5s"
WAIT = 30.0


def status(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            values[key] = value.strip()
    return values


def wait_for_count(syslog, predicate, count, what):
    """Waits until `count` messages satisfy predicate; bounded."""
    deadline = time.monotonic() + WAIT * count
    while time.monotonic() < deadline:
        if sum(1 for m in syslog.messages() if predicate(m)) >= count:
            return
        time.sleep(0.05)
    raise RuntimeError(f"not within {WAIT * count}s: {count} x {what}; lines: {syslog.messages()}")


def start_webhook_peer(work, cert, key):
    log = os.path.join(work, "webhook.jsonl")
    peer = subprocess.Popen(
        ["setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/python3",
         os.path.join(HERE, "..", "tests", "peers", "http_peer.py"), "--log", log,
         "--cert", cert, "--key", key],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = int(peer.stdout.readline().split()[-1])
    return peer, port, log


def requests(log):
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def measure_daemon(binary, work):
    today = datetime.date.today()
    day = os.path.join(work, "backups", f"{today:%Y}", f"{today:%m}", f"{today:%d}")
    os.makedirs(day)
    for i in range(FILES):
        with open(os.path.join(day, f"full-{i:02d}.sql.gz"), "wb") as f:
            f.write(b"\0" * 4096)
    cert, key = peers.make_certificate(work)
    peer, port, log = start_webhook_peer(work, cert, key)
    config = os.path.join(work, "config.yaml")
    with open(config, "w") as f:
        f.write(harness.to_yaml({
            "app": {"instance": "db1", "task": "backup", "schedule": "@every 5s"},
            "backup": {"folders": [os.path.join(work, "backups", "{YYYY}", "{mm}", "{dd}")],
                       "glob_pattern": "*.sql.gz", "min_file_count": FILES,
                       "min_file_size_bytes": 1024},
            "notify": {"discordWebhookUrls": [f"https://127.0.0.1:{port}/api/webhooks/1/bench"],
                       "rate_limits": [{"max": 1, "period": "1h"}]},
        }))
    syslog = harness.SyslogListener()
    daemon = harness.Daemon([config], binary=binary, env={"SSL_CERT_FILE": cert})
    try:
        time.sleep(0.5)
        started = status(daemon.pid)

        wait_for_count(syslog, lambda m: m == "[db1] Check OK", RUNS_BEFORE, "Check OK")
        time.sleep(GAP_MIDDLE)
        before = status(daemon.pid)
        if requests(log):
            raise RuntimeError("a notification went out before the first measurement")

        os.unlink(os.path.join(day, f"full-{FILES - 1:02d}.sql.gz"))
        failed = lambda m: m.startswith("[db1] Check Failed: ")  # noqa: E731
        wait_for_count(syslog, failed, 1 + RUNS_AFTER, "Check Failed")
        time.sleep(GAP_MIDDLE)
        after = status(daemon.pid)

        if not daemon.running():
            raise RuntimeError("the daemon ended")
        sent = requests(log)
        if len(sent) != 1 or any(m.startswith("Discord") for m in syslog.messages()):
            raise RuntimeError(f"expected one delivered alert; requests {len(sent)}, lines: "
                               f"{syslog.messages()}")
        return started, before, after, syslog.messages()
    finally:
        daemon.stop()
        syslog.stop()
        peer.kill()
        peer.wait()


def measure_monit(work):
    control = os.path.join(work, "monitrc")
    with open(control, "w") as f:
        f.write(f"""set daemon 30
set pidfile {work}/monit.pid
set idfile {work}/monit.id
set statefile {work}/monit.state
check file sample with path {control}
""")
    os.chmod(control, 0o600)
    monit = subprocess.Popen(["monit", "-I", "-c", control], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        time.sleep(3.0)
        if monit.poll() is not None:
            raise RuntimeError("monit ended")
        return status(monit.pid)
    finally:
        monit.terminate()
        monit.wait()


def main():
    binary = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(dir="/run")
    started, before, after, messages = measure_daemon(binary, work)
    monit = measure_monit(work)
    print(f"binary: {binary}")
    rows = (("backup-monitor at start", started),
            (f"backup-monitor idle, {RUNS_BEFORE} runs", before),
            (f"backup-monitor idle, alert + {RUNS_AFTER} runs", after),
            ("monit, one file", monit))
    print(f"{'':38}" + "".join(f"{k:>12}" for k in FIELDS) + f"{'Threads':>9}")
    for name, values in rows:
        print(f"{name:38}" + "".join(f"{values[k]:>12}" for k in FIELDS)
              + f"{values['Threads']:>9}")
    print(f"daemon lines: {len(messages)}, the last ones:")
    for m in messages[-3:]:
        print("  " + m.replace("\n", "\n  "))
    return 0


if __name__ == "__main__":
    sys.exit(main())
