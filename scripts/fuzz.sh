#!/usr/bin/env bash
# Runs every fuzz target over its seed corpus: a fixed number of executions (--runs N, as CI does)
# or for a while (--seconds S) for a longer search. New inputs go to fuzz/corpus-work/, never into
# the seeds. Needs the fuzz build: cmake --preset fuzz && cmake --build --preset fuzz
set -euo pipefail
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
  mkdir -p "$work"
  echo "== $name $limit"
  if ! "$target" "$limit" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       "$work" "$seeds" 2>&1 | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done'; then
    status=1
  fi
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
done
exit $status
