#!/bin/sh
# Checks the systemd units with systemd-analyze verify: the plain unit, and the template unit as
# an instance. verify insists that ExecStart's program exists, and the package's /usr/bin one
# need not be installed here, so each unit is checked as a copy that starts DAEMON instead.
# Any warning fails the check too: verify reports a misspelt value (Type=notfy) only as one.
# Usage: verify_units.sh PACKAGING_DIR DAEMON
set -eu
packaging=$1
daemon=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() {  # check UNIT_FILE NAME_TO_VERIFY
  sed "s#^ExecStart=/usr/bin/backup-monitor #ExecStart=$daemon #" "$packaging/$1" >"$work/$1"
  if ! out=$(systemd-analyze verify "$work/$2" 2>&1) || [ -n "$out" ]; then
    printf '%s: systemd-analyze verify:\n%s\n' "$1" "$out" >&2
    exit 1
  fi
  echo "$1: OK"
}

check backup-monitor.service backup-monitor.service
check backup-monitor@.service backup-monitor@orders.service
