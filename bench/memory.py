"""Measures the daemon's memory while idle between two check runs, and Debian's monit watching
one file, the same way in the same run: RssAnon and VmRSS from /proc/PID/status. Prints a table.
Usage: bench/memory.sh [path/to/backup-monitor] (see there)."""

import datetime
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402  (re-executes this script inside a private mount namespace)

FIELDS = ("RssAnon", "RssFile", "VmRSS")
RUNS_BEFORE = 4  # measured after this many check runs, so what they leave behind is included


def status(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            values[key] = value.strip()
    return values


def measure_daemon(binary, work):
    today = datetime.date.today()
    day = os.path.join(work, "backups", f"{today:%Y}", f"{today:%m}", f"{today:%d}")
    os.makedirs(day)
    for i in range(20):
        with open(os.path.join(day, f"full-{i:02d}.sql.gz"), "wb") as f:
            f.write(b"\0" * 4096)
    config = os.path.join(work, "config.yaml")
    with open(config, "w") as f:
        f.write(harness.to_yaml({
            "app": {"instance": "db1", "schedule": "@every 5s"},
            "backup": {"folders": [os.path.join(work, "backups", "{YYYY}", "{mm}", "{dd}")],
                       "glob_pattern": "*.sql.gz", "min_file_count": 20,
                       "min_file_size_bytes": 1024,
                       "state_file": os.path.join(work, "state.json"), "stable_runs": 1},
        }))
    syslog = harness.SyslogListener()
    t0 = time.time()
    daemon = harness.Daemon([config], binary=binary)
    try:
        time.sleep(0.5)
        started = status(daemon.pid)
        # "@every 5s" fires 5 s after the whole second of its start, then every 5 s: measure in
        # the middle of the gap after the last counted run.
        time.sleep(max(0.0, int(t0) + 5 * RUNS_BEFORE + 2.5 - time.time()))
        idle = status(daemon.pid)
        if not daemon.running():
            raise RuntimeError("the daemon ended")
        return started, idle, syslog.messages()
    finally:
        daemon.stop()
        syslog.stop()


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
    started, idle, messages = measure_daemon(binary, work)
    monit = measure_monit(work)
    print(f"binary: {binary}")
    print(f"{'':28}" + "".join(f"{k:>12}" for k in FIELDS))
    for name, values in (("backup-monitor at start", started),
                         (f"backup-monitor idle, {RUNS_BEFORE} runs", idle),
                         ("monit, one file", monit)):
        print(f"{name:28}" + "".join(f"{values[k]:>12}" for k in FIELDS))
    print(f"threads: backup-monitor {idle['Threads']}, monit {monit['Threads']}")
    print(f"daemon lines: {len(messages)}, the last ones:")
    for m in messages[-3:]:
        print("  " + m.replace("\n", "\n  "))
    return 0


if __name__ == "__main__":
    sys.exit(main())
