#!/usr/bin/env bash
# Times the discovery walk against GNU find on a tree of 200,000 files in 2,000 directories.
#
#   bench/walk_vs_find.sh [TREE_DIR] [RUNS]
#
# TREE_DIR: where the tree lives; made there once and reused on later calls (default: a temp dir,
# removed afterwards). RUNS: timed runs of each side, alternating, after one warm-up each
# (default 7). Prints the median wall-clock and CPU times of each side, the median of the per-pair
# ratios walk/find (target: at most 1.0) and the peak resident memory of each side. The walk's
# count is checked against find's before anything is timed. Needs the release build:
#   cmake --preset release && cmake --build --preset release -j2 --target walk_cli
set -euo pipefail
cd "$(dirname "$0")/.."
walk_cli=${WALK_CLI:-build/release/walk_cli}
[ -x "$walk_cli" ] || { echo "missing $walk_cli: build the release preset's walk_cli" >&2; exit 1; }

tree=${1:-}
runs=${2:-7}
if [ -z "$tree" ]; then
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
fi
root="$tree/backups"
pattern='full-*.sql.gz'

if [ ! -e "$tree/.complete" ]; then
  echo "making 20 x 100 directories of 100 files each under $root ..."
  rm -rf "$root"
  for top in $(seq -w 0 19); do
    for sub in $(seq -w 0 99); do
      dir="$root/host$top/day$sub"
      mkdir -p "$dir"
      # Half the names match the pattern, half do not; the pattern must be tried on every one.
      (cd "$dir" && touch full-{000..049}.sql.gz notes-{000..049}.log)
    done
  done
  touch "$tree/.complete"
fi

files=$(find "$root" -type f | wc -l)
dirs=$(find "$root" -type d | wc -l)
ours_count=$("$walk_cli" "$root" "$pattern")
find_count=$(find "$root" -name "$pattern" | wc -l)
echo "tree: $files files in $dirs directories; matches: walk $ours_count, find $find_count"
[ "$ours_count" -eq "$find_count" ] || { echo "walk and find disagree" >&2; exit 1; }

# One run of "$@" with its output discarded: prints wall-clock seconds, CPU seconds (user plus
# system) and peak resident KiB. CPU time is the steadier figure on a shared, busy machine.
measure() {
  /usr/bin/time -f '%e %U %S %M' "$@" 2>&1 >/dev/null | tail -1 |
    awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { awk -v c="$1" '{ print $c }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f\n", (b > 0) ? a / b : 0 }'; }

measure "$walk_cli" "$root" "$pattern" >/dev/null   # warm the cache for both
measure find "$root" -name "$pattern" >/dev/null
ours="" theirs="" wall_ratios="" cpu_ratios=""
for ((i = 0; i < runs; i++)); do
  read -r ow oc om < <(measure "$walk_cli" "$root" "$pattern")
  read -r fw fc fm < <(measure find "$root" -name "$pattern")
  ours+="$ow $oc $om"$'\n'
  theirs+="$fw $fc $fm"$'\n'
  wall_ratios+="$(ratio "$ow" "$fw")"$'\n'
  cpu_ratios+="$(ratio "$oc" "$fc")"$'\n'
done
med() { printf '%s' "$1" | column "$2" | median; }

printf 'runs:               %d of each, alternating, warm cache\n' "$runs"
printf 'walk median:        %.3f s wall, %.3f s CPU\n' "$(med "$ours" 1)" "$(med "$ours" 2)"
printf 'find median:        %.3f s wall, %.3f s CPU\n' "$(med "$theirs" 1)" "$(med "$theirs" 2)"
printf 'median ratio:       %.3f wall, %.3f CPU (walk / find, per pair of runs)\n' \
  "$(printf '%s' "$wall_ratios" | median)" "$(printf '%s' "$cpu_ratios" | median)"
printf 'peak RSS (median):  walk %d KiB, find %d KiB\n' "$(med "$ours" 3)" "$(med "$theirs" 3)"
