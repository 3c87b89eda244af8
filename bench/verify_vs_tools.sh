#!/usr/bin/env bash
# Times the content check against the tools' own tests on ~2 GiB files: gzip (gzip -t, pigz -t,
# igzip -t), zstd (zstd -t), bzip2 made by lbzip2 (bzip2 -t, lbzip2 -t), lz4 (lz4 -t) and a
# PostgreSQL custom archive made by pg_dump -Fc from a real PostgreSQL (pg_restore -l, which reads
# the table of contents alone, and pg_restore -f /dev/null, which decompresses every table), with
# the file in the page cache (warm) and out of it (cold); measures how much the page cache grows
# while our check reads the file; and measures what our check costs a CPU-bound neighbour.
#
#   bench/verify_vs_tools.sh [RUNS]
#
# BENCH_DIR: where the files are made once and reused (default /var/tmp/backup-monitor-verify).
# BENCH_GIB: compressed size of each file in GiB (default 2). RUNS: timed runs of each side and
# cache state (default 3); the median is printed. Throughput is compressed bytes per second.
# BENCH_NEIGHBOUR_SECONDS: how long the neighbour counts each time (default 10);
# BENCH_NEIGHBOUR_PAIRS: how many times alone and beside our check, in turn (default 3).
#
# The neighbour stands in for the database on the same machine: one process per core counting
# SHA-256 rounds for a fixed time. Its count alone is set against its count while our check runs
# over and over on the gzip file (and, for comparison, while gzip -t does, at normal priority);
# the CPU seconds the check got meanwhile are printed beside.
# The content reader runs at SCHED_IDLE, so the neighbour should hardly notice it.
#
# Targets: gzip at least 2x gzip -t; zstd no slower than zstd -t; page-cache growth during our
# check at most 64 MiB; the neighbour keeps at least 95 % of its throughput while we verify.
# Formats our check cannot read show what it says of them. Needs the release build:
#   cmake --preset release && cmake --build --preset release -j2 --target verify_cli
set -euo pipefail
cd "$(dirname "$0")/.."
verify_cli=${VERIFY_CLI:-build/release/verify_cli}
[ -x "$verify_cli" ] || { echo "missing $verify_cli: build the release preset's verify_cli" >&2; exit 1; }
dir=${BENCH_DIR:-/var/tmp/backup-monitor-verify}
gib=${BENCH_GIB:-2}
runs=${1:-3}
neighbour_seconds=${BENCH_NEIGHBOUR_SECONDS:-10}
mkdir -p "$dir"

# Dump-shaped text on stdout, LIMIT bytes of it, made as it is written (never held): a mysqldump
# header, INSERT statements whose values are half random hex (which compresses about as well as
# real row data) and half repeating text, and the completion line.
generate() {
  python3 - "$1" <<'PY'
import os, sys
limit = int(sys.argv[1])
out = sys.stdout.buffer
head = (b"-- MySQL dump 10.13  Distrib 8.0.36, for Linux (x86_64)\n--\n"
        b"-- Host: localhost    Database: shop\n\n"
        b"CREATE TABLE `events` (`id` bigint NOT NULL, `payload` text, `note` text);\n")
out.write(head)
written, row = len(head), 0
while written < limit:
    rows = []
    hexes = os.urandom(1 << 19).hex()
    for i in range(0, len(hexes), 96):
        row += 1
        rows.append(b"(%d,'%s','customer order shipped to warehouse %d')" %
                    (row, hexes[i:i + 96].encode(), row % 97))
    chunk = b"INSERT INTO `events` VALUES " + b",\n".join(rows) + b";\n"
    chunk = chunk[:max(0, limit - written)] if written + len(chunk) > limit else chunk
    out.write(chunk)
    written += len(chunk)
out.write(b"\n-- Dump completed on 2026-12-16 23:00:01\n")
PY
}

# Makes FILE with COMPRESSOR (a command reading stdin) at about $gib GiB: the ratio is measured on
# a 64 MiB sample first, since the text's size decides the file's.
make_file() {
  local file=$1 compressor=$2
  [ -s "$file" ] && return 0
  local sample ratio raw
  sample=$(generate $((64 << 20)) | $compressor | wc -c)
  raw=$(awk -v s="$sample" -v g="$gib" 'BEGIN { printf "%.0f\n", g * 1073741824 * (67108864 / s) }')
  echo "making $file: $((raw >> 20)) MiB of text through '$compressor' ..." >&2
  generate "$raw" | $compressor > "$file.part"
  mv "$file.part" "$file"
}

