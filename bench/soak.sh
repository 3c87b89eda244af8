#!/usr/bin/env bash
# A long run of the release daemon under alerts: a check every second that always fails and
# alerts through a flaky HTTPS webhook (204, 500, 429, 3 s late, 35 s silent, in turn) and a real
# SMTP server, printing RssAnon and threads each minute and the growth from minute 5 to the end.
# Exit status 1 when the minute's lowest RssAnon grew more than 256 kB from minute 5 to the end
# (the target for an hour). --hang: every webhook request goes unanswered for 35 s. Builds nothing: build the release
# preset first. Needs root (for the private namespace of the syslog listener), python3-aiosmtpd
# and the openssl command.
# Usage: bench/soak.sh MINUTES [--hang] [path/to/backup-monitor]
#   (default: build/release/backup-monitor; MINUTES over 5)
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: bench/soak.sh MINUTES [--hang] [BINARY]" >&2; exit 2; }
minutes=$1
shift
hang=()
if [ "${1:-}" = "--hang" ]; then
  hang=(--hang)
  shift
fi
binary=${1:-build/release/backup-monitor}
[ -x "$binary" ] || { echo "soak.sh: no $binary (cmake --preset release && cmake --build --preset release)" >&2; exit 1; }
exec /usr/bin/python3 -u bench/soak.py "${hang[@]}" "$minutes" "$binary"
