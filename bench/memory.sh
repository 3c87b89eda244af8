#!/usr/bin/env bash
# The daemon's idle memory next to Debian's monit watching one file, measured the same way in the
# same run (RssAnon, RssFile and VmRSS from /proc/PID/status). The daemon runs a real check every
# 5 s on a small backup tree and is measured between two runs: once before anything was sent, and
# once after its first alert went to a local HTTPS webhook peer. It talks to the test suite's
# syslog listener in a private mount namespace. Needs root (for the namespace), the package monit
# and the openssl command (for the peer's certificate).
# Usage: bench/memory.sh [path/to/backup-monitor]   (default: the release build, built if missing)
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/release/backup-monitor}
if [ $# -eq 0 ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j 2 --target backup-monitor >/dev/null
fi
command -v monit >/dev/null || { echo "memory.sh: needs the package monit" >&2; exit 1; }
exec /usr/bin/python3 bench/memory.py "$binary"
