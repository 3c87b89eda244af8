"""Runs the daemon for MINUTES with a check every second that always fails and alerts through
both channels, and prints its RssAnon and thread count at each minute and the growth from minute
5 to the end, to show that its memory stays flat under months of alerts. The growth that counts
is that of each minute's lowest RssAnon (sampled every second): the figure at one instant swings
by a few hundred kB with the number of runs in flight. "heaps" counts the
malloc arenas' heaps beside the main one (what grows when overlapping runs each get an arena).

The webhook peer (HTTPS on loopback) answers the requests in turn with 204, 500, 429, a 204
after 3 s, and nothing for 35 s (past the daemon's 30 s limit), then closes; with --hang it
answers every request that way. A real SMTP server (Debian's aiosmtpd, tests/peers/smtp_sink.py,
implicit TLS, AUTH PLAIN) takes the e-mails. No rate limit: every run alerts. The daemon talks
to the test suite's syslog listener in a private mount namespace, and inherits the environment:
GLIBC_TUNABLES=glibc.malloc.trim_threshold=N tries another trim threshold (the daemon sets its
arena count itself, so glibc.malloc.arena_max does not reach it).
Usage: bench/soak.sh MINUTES [--hang] [BINARY] (see there)."""

import argparse
import datetime
import http.server
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402  (re-executes this script inside a private mount namespace)
import peers  # noqa: E402

SETTLED_MINUTE = 5  # growth is counted from here: start-up and the first overlaps are behind
TARGET_KB = 256  # the most RssAnon may grow from SETTLED_MINUTE to the end
HANG_SECONDS = 35.0  # past the daemon's 30 s limit for a webhook request
SLOW_SECONDS = 3.0
USER, PASSWORD = "monitor@example.com", "soak-password"
ANSWERS = ("204", "500", "429", "slow", "hang")


class FlakyWebhook:
    """An HTTPS webhook whose answers rotate through ANSWERS (or always hang)."""

    def __init__(self, cert, key, hang_only):
        self.counts = dict.fromkeys(ANSWERS, 0)
        lock = threading.Lock()
        turn = iter(range(1 << 62))
        counts = self.counts

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            timeout = HANG_SECONDS + 10

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                self.rfile.read(length)
                with lock:
                    answer = "hang" if hang_only else ANSWERS[next(turn) % len(ANSWERS)]
                    counts[answer] += 1
                if answer == "hang":
                    time.sleep(HANG_SECONDS)
                    self.close_connection = True
                    return
                if answer == "slow":
                    time.sleep(SLOW_SECONDS)
                status = 204 if answer == "slow" else int(answer)
                body = b"" if status == 204 else b'{"message": "try later", "retry_after": 1}'
                self.send_response(status)
                if status != 204:
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, format, *args):
                pass

            def handle(self):
                try:
                    super().handle()
                except (OSError, ssl.SSLError):
                    pass  # the daemon gave up on a hanging answer and closed

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        context.set_alpn_protocols(["http/1.1"])
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()


