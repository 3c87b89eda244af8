#!/usr/bin/env bash
# The demo, from a clean clone on a fresh Debian 12 machine (root, or a user with sudo): installs
# what is missing, builds the release binary, then runs the real daemon on a sample backup tree for
# today (one file too small, so the check fails) with a schedule of five seconds and no
# notification channels, shows its syslog frames as they arrive and stops it after three runs.
#
# The daemon talks to a syslog listener of our own in a private mount namespace (on /run/syslog),
# so the demo works the same on a machine without a syslog daemon and never writes into the
# machine's real log. The daemon itself is unchanged. Everything it made is gone when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target backup-monitor

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
exec $sudo /usr/bin/python3 scripts/demo.py "$PWD/build/release/backup-monitor"
