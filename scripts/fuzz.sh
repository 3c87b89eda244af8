#!/usr/bin/env bash
# Runs the fuzz targets over their corpora: a fixed number of executions each (--runs N, as CI
# does) or for a while each (--seconds S, a long search), --jobs J targets at a time (default 1).
# Names after the options pick targets (crontab, state, ...); default: every target in build/fuzz.
#
# Each target grows its own working corpus in fuzz/corpus-work/<target>/, kept between runs and
# git-ignored, and also reads its checked-in seeds in fuzz/corpus/<target>/, which no run changes.
# The content target gets seeds made by the real tools for each run as well (bzip2, lbzip2, lz4,
# tar, a PostgreSQL custom archive: see content_seeds), in the run's scratch folder.
# A finding (crash-*, leak-*, timeout-*, oom-* from libFuzzer) lands in fuzz/findings/<target>/,
# with the run's log beside it, and is reported as
#   FINDING <target>: <file>
#     replay: build/fuzz/<target>_fuzz <file>
# Every target ends with one summary line and its number of executions; the exit status is 1
# when anything was found.
#
# Needs the fuzz build: cmake --preset fuzz && cmake --build --preset fuzz
# Hours in the background, the log in a file (each target runs S seconds, J at a time):
#   nohup scripts/fuzz.sh --seconds 3600 --jobs 2 > fuzz.log 2>&1 &
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
limit="-runs=20000"
jobs=1
names=()
usage() {
  echo "usage: scripts/fuzz.sh [--runs N | --seconds S] [--jobs J] [TARGET...]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [ $# -ge 2 ] || usage; limit="-runs=$2"; shift 2 ;;
    --seconds) [ $# -ge 2 ] || usage; limit="-max_total_time=$2"; shift 2 ;;
    --jobs)
      if [ $# -lt 2 ] || ! [ "$2" -ge 1 ] 2>/dev/null; then usage; fi
      jobs=$2
      shift 2
      ;;
    -*) usage ;;
    *) names+=("$1"); shift ;;
  esac