def start_smtp(work, cert, key):
    out = os.path.join(work, "mail.jsonl")
    proc = subprocess.Popen(
        ["setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/python3",
         os.path.join(HERE, "..", "tests", "peers", "smtp_sink.py"), "--cert", cert, "--key", key,
         "--user", USER, "--password", PASSWORD, "--out", out],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return proc, int(proc.stdout.readline().split()[-1]), out


def status(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            values[key] = value.strip()
    return values


HEAP_ALIGNMENT = 64 << 20  # glibc maps each arena's heap (but the main one) at this alignment


def malloc_heaps(pid):
    """The thread arenas' heaps: anonymous mappings that start on a 64 MB boundary."""
    count = 0
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split()
            if len(fields) == 5 and int(fields[0].split("-")[0], 16) % HEAP_ALIGNMENT == 0:
                count += 1
    return count


def kb(text):
    return int(text.split()[0])


def count_lines(path):
    if not os.path.exists(path):
        return 0
    with open(path, "rb") as f:
        return sum(1 for _ in f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("minutes", type=int)
    parser.add_argument("binary")
    parser.add_argument("--hang", action="store_true", help="every webhook request hangs")
    args = parser.parse_args()
    if args.minutes <= SETTLED_MINUTE:
        parser.error(f"MINUTES must be over {SETTLED_MINUTE}: growth counts from minute "
                     f"{SETTLED_MINUTE}")
    binary = os.path.abspath(args.binary)
    work = tempfile.mkdtemp(prefix="bm-soak-")
    cert, key = peers.make_certificate(work)
    webhook = FlakyWebhook(cert, key, args.hang)
    smtp, smtp_port, mail = start_smtp(work, cert, key)
    config = os.path.join(work, "config.yaml")
    with open(config, "w") as f:
        f.write(harness.to_yaml({
            "app": {"instance": "db1", "task": "backup", "schedule": "@every 1s"},
            # An empty folder: every run fails and alerts.
            "backup": {"folders": [os.path.join(work, "backups")], "glob_pattern": "*.sql.gz",
                       "min_file_count": 1},
            "notify": {"discordWebhookUrls": [f"https://127.0.0.1:{webhook.port}/api/webhooks/1/s"],
                       "email": {"host": "127.0.0.1", "port": smtp_port, "sender_email": USER,
                                 "smtp_password": PASSWORD, "receiver": "dba@example.com"}},
        }))
    os.makedirs(os.path.join(work, "backups"))
    syslog = harness.SyslogListener()
    # Its output goes to a file, not a pipe that nobody reads for an hour and that could fill.
    output = open(os.path.join(work, "daemon.out"), "w+b")
    env = {k: v for k, v in os.environ.items() if k != "BM_E2E_NAMESPACE"}
    env["SSL_CERT_FILE"] = cert
    daemon = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", binary, config],
                              stdin=subprocess.DEVNULL, stdout=output, stderr=output, env=env)
    mode = "hangs every request" if args.hang else "rotating " + ", ".join(ANSWERS)
    print(f"binary: {binary}\nwebhook: {mode}")
    print(f"{'minute':>6} {'RssAnon kB':>11} {'min kB':>7} {'Threads':>8} {'max Thr':>8} "
          f"{'failed runs':>12} "
          f"{'webhook':>8} {'mails':>6} {'heaps':>6}", flush=True)
    samples, floors = {}, {}
    max_threads = 0
    started = time.monotonic()
    try:
        for minute in range(1, args.minutes + 1):
            # Sampled every second: a run's thread lives only while it runs, and the lowest
            # RssAnon of the minute is what stays when few runs are in flight.
            floor = float("inf")
            while time.monotonic() < started + 60 * minute:
                time.sleep(1.0)  # first: at 0 s the process may not have become the daemon yet
                if daemon.poll() is not None:
                    raise RuntimeError(f"the daemon ended; lines: {syslog.messages()[-5:]}")
                now = status(daemon.pid)
                max_threads = max(max_threads, int(now["Threads"]))
                floor = min(floor, kb(now["RssAnon"]))
            now = status(daemon.pid)
            samples[minute] = kb(now["RssAnon"])
            floors[minute] = min(floor, samples[minute])
            failed = sum(1 for m in syslog.messages() if m.startswith("[db1] Check Failed"))
            print(f"{minute:>6} {samples[minute]:>11} {floors[minute]:>7} {now['Threads']:>8} "
                  f"{max_threads:>8} {failed:>12} {sum(webhook.counts.values()):>8} "
                  f"{count_lines(mail):>6} "
                  f"{malloc_heaps(daemon.pid):>6}", flush=True)
        growth = floors[args.minutes] - floors[SETTLED_MINUTE]
        print(f"growth minute {SETTLED_MINUTE} -> {args.minutes}: {growth} kB of the minute's "
              f"lowest RssAnon ({floors[SETTLED_MINUTE]} -> {floors[args.minutes]} kB), "
              f"{samples[args.minutes] - samples[SETTLED_MINUTE]} kB at the minute's end "
              f"({samples[SETTLED_MINUTE]} -> {samples[args.minutes]} kB); "
              f"threads at most {max_threads}")
        print(f"target, at most {TARGET_KB} kB from minute {SETTLED_MINUTE}: "
              + ("met" if growth <= TARGET_KB else "MISSED"))
        print("webhook answers: " + ", ".join(f"{k} {v}" for k, v in webhook.counts.items()))
        if count_lines(mail) == 0 or sum(webhook.counts.values()) == 0:
            raise RuntimeError("no alert went out: not a soak of the alert path")
        output.seek(0)
        printed = output.read()
        if printed:
            print(f"the daemon's own output ({len(printed)} bytes), the end:\n"
                  + printed[-2000:].decode(errors="replace"))
        return 0 if growth <= TARGET_KB else 1
    finally:
        daemon.terminate()
        daemon.wait()
        output.close()
        syslog.stop()
        webhook.stop()
        smtp.kill()
        smtp.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
