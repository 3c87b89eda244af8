#!/usr/bin/env bash
# The whole fault-injection campaign (tests/faults/README.md): every occurrence of each call that
# touches the world, in the three run kinds, with an error, a short read and a kill, against the
# release daemon. Prints the table, a summary per call and the points tried, passed and failed;
# exit status 1 when any point failed. Needs root (a private mount namespace) and strace.
#
#   bench/faults.sh [JOBS] [campaign options...]
#
# JOBS: points run side by side (default 3; they mostly wait on the daemon's schedule).
# Builds the release preset's two programs first when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-3}
shift || true
if [ ! -x build/release/backup-monitor ] || [ ! -x build/release/backup-monitor-check ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j2 --target backup-monitor backup-monitor-check
fi
exec /usr/bin/python3 tests/faults/campaign.py --daemon build/release/backup-monitor \
  --jobs "$jobs" "$@"
