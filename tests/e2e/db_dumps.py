"""Backup files made by the real tools from real databases, for the content-check tests.

`make_dumps(folder)` starts a PostgreSQL 15 and a MariaDB server in `folder`, each on a Unix
socket only (no TCP, no system service), fills them, takes every kind of backup the content check
is meant to judge, and stops both servers again, also when something on the way fails. It returns
{name: path} of the backups, all in `folder`/dumps:

  pg.sql            pg_dump -Fp shop              pg.dump       pg_dump -Fc shop
  pg_all.sql        pg_dumpall                    base.tar      pg_basebackup -Ft (and pg_wal.tar)
  base.tar.gz       pg_basebackup -Ft -z (and pg_wal.tar.gz)
  maria.sql         mariadb-dump shop             maria_all.sql mariadb-dump --all-databases
  maria_loop.sql    `for db in shop ledger; do mariadb-dump $db; done`
  and each MariaDB dump through gzip, bzip2, lbzip2, lz4, zstd and xz (maria.sql.gz, ...,
  maria.sql.lbz2.bz2 for lbzip2, maria.sql.parts.bz2 for two lbzip2 streams one after the
  other, as a dump compressed piece by piece is).

Each server has a database `shop` with three tables (about 2 MB of rows, enough for several data
blocks in every format) and a second one, `ledger`, so that the all-databases dumps hold more
than one. Making all of it takes some 6 seconds on two cores in /dev/shm (20 on a busy disk), most
of it the servers' start-up, pg_basebackup and the compressors: tests make it once per file
(setUpClass).
"""

import concurrent.futures
import os
import pwd
import shutil
import subprocess
import time

PG_BIN = "/usr/lib/postgresql/15/bin"
WAIT_SECONDS = 60

# Three tables of shop, about 2 MB in all; md5 text compresses about as well as real rows do.
PG_SHOP = """
CREATE TABLE customers (id int PRIMARY KEY, name text, email text);
CREATE TABLE orders (id int PRIMARY KEY, customer int, note text, total numeric);
CREATE TABLE events (id bigint PRIMARY KEY, payload text);
INSERT INTO customers SELECT i, 'customer ' || i, md5(i::text) || '@example.com'
  FROM generate_series(1, 5000) i;
INSERT INTO orders SELECT i, i % 5000 + 1, 'order ' || md5((i * 7)::text), i * 1.25
  FROM generate_series(1, 12000) i;
INSERT INTO events SELECT i, md5(i::text) || md5((i + 1)::text) || ' shipped'
  FROM generate_series(1, 15000) i;
"""
PG_LEDGER = """
CREATE TABLE entries (id int PRIMARY KEY, account text, amount numeric);
INSERT INTO entries SELECT i, 'acct-' || (i % 97), i * 0.5 FROM generate_series(1, 3000) i;
"""
MARIA_SHOP = """
CREATE TABLE customers (id int PRIMARY KEY, name text, email text);
CREATE TABLE orders (id int PRIMARY KEY, customer int, note text, total decimal(12,2));
CREATE TABLE events (id bigint PRIMARY KEY, payload text);
INSERT INTO customers SELECT seq, CONCAT('customer ', seq), CONCAT(MD5(seq), '@example.com')
  FROM seq_1_to_5000;
INSERT INTO orders SELECT seq, seq % 5000 + 1, CONCAT('order ', MD5(seq * 7)), seq * 1.25
  FROM seq_1_to_12000;
INSERT INTO events SELECT seq, CONCAT(MD5(seq), MD5(seq + 1), ' shipped') FROM seq_1_to_15000;
"""
MARIA_LEDGER = """
CREATE TABLE entries (id int PRIMARY KEY, account text, amount decimal(12,2));
INSERT INTO entries SELECT seq, CONCAT('acct-', seq % 97), seq * 0.5 FROM seq_1_to_3000;
"""

