"""The content check on backups made by the real tools from real databases: every format whole,
cut by one byte, cut at half and with one byte flipped, judged by `backup-monitor-check --run`
against a table of what each must come to; and dumps of several databases cut after the first.

The backups come from a PostgreSQL 15 and a MariaDB server that db_dumps starts for this file
alone (once, in setUpClass: the servers' start-up, pg_basebackup's checkpoint and the compressors
take some 6 seconds on two cores in /dev/shm, 20 on a busy disk; the checks a few more).
"""

import dataclasses
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

import db_dumps
from harness import DaemonTestCase

COMPLETE, FAULTY = "complete", "faulty"

PG_NO_END = 'PostgreSQL dump: no "-- PostgreSQL database dump complete" line at the end'
MARIA_NO_END = 'MariaDB dump: no "-- Dump completed" line at the end'


@dataclasses.dataclass(frozen=True)
class Row:
    kind: str        # what the line names for the whole file
    cut_by_one: str  # the outcome with the last byte gone
    flipped: str     # the outcome with one byte flipped (where: flip_offset)
    fault: str | tuple  # how the line of a faulty one starts: the format that found the fault
    # For a plain tar: the outcome with a byte of a member's data flipped.
    data_flipped: str | None = None


def maria_rows(dump):
    """The rows of one MariaDB dump, plain and through each compressor. Each compressor keeps a
    checksum of what it compressed (lz4 and zstd by default in their command-line tools), so a
    flipped byte and a missing last byte are faults it finds."""
    return {
        # Plain text: the last byte is the completion line's line break, and the line is still
        # there without it; nothing in plain text could tell a flipped byte.
        dump: Row("MariaDB dump", COMPLETE, COMPLETE, MARIA_NO_END),
        f"{dump}.gz": Row("gzip, MariaDB dump", FAULTY, FAULTY, "gzip: "),
        f"{dump}.bz2": Row("bzip2, MariaDB dump", FAULTY, FAULTY, "bzip2: "),
        f"{dump}.lbz2.bz2": Row("bzip2, MariaDB dump", FAULTY, FAULTY, "bzip2: "),
        f"{dump}.parts.bz2": Row("bzip2, MariaDB dump", FAULTY, FAULTY, "bzip2: "),
        f"{dump}.lz4": Row("lz4, MariaDB dump", FAULTY, FAULTY, "lz4: "),
        f"{dump}.zst": Row("zstd, MariaDB dump", FAULTY, FAULTY, "zstd: "),
        f"{dump}.xz": Row("xz, MariaDB dump", FAULTY, FAULTY, "xz: "),
    }


# Cut at half, every file is faulty.
TABLE = {
    # Plain text, as for MariaDB: the last byte is a line break after the completion line, and a
    # flipped byte in the middle is still text.
    "pg.sql": Row("PostgreSQL dump", COMPLETE, COMPLETE, PG_NO_END),
    "pg_all.sql": Row("PostgreSQL cluster dump", COMPLETE, COMPLETE, "PostgreSQL cluster dump: "),
    # Table data in zlib blocks, each with its Adler-32; the archive ends with its last block.
    "pg.dump": Row("PostgreSQL custom archive, 3 tables", FAULTY, FAULTY,
                   "PostgreSQL custom archive: "),
    # The byte flipped in the first member's header breaks its checksum; one flipped in a
    # member's data leaves a tar that nothing can tell from a whole one. The last byte belongs to
    # the end-of-archive blocks, which come in whole 512-byte records.
    "base.tar": Row("tar", FAULTY, FAULTY, "tar: ", data_flipped=COMPLETE),
    "pg_wal.tar": Row("tar", FAULTY, FAULTY, "tar: ", data_flipped=COMPLETE),
    # A byte flipped in the deflate data garbles what follows it: the archive inside may find
    # that (a header's checksum, data after its end) before gzip's CRC at the member's end does.
    "base.tar.gz": Row("gzip, tar", FAULTY, FAULTY, ("gzip: ", "tar: ")),
    "pg_wal.tar.gz": Row("gzip, tar", FAULTY, FAULTY, ("gzip: ", "tar: ")),
    **maria_rows("maria.sql"),
    **maria_rows("maria_all.sql"),
}


def flip_offset(name, data):
    """Where a flipped byte lands: in a plain tar, in the first member's name (its header); in
    anything else in the middle, which in a compressed file or a custom archive is compressed
    data and in plain text is row data."""
    if name.endswith(".tar"):
        return 1
    return len(data) // 2


def member_data_offset(path):
    """The middle of the largest member's data in a plain tar."""
    with tarfile.open(path) as tar:
        largest = max(tar.getmembers(), key=lambda m: m.size if m.isfile() else -1)
    return largest.offset_data + largest.size // 2