# A custom archive of about $gib GiB from a real PostgreSQL, started as the tests start one
# (tests/e2e/db_dumps.py: its own folder, a Unix socket, no service), with one large table of
# rows like generate's. Fails with a message when no PostgreSQL can be started.
make_custom_archive() {
  local file=$1
  [ -s "$file" ] && return 0
  echo "making $file: pg_dump -Fc of a table of about $gib GiB compressed ..." >&2
  python3 - "$file" "$gib" <<'PY'
import os, shutil, sys, tempfile
sys.path.insert(0, "tests/e2e")
import db_dumps
path, gib = sys.argv[1], float(sys.argv[2])
# About 28 bytes a row once pg_dump's zlib has them (measured).
rows = int(gib * (1 << 30) / 28)
root = tempfile.mkdtemp(prefix="bm-bench-pg-")
pg = db_dumps.PostgreSql(os.path.join(root, "pg"))
try:
    pg.start()
    pg.client("psql", "-q", "-v", "ON_ERROR_STOP=1", "-d", "shop", "-c",
              "CREATE TABLE big AS SELECT i AS id, md5(i::text) || md5((i + 1)::text) AS payload,"
              " 'customer order shipped to warehouse ' || (i % 97) AS note"
              f" FROM generate_series(1, {rows}) i", timeout=7200)
    with open(path + ".part", "wb") as out:
        pg.client("pg_dump", "-Fc", "shop", stdout=out, timeout=7200)
    os.rename(path + ".part", path)
finally:
    pg.stop()
    shutil.rmtree(root, ignore_errors=True)
PY
}

make_file "$dir/dump.sql.gz" "pigz -6 -p 2"
make_file "$dir/dump.sql.zst" "zstd -q -3 -T2"
make_file "$dir/dump.sql.bz2" "lbzip2 -n 2"
make_file "$dir/dump.sql.lz4" "lz4 -q"
files=("$dir/dump.sql.gz" "$dir/dump.sql.zst" "$dir/dump.sql.bz2" "$dir/dump.sql.lz4")
if make_custom_archive "$dir/shop.dump"; then
  files+=("$dir/shop.dump")
else
  echo "SKIPPED: the pg_restore rows: no PostgreSQL custom archive could be made (see above)" >&2
fi

evict() {
  python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
os.close(fd)' "$1"
}
warm() { cat "$1" > /dev/null; }
cached() { fincore -b -n -o RES "$1"; }
# One run of "$@" with its output discarded: wall-clock seconds, whatever its exit status.
measure() {
  { /usr/bin/time -f '%e' "$@" 2>&1 >/dev/null || true; } | tail -1
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.0f", (s > 0) ? b / s / 1e6 : 0 }'; }

# Runs our check on FILE from a cold cache and samples the file's cached bytes (fincore) and the
# system's Cached figure (/proc/meminfo) every 100 ms: prints the peak growth of each, in MiB.
cache_growth() {
  python3 - "$verify_cli" "$1" <<'PY'
import subprocess, sys, time
cli, path = sys.argv[1], sys.argv[2]
def file_cached():
    out = subprocess.run(["fincore", "-b", "-n", "-o", "RES", path], capture_output=True, text=True)
    return int(out.stdout.split()[0])
def meminfo_cached():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("Cached:"):
                return int(line.split()[1]) * 1024
file0, mem0 = file_cached(), meminfo_cached()
peak_file = peak_mem = 0
proc = subprocess.Popen([cli, path], stdout=subprocess.DEVNULL)
while proc.poll() is None:
    peak_file = max(peak_file, file_cached() - file0)
    peak_mem = max(peak_mem, meminfo_cached() - mem0)
    time.sleep(0.1)
print("%.1f %.1f" % (peak_file / 2**20, peak_mem / 2**20))
PY
}

printf '%-6s %-5s %-24s %10s %9s %8s\n' file cache command seconds MB/s "ours/x"
results=()
for file in "${files[@]}"; do
  size=$(stat -c %s "$file")
  # What our check says of it: a format it cannot read yet shows as "not checked".
  { "$verify_cli" "$file" || true; } | head -2 | tr '\n' ' ' >&2; echo >&2
  case "$file" in
    *.gz) tools=("gzip -t" "pigz -t" "igzip -t") ;;
    *.zst) tools=("zstd -q -t") ;;
    *.bz2) tools=("bzip2 -t" "lbzip2 -t") ;;
    *.lz4) tools=("lz4 -q -t") ;;
    *.dump) tools=("pg_restore -l" "pg_restore -f /dev/null") ;;
  esac
  for cache in warm cold; do
    declare -A times=()
    for ((i = 0; i < runs; i++)); do
      for side in ours "${tools[@]}"; do
        if [ "$cache" = warm ]; then warm "$file"; else evict "$file"; fi
        if [ "$side" = ours ]; then
          t=$(measure "$verify_cli" "$file")
        else
          # shellcheck disable=SC2086
          t=$(measure $side "$file")
        fi
        times[$side]+="$t "
      done
    done
    ours=$(echo "${times[ours]}" | tr ' ' '\n' | grep . | median)
    printf '%-6s %-5s %-24s %10.2f %9s %8s\n' "${file##*.}" "$cache" "ours" "$ours" \
      "$(mbps "$size" "$ours")" ""
    for side in "${tools[@]}"; do
      theirs=$(echo "${times[$side]}" | tr ' ' '\n' | grep . | median)
      ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (a > 0) ? b / a : 0 }')
      printf '%-6s %-5s %-24s %10.2f %9s %8s\n' "${file##*.}" "$cache" "$side" "$theirs" \
        "$(mbps "$size" "$theirs")" "${ratio}x"
      results+=("${file##*.} $cache ${side%% *} $ratio")
    done
    unset times
  done
  evict "$file"
  read -r grow_file grow_mem < <(cache_growth "$file")
  echo "${file##*.}: page-cache growth during our cold check: file's own pages peak +$grow_file MiB, /proc/meminfo Cached peak +$grow_mem MiB"
  results+=("${file##*.} growth $grow_file")