done
targets=()
if [ ${#names[@]} -eq 0 ]; then
  for target in build/fuzz/*_fuzz; do [ -x "$target" ] && targets+=("$target"); done
else
  for name in "${names[@]}"; do targets+=("build/fuzz/${name%_fuzz}_fuzz"); done
fi
for target in "${targets[@]}"; do
  [ -x "$target" ] || { echo "fuzz.sh: no $target (cmake --build --preset fuzz)" >&2; exit 2; }
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no targets in build/fuzz" >&2; exit 2; }

# Stack traces with function names and lines in the reports.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for symbolizer in llvm-symbolizer-16 llvm-symbolizer; do
    if command -v "$symbolizer" >/dev/null; then
      export ASAN_SYMBOLIZER_PATH UBSAN_SYMBOLIZER_PATH
      ASAN_SYMBOLIZER_PATH=$(command -v "$symbolizer")
      UBSAN_SYMBOLIZER_PATH=$ASAN_SYMBOLIZER_PATH
      break
    fi
  done
fi

scratch=$(mktemp -d)
declare -A running=()  # pid -> target
# shellcheck disable=SC2317  # called by the trap
stop() {
  for pid in "${!running[@]}"; do kill "$pid" 2>/dev/null; done
  wait
  rm -rf "$scratch"
  exit 130
}
trap stop INT TERM

# Seeds for the content target in formats that only the real tools make (bzip2, lbzip2, lz4, tar
# in its three formats, tar.gz, a PostgreSQL custom archive and cluster dump), made afresh in
# folder $1 for each run rather than kept as binaries: a few KB each. A tool that is missing
# costs its seed alone, with a message.
content_seeds() {
  local out=$1 text
  mkdir -p "$out"
  text=$(mktemp)
  {
    printf -- '-- MariaDB dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)\n'
    printf -- '--\n-- Host: localhost    Database: shop\n\n'
    for i in $(seq 1 60); do printf "INSERT INTO \`t\` VALUES (%d,'row %d of the shop');\n" "$i" "$i"; done
    printf -- '-- Dump completed on 2026-12-16 23:00:01\n'
  } > "$text"
  seed() {  # seed NAME COMMAND...: the command's output on the dump text, as seed NAME
    if "${@:2}" < "$text" > "$out/$1" 2>/dev/null; then return 0; fi
    echo "fuzz.sh: no $1 seed: '${*:2}' failed" >&2
    rm -f "$out/$1"
  }
  seed dump.sql.bz2 bzip2 -c
  seed dump.sql.lbz2.bz2 lbzip2 -c
  seed dump.sql.lz4 lz4 -q -c
  # Two streams one after the other, as a dump compressed piece by piece is.
  seed two.bz2 sh -c 'head -c 2000 | bzip2 -c; bzip2 -c'
  local dir
  dir=$(mktemp -d)
  cp "$text" "$dir/dump.sql"
  for format in ustar gnu pax; do
    # -b 1: 512-byte records, not tar's default 10 KiB.
    tar -C "$dir" -b 1 --format="$format" -cf "$out/dump.$format.tar" dump.sql ||
      echo "fuzz.sh: no $format tar seed" >&2
  done
  gzip -c "$out/dump.ustar.tar" > "$out/dump.tar.gz" 2>/dev/null || rm -f "$out/dump.tar.gz"
  rm -rf "$dir" "$text"
  # A PostgreSQL started as the end-to-end tests start one, with three tiny tables.
  python3 - "$out" <<'PY' || echo "fuzz.sh: no PostgreSQL custom archive or cluster dump seed: no PostgreSQL could be started" >&2
import os, shutil, sys, tempfile
sys.path.insert(0, "tests/e2e")
import db_dumps
out = sys.argv[1]
root = tempfile.mkdtemp(prefix="bm-fuzz-pg-")
pg = db_dumps.PostgreSql(os.path.join(root, "pg"))
try:
    pg.start(fill=False)
    pg.client("psql", "-q", "-v", "ON_ERROR_STOP=1", "-d", "postgres", "-c", """
        CREATE TABLE a (id int PRIMARY KEY, note text);
        CREATE TABLE b (id int, total numeric);
        CREATE TABLE c (id int, payload text);
        INSERT INTO a SELECT i, 'note ' || i FROM generate_series(1, 40) i;
        INSERT INTO b SELECT i, i * 1.5 FROM generate_series(1, 40) i;
        INSERT INTO c SELECT i, md5(i::text) FROM generate_series(1, 40) i;""")
    for name, tool, args in (("tiny.dump", "pg_dump", ["-Fc", "postgres"]),
                             ("cluster.sql", "pg_dumpall", [])):
        with open(os.path.join(out, name), "wb") as f:
            pg.client(tool, *args, stdout=f)
finally:
    pg.stop()
    shutil.rmtree(root, ignore_errors=True)
PY
}

# Runs one target; its log goes to $scratch/<name>.log, a marker file dates the run's start so
# that only this run's artifacts count as its findings.
run() {
  local target=$1 name
  name=$(basename "$target" _fuzz)
  local seeds="fuzz/corpus/$name" work="fuzz/corpus-work/$name" found="fuzz/findings/$name"
  local corpora=("$work")
  [ -d "$seeds" ] && corpora+=("$seeds")
  [ -d "$scratch/seeds/$name" ] && corpora+=("$scratch/seeds/$name")
  mkdir -p "$work" "$found"
  touch "$scratch/$name.start"
  exec "$target" "$limit" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$found/" "${corpora[@]}" >"$scratch/$name.log" 2>&1
}

# Prints the findings and the summary line of a finished target; returns 1 on a finding.
report() {
  local target=$1 code=$2 name
  name=$(basename "$target" _fuzz)
  local log="$scratch/$name.log" found="fuzz/findings/$name" runs artifacts=()
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  while IFS= read -r file; do artifacts+=("$file"); done < <(
    find "$found" -maxdepth 1 -type f -newer "$scratch/$name.start" \
      \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  if [ "$code" -eq 0 ] && [ ${#artifacts[@]} -eq 0 ]; then
    echo "$name: ${runs:-?} executions, no finding"
    return 0
  fi
  local kept
  kept="$found/run-$(date -u +%Y%m%dT%H%M%SZ).log"
  cp "$log" "$kept"
  for file in "${artifacts[@]}"; do
    echo "FINDING $name: $file"
    echo "  replay: $target $file"
  done
  [ ${#artifacts[@]} -gt 0 ] || echo "FINDING $name: exit status $code and no reproducer written"
  grep -E -A30 'ERROR|SUMMARY' "$log" | head -60
  echo "$name: ${runs:-?} executions, FINDING (exit status $code; log: $kept)"
  return 1
}

for target in "${targets[@]}"; do
  [ "$(basename "$target")" = content_fuzz ] && content_seeds "$scratch/seeds/content"
done

status=0
next=0
while [ $next -lt ${#targets[@]} ] || [ ${#running[@]} -gt 0 ]; do
  while [ $next -lt ${#targets[@]} ] && [ ${#running[@]} -lt "$jobs" ]; do
    run "${targets[$next]}" &
    running[$!]=${targets[$next]}
    next=$((next + 1))
  done
  finished=
  wait -n -p finished
  code=$?
  [ -n "$finished" ] || continue
  target=${running[$finished]}
  unset "running[$finished]"
  report "$target" "$code" || status=1
done
rm -rf "$scratch"
exit $status
