#!/usr/bin/env bash
# Runs every fuzz target over its seed corpus: a fixed number of executions (--runs N, as CI does)
# or for a while (--seconds S) for a longer search. New inputs go to fuzz/corpus-work/, never into
# the seeds. Needs the fuzz build: cmake --preset fuzz && cmake --build --preset fuzz
set -uo pipefail
cd "$(dirname "$0")/.."
limit="-runs=20000"
case "${1:-}" in
  --runs) limit="-runs=$2" ;;
  --seconds) limit="-max_total_time=$2" ;;
esac
status=0
for target in build/fuzz/*_fuzz; do
  name=$(basename "$target")
  seeds="fuzz/corpus/${name%_fuzz}"
  work="fuzz/corpus-work/${name%_fuzz}"
  mkdir -p "$work" "$seeds"
  log=$(mktemp)
  if "$target" "$limit" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       "$work" "$seeds" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    echo "$name: ${runs:-?} executions, no finding"
  else
    echo "$name: FINDING"
    grep -E -A30 'ERROR|SUMMARY' "$log" | head -60
    status=1
  fi
  rm -f "$log"
done
exit $status