# Suffix and command of each compressor the MariaDB dumps go through.
COMPRESSORS = {
    "gz": ["gzip", "-c"],
    "bz2": ["bzip2", "-c"],
    "lbz2.bz2": ["lbzip2", "-c"],
    "lz4": ["lz4", "-q", "-c"],
    "zst": ["zstd", "-q", "-c"],
    # The fastest preset: at the default, xz alone takes longer than all the rest.
    "xz": ["xz", "-1", "-c"],
}


def run(args, **kwargs):
    """Runs a tool; its stderr is in the error when it fails."""
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("timeout", WAIT_SECONDS)
    result = subprocess.run(args, stderr=subprocess.PIPE, **kwargs)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, args))}: exit {result.returncode}: "
                           f"{result.stderr.decode(errors='replace')}")
    return result.stdout


def wait_for(ready, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while not ready():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.1)


class PostgreSql:
    """A cluster of its own in `folder`, listening on a socket in it. The server refuses to run
    as root, so initdb, pg_ctl and the server run as the postgres user when we are root; the
    clients connect as the database user postgres, over the socket, with trust."""

    def __init__(self, folder):
        self.folder = folder
        self.data = os.path.join(folder, "data")
        self.log = os.path.join(folder, "server.log")
        self.started = False
        os.makedirs(folder)
        self.as_server_user = []
        if os.geteuid() == 0:
            user = pwd.getpwnam("postgres")
            # The postgres user must reach the folder through every parent.
            parent = folder
            while parent != "/":
                parent = os.path.dirname(parent)
                if os.stat(parent).st_mode & 0o001 == 0:
                    os.chmod(parent, os.stat(parent).st_mode | 0o711)
            os.chown(folder, user.pw_uid, user.pw_gid)
            self.as_server_user = ["runuser", "-u", "postgres", "--"]

    def server_tool(self, name, *args):
        return run([*self.as_server_user, os.path.join(PG_BIN, name), *args])

    def client(self, name, *args, **kwargs):
        return run([os.path.join(PG_BIN, name), "-h", self.folder, "-U", "postgres", *args],
                   **kwargs)

    def start(self, fill=True):
        """Starts the server; with `fill`, makes shop and ledger as described above."""
        # 1 MB WAL segments keep pg_wal.tar small.
        self.server_tool("initdb", "-D", self.data, "--auth=trust", "--wal-segsize=1",
                         "--username=postgres", "--no-sync", "--locale=C.UTF-8")
        # -l: the server's output goes to the log, not to our pipe, which would never close.
        self.server_tool("pg_ctl", "-D", self.data, "-l", self.log, "-w", "-t", str(WAIT_SECONDS),
                         "-o", f"-c listen_addresses='' -k {self.folder} -c fsync=off", "start")
        self.started = True
        if not fill:
            return
        self.client("psql", "-q", "-v", "ON_ERROR_STOP=1", "-d", "postgres",
                    "-c", "CREATE DATABASE shop", "-c", "CREATE DATABASE ledger")
        self.client("psql", "-q", "-v", "ON_ERROR_STOP=1", "-d", "shop", "-c", PG_SHOP)
        self.client("psql", "-q", "-v", "ON_ERROR_STOP=1", "-d", "ledger", "-c", PG_LEDGER)

    def stop(self):
        if self.started:
            self.server_tool("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")
            self.started = False


