#!/bin/sh
# Checks the systemd units: the plain unit, and the template unit as an instance.
# - systemd-analyze verify: any warning fails the check too, since verify reports a misspelt
#   value (Type=notfy) only as one. Each unit is verified once more with its metrics drop-in
#   (systemd/metrics.conf, systemd/metrics@.conf) in place, where a misspelt key would show.
# - systemd-analyze security --offline=true: the overall exposure it rates the unit must be
#   MAX_EXPOSURE or lower; it is printed either way.
# verify insists that ExecStart's program exists, and the package's /usr/bin one need not be
# installed here, so each unit is checked as a copy that starts DAEMON instead.
# Usage: verify_units.sh PACKAGING_DIR DAEMON
set -eu
packaging=$1
daemon=$2
max_exposure=1.5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() {  # check UNIT_FILE NAME_TO_VERIFY
  sed "s#^ExecStart=/usr/bin/backup-monitor #ExecStart=$daemon #" "$packaging/$1" >"$work/$1"
  if ! out=$(systemd-analyze verify "$work/$2" 2>&1) || [ -n "$out" ]; then
    printf '%s: systemd-analyze verify:\n%s\n' "$1" "$out" >&2
    exit 1
  fi
  # "→ Overall exposure level for backup-monitor.service: 1.4 OK 🙂"
  if ! out=$(systemd-analyze security --offline=true --no-pager "$work/$2" 2>&1); then
    printf '%s: systemd-analyze security:\n%s\n' "$1" "$out" >&2
    exit 1
  fi
  exposure=$(printf '%s\n' "$out" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p')
  if [ -z "$exposure" ]; then
    printf '%s: no overall exposure in:\n%s\n' "$1" "$out" >&2
    exit 1
  fi
  echo "$1: verify OK, exposure $exposure (at most $max_exposure)"
  if ! awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e <= m) }'; then
    printf '%s: exposure %s is above %s; what is open:\n' "$1" "$exposure" "$max_exposure" >&2
    printf '%s\n' "$out" | grep '✗' >&2
    exit 1
  fi
}

check_drop_in() {  # check_drop_in UNIT_FILE NAME_TO_VERIFY DROP_IN
  mkdir -p "$work/$1.d"
  cp "$packaging/$3" "$work/$1.d/metrics.conf"
  if ! out=$(systemd-analyze verify "$work/$2" 2>&1) || [ -n "$out" ]; then
    printf '%s with %s: systemd-analyze verify:\n%s\n' "$1" "$3" "$out" >&2
    exit 1
  fi
  echo "$1 with $3: verify OK"
}

check backup-monitor.service backup-monitor.service
check backup-monitor@.service backup-monitor@orders.service
check_drop_in backup-monitor.service backup-monitor.service systemd/metrics.conf
check_drop_in backup-monitor@.service backup-monitor@orders.service systemd/metrics@.conf
