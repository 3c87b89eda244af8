"""Runs the daemon binary given as the argument on a sample backup tree and prints its syslog
frames as they arrive; see scripts/demo.sh. Importing the test harness moves this process into
a private mount namespace with its own /run."""

import datetime
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402  (re-executes this script inside the namespace)

RUNS = 3


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(dir="/run")  # on the namespace's private tmpfs: gone at exit
    today = datetime.date.today()
    day = os.path.join(work, "backups", f"{today:%Y}", f"{today:%m}", f"{today:%d}")
    os.makedirs(day)
    for name, size in ((f"full-{today:%Y%m%d}-0200.sql.gz", 4096),
                       (f"full-{today:%Y%m%d}-0300.sql.gz", 12)):  # too small
        with open(os.path.join(day, name), "wb") as f:
            f.write(b"\0" * size)
    config = os.path.join(work, "config.yaml")
    with open(config, "w") as f:
        f.write(harness.to_yaml({
            "app": {"instance": "demo-db1", "task": "nightly", "schedule": "@every 5s"},
            "backup": {"folders": [os.path.join(work, "backups", "{YYYY}", "{mm}", "{dd}")],
                       "glob_pattern": "full-{YYYY}{mm}{dd}-*.sql.gz",
                       "min_file_count": 2, "min_file_size_bytes": 1024},
        }))

    print(f"== sample backup tree: {day}")
    for name in sorted(os.listdir(day)):
        print(f"   {name}  {os.path.getsize(os.path.join(day, name))} bytes")
    print(f"== configuration: {config}")
    with open(config) as f:
        print("".join("   " + line for line in f), end="")
    print(f"== running {binary} {config}")
    print(f"== its syslog frames, as they arrive (stopping after {RUNS} runs):", flush=True)

    syslog = harness.SyslogListener()
    daemon = harness.Daemon([config], binary=binary)
    verdicts, shown = 0, 0
    try:
        while verdicts < RUNS:
            try:
                frames = syslog.wait_count(shown + 1, timeout=30)
            except AssertionError:
                print("== no further line within 30 s")
                break
            for frame in frames[shown:]:
                sys.stdout.write(frame.raw.decode("utf-8", errors="replace"))
                if " Check " in frame.message:
                    verdicts += 1
            sys.stdout.flush()
            shown = len(frames)
            if not daemon.running():
                break
    finally:
        daemon.stop()
        syslog.stop()
    if daemon.stderr:
        sys.stdout.write(daemon.stderr.decode("utf-8", errors="replace"))
    print(f"== stopped the daemon after {verdicts} runs; the sample tree is removed")
    return 0 if verdicts == RUNS else 1


if __name__ == "__main__":
    sys.exit(main())