class MariaDb:
    """A server of its own in `folder`: its data, its socket, no networking, no option files."""

    def __init__(self, folder):
        self.folder = folder
        self.data = os.path.join(folder, "data")
        self.socket = os.path.join(folder, "mariadb.sock")
        self.server = None
        os.makedirs(folder)

    def client(self, name, *args, **kwargs):
        return run([name, "--no-defaults", f"--socket={self.socket}", "--user=root", *args],
                   **kwargs)

    def start(self):
        run(["mariadb-install-db", "--no-defaults", f"--datadir={self.data}", "--user=root",
             "--auth-root-authentication-method=normal", "--skip-test-db"])
        self.log = open(os.path.join(self.folder, "server.log"), "wb")
        # The server dies with us should we die before stop().
        self.server = subprocess.Popen(
            ["setpriv", "--pdeathsig", "KILL", "--", "mariadbd", "--no-defaults", f"--datadir={self.data}", f"--socket={self.socket}",
             "--skip-networking", "--user=root", f"--pid-file={self.folder}/mariadb.pid",
             "--innodb-flush-log-at-trx-commit=0", "--skip-log-bin"],
            stdout=self.log, stderr=subprocess.STDOUT)

        def answers():
            if self.server.poll() is not None:
                raise RuntimeError(f"mariadbd ended with {self.server.returncode}; see "
                                   f"{self.folder}/server.log")
            probe = subprocess.run(["mariadb-admin", "--no-defaults", f"--socket={self.socket}",
                                    "--user=root", "ping"], capture_output=True)
            return probe.returncode == 0
        wait_for(answers, "mariadbd to answer")
        self.client("mariadb", "-e", "CREATE DATABASE shop; CREATE DATABASE ledger")
        self.client("mariadb", "shop", input=MARIA_SHOP.encode())
        self.client("mariadb", "ledger", input=MARIA_LEDGER.encode())

    def stop(self):
        if self.server is not None:
            self.server.terminate()
            try:
                self.server.wait(WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
            self.server = None
            self.log.close()


def make_dumps(folder):
    """The backups described above, in `folder`/dumps: {name: path}. Both servers are stopped
    and their data removed before it returns or raises."""
    out = os.path.join(folder, "dumps")
    os.makedirs(out)
    dumps = {}

    def write(name, data):
        path = os.path.join(out, name)
        with open(path, "wb") as f:
            f.write(data)
        dumps[name] = path

    postgres = PostgreSql(os.path.join(folder, "pg"))
    maria = MariaDb(os.path.join(folder, "maria"))
    try:
        postgres.start()
        maria.start()
        write("pg.sql", postgres.client("pg_dump", "-Fp", "shop"))
        write("pg.dump", postgres.client("pg_dump", "-Fc", "shop"))
        write("pg_all.sql", postgres.client("pg_dumpall"))
        for name, extra in (("plain", []), ("gzip", ["-z"])):
            target = os.path.join(folder, "basebackup-" + name)
            postgres.client("pg_basebackup", "-Ft", "-D", target, "--checkpoint=fast", *extra)
            for member in sorted(os.listdir(target)):
                if member.endswith((".tar", ".tar.gz")):
                    dumps[member] = os.path.join(out, member)
                    shutil.move(os.path.join(target, member), dumps[member])
            shutil.rmtree(target)
        maria_dumps = {
            "maria.sql": maria.client("mariadb-dump", "shop"),
            "maria_all.sql": maria.client("mariadb-dump", "--all-databases"),
            # What a backup script that dumps its databases one after the other into one file
            # writes: several dumps, each with its own header and completion line.
            "maria_loop.sql": b"".join(maria.client("mariadb-dump", db)
                                       for db in ("shop", "ledger")),
        }
    finally:
        errors = []
        for server in (postgres, maria):
            try:
                server.stop()
            except Exception as error:  # the other server must stop all the same
                errors.append(error)
        shutil.rmtree(postgres.folder, ignore_errors=True)
        shutil.rmtree(maria.folder, ignore_errors=True)
        if errors:
            raise errors[0]
    jobs = []
    for name in ("maria.sql", "maria_all.sql"):
        text = maria_dumps[name]
        write(name, text)
        for suffix, command in COMPRESSORS.items():
            jobs.append((f"{name}.{suffix}", [(command, text)]))
        # lbzip2 writes one stream of many blocks; a file compressed piece by piece holds one
        # stream per piece, which every bzip2 reader takes as one text.
        half = len(text) // 2
        jobs.append((f"{name}.parts.bz2", [(["lbzip2", "-c"], text[:half]),
                                           (["lbzip2", "-c"], text[half:])]))
    # The compressors side by side: one after the other they take longer than the databases.
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        made = {name: pool.submit(lambda pieces: b"".join(run(c, input=t) for c, t in pieces),
                                  pieces)
                for name, pieces in jobs}
        for name, future in made.items():
            write(name, future.result())
    write("maria_loop.sql", maria_dumps["maria_loop.sql"])
    return dumps
