#!/usr/bin/env bash
# The man pages under mandoc's linter: any message at all (a warning, a style note) fails.
set -uo pipefail
cd "$(dirname "$0")/.."
command -v mandoc >/dev/null || { echo "lint_man: install mandoc"; exit 1; }
out=$(mandoc -T lint packaging/man/*.8 2>&1)
status=$?
[ -n "$out" ] && printf '%s\n' "$out"
[ "$status" -eq 0 ] && [ -z "$out" ]