done

# The neighbour for $1 seconds: one process per core counting SHA-256 rounds, while the command
# after it (if any) runs over and over. Prints the rounds counted, the command's runs and the CPU
# seconds those runs used.
neighbour() {
  python3 - "$@" <<'PY'
import hashlib, multiprocessing, os, subprocess, sys, time
def count(seconds):
    end, rounds, block = time.monotonic() + seconds, 0, b"x" * 64
    while time.monotonic() < end:
        for _ in range(1000):
            block = hashlib.sha256(block).digest()
        rounds += 1000
    return rounds
seconds, command = float(sys.argv[1]), sys.argv[2:]
cores = os.cpu_count()
runs, cpu = 0, 0.0
with multiprocessing.Pool(cores) as pool:
    counted = pool.map_async(count, [seconds] * cores)
    while command and not counted.ready():
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, _, usage = os.wait4(child.pid, 0)
        child.returncode = 0  # reaped by wait4
        runs, cpu = runs + 1, cpu + usage.ru_utime + usage.ru_stime
    print(sum(counted.get()), runs, "%.2f" % cpu)
PY
}
percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", 100 * a / b }'; }

gz=$dir/dump.sql.gz
warm "$gz"
pairs=${BENCH_NEIGHBOUR_PAIRS:-3}
echo
echo "neighbour: $(nproc) processes counting SHA-256 rounds for $neighbour_seconds s, alone and"
echo "beside our check on the gzip file run over and over, $pairs times each, in turn (on a"
echo "shared machine whatever else runs drifts: the median of the pairs' ratios is the figure)"
keeps=()
for ((i = 1; i <= pairs; i++)); do
  read -r alone _ _ < <(neighbour "$neighbour_seconds")
  read -r with runs cpu < <(neighbour "$neighbour_seconds" "$verify_cli" "$gz")
  keeps+=("$(percent "$with" "$alone")")
  printf '  %d: alone %12s rounds, beside our check %12s rounds: %5s %%; our check: %d runs, %s CPU s\n' \
    "$i" "$alone" "$with" "${keeps[-1]}" "$runs" "$cpu"
done
keep_ours=$(printf '%s\n' "${keeps[@]}" | median)
# For comparison, a reader at normal priority: gzip -t.
read -r alone _ _ < <(neighbour "$neighbour_seconds")
read -r with runs cpu < <(neighbour "$neighbour_seconds" gzip -t "$gz")
printf '  gzip -t for comparison: alone %12s rounds, beside %12s rounds: %5s %%; %d runs, %s CPU s\n' \
  "$alone" "$with" "$(percent "$with" "$alone")" "$runs" "$cpu"

echo
echo "targets:"
awk -v k="$keep_ours" 'BEGIN { printf "  neighbour beside our check keeps %.1f %% (median; target >= 95 %%): %s\n", k, (k >= 95) ? "met" : "NOT MET" }'
for r in "${results[@]}"; do
  # shellcheck disable=SC2086
  set -- $r
  case "$1 $3" in
    "gz gzip") awk -v r="$4" -v c="$2" 'BEGIN { printf "  gzip %s: ours %.2fx gzip -t (target >= 2x): %s\n", c, r, (r >= 2) ? "met" : "NOT MET" }' ;;
    "zst zstd") awk -v r="$4" -v c="$2" 'BEGIN { printf "  zstd %s: ours %.2fx zstd -t (target >= 1x): %s\n", c, r, (r >= 1) ? "met" : "NOT MET" }' ;;
  esac
  if [ "$2" = growth ]; then
    awk -v g="$3" -v f="$1" 'BEGIN { printf "  %s page-cache growth %.1f MiB (target <= 64 MiB): %s\n", f, g, (g <= 64) ? "met" : "NOT MET" }'
  fi
done
