#!/usr/bin/env bash
# Runs the fuzz targets over their corpora: a fixed number of executions each (--runs N, as CI
# does) or for a while each (--seconds S, a long search), --jobs J targets at a time (default 1).
# Names after the options pick targets (crontab, state, ...); default: every target in build/fuzz.
#
# Each target grows its own working corpus in fuzz/corpus-work/<target>/, kept between runs and
# git-ignored, and also reads its checked-in seeds in fuzz/corpus/<target>/, which no run changes.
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

# Runs one target; its log goes to $scratch/<name>.log, a marker file dates the run's start so
# that only this run's artifacts count as its findings.
run() {
  local target=$1 name
  name=$(basename "$target" _fuzz)
  local seeds="fuzz/corpus/$name" work="fuzz/corpus-work/$name" found="fuzz/findings/$name"
  local corpora=("$work")
  [ -d "$seeds" ] && corpora+=("$seeds")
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