def flipped(data, offset):
    return data[:offset] + bytes([data[offset] ^ 0x55]) + data[offset + 1:]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def cut_after(text, marker, occurrence, extra=200):
    """`text` up to `extra` bytes past the end of the line holding the `occurrence`-th (from 1)
    `marker`."""
    at = -1
    for _ in range(occurrence):
        at = text.index(marker, at + 1)
    return text[:text.index(b"\n", at) + 1 + extra]


class ContentFormatsTest(DaemonTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # In memory where the machine has /dev/shm: some 500 MB of files are written and read
        # at once, and on a busy disk their writeback alone would take longer than the checks.
        cls.root = tempfile.mkdtemp(prefix="bm-dumps-",
                                    dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        cls.dumps = db_dumps.make_dumps(cls.root)

    def check(self, folder):
        """{path: what backup-monitor-check --run says of it} for the files in `folder`."""
        cfg = self.write_config({
            "app": {"instance": "db1", "schedule": "@every 1h"},
            "backup": {"folders": [folder], "glob_pattern": "*", "min_file_count": 1,
                       "verify_content": True},
        })
        run = subprocess.run([os.environ["BM_CHECK"], cfg, "--run"], capture_output=True,
                             text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.split("Content:\n", 1)[1].splitlines()
        said = {}
        for line in lines:
            if not line.startswith("  "):
                break
            path, _, rest = line[2:].partition(": ")
            said[path] = rest
        return said

    def assert_line(self, said, kind, outcome, fault):
        if outcome == COMPLETE:
            self.assertEqual(said, f"{kind}, complete")
        else:
            self.assertTrue(said.startswith(fault), f"{said!r} should start with {fault!r}")
            self.assertNotIn("not content-checked", said)

    def test_each_format_whole_cut_and_flipped(self):
        folder = os.path.join(self.root, "variants")
        os.makedirs(folder)
        expected = {}  # path: (kind, outcome, fault)
        for name, row in TABLE.items():
            with open(self.dumps[name], "rb") as f:
                data = f.read()
            variants = [
                ("whole", data, COMPLETE),
                ("cut-by-one", data[:-1], row.cut_by_one),
                ("cut-at-half", data[:len(data) // 2], FAULTY),
                ("flipped", flipped(data, flip_offset(name, data)), row.flipped),
            ]
            if row.data_flipped:
                variants.append(("data-flipped",
                                 flipped(data, member_data_offset(self.dumps[name])),
                                 row.data_flipped))
            for variant, content, outcome in variants:
                path = write(os.path.join(folder, f"{variant}-{name}"), content)
                expected[path] = (row.kind, outcome, row.fault)
        said = self.check(folder)
        self.assertEqual(sorted(said), sorted(expected))
        for path, (kind, outcome, fault) in sorted(expected.items()):
            with self.subTest(file=os.path.basename(path), outcome=outcome):
                self.assert_line(said[path], kind, outcome, fault)

    def test_a_dump_of_several_databases_cut_after_the_first_is_faulty(self):
        """Cut shortly after the first database's part (for the dumps one after the other and
        pg_dumpall: after its completion line), the text compressed again as a whole: what is
        left must not pass for the whole dump."""
        folder = os.path.join(self.root, "several")
        os.makedirs(folder)

        def text(name):
            with open(self.dumps[name], "rb") as f:
                return f.read()
        cases = {
            # The databases in one dump: the first one's tables and the second's start.
            "maria_all.sql.gz": (cut_after(text("maria_all.sql"), b"-- Current Database:", 2),
                                 "MariaDB dump: "),
            # `for db in shop ledger; do mariadb-dump $db; done | gzip`: the first dump whole,
            # with its own completion line, and the head of the second.
            "maria_loop.sql.gz": (cut_after(text("maria_loop.sql"), b"-- Dump completed", 1),
                                  "MariaDB dump: "),
            "pg_all.sql.gz": (cut_after(text("pg_all.sql"),
                                        b"-- PostgreSQL database dump complete", 1),
                              "PostgreSQL cluster dump: "),
        }
        paths = {}
        for name, (cut, fault) in cases.items():
            path = os.path.join(folder, name)
            with open(path, "wb") as out:
                subprocess.run(["gzip", "-c"], input=cut, stdout=out, check=True)
            paths[path] = fault
        said = self.check(folder)
        self.assertEqual(sorted(said), sorted(paths))
        for path, fault in paths.items():
            with self.subTest(file=os.path.basename(path)):
                self.assert_line(said[path], None, FAULTY, fault)


if __name__ == "__main__":
    unittest.main()
