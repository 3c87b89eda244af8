#!/usr/bin/env bash
# The whole test suite, from a clean clone on a fresh Debian 12 machine:
# installs what is missing, builds with the address and undefined-behaviour sanitizers and runs
# every test, checks formatting and runs clang-tidy, builds with the thread sanitizer and runs the
# concurrency tests again, builds the fuzz targets with clang and runs each for a fixed number of
# executions, then prints a summary.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/bootstrap.sh || { echo "bootstrap failed"; exit 1; }

declare -a summary
fail=0
# What each step may take on a quiet 2-core machine from a clean clone, in minutes: shown beside its
# time in the summary, so that growth is seen on every run. Nothing fails on time.
declare -A budget=(
  ["build (address + undefined sanitizers)"]=8 ["tests (address + undefined sanitizers)"]=10
  ["format (clang-format)"]=1 ["lint (clang-tidy)"]=8
  ["build (thread sanitizer)"]=4 ["concurrency tests (thread sanitizer)"]=2
  ["build (fuzz targets)"]=5 ["fuzz smoke runs"]=3
)

step() {  # step NAME COMMAND...
  local name=$1; shift
  echo "==== $name"
  local t0=$SECONDS verdict=PASS
  "$@" || { verdict=FAIL; fail=1; }
  local took=$((SECONDS - t0))
  summary+=("$(printf '%s  %3dm%02ds  (budget %2dm)  %s' "$verdict" $((took / 60)) $((took % 60)) \
    "${budget[$name]:-0}" "$name")")
}

build() {  # build PRESET [TARGET...]
  local preset=$1; shift
  cmake --preset "$preset" >/dev/null || return 1
  if [ $# -gt 0 ]; then
    cmake --build --preset "$preset" -j "$jobs" --target "$@"
  else
    cmake --build --preset "$preset" -j "$jobs"
  fi
}

# Kernels with wide address randomisation break the thread sanitizer's memory layout; run its
# tests with randomisation turned off for the process.
no_aslr() { setarch "$(uname -m)" -R "$@"; }
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp halt_on_error=1 ${TSAN_OPTIONS:-}"

step "build (address + undefined sanitizers)" build debug
step "tests (address + undefined sanitizers)" \
  ctest --test-dir build/debug --output-on-failure -j "$jobs" --timeout 600

step "format (clang-format)" bash -c \
  "git ls-files 'src/*.cc' 'src/*.h' 'bench/*.cc' 'fuzz/*.cc' | xargs clang-format --dry-run -Werror"
step "lint (clang-tidy)" scripts/lint.sh

step "build (thread sanitizer)" build tsan unit_tests
step "concurrency tests (thread sanitizer)" \
  no_aslr ctest --test-dir build/tsan --output-on-failure -j "$jobs" -R 'Concurrency' --no-tests=error

if ls fuzz/*_fuzz.cc >/dev/null 2>&1; then
  step "build (fuzz targets)" build fuzz
  step "fuzz smoke runs" scripts/fuzz.sh --runs 20000
fi

echo
echo "==== summary"
printf '%s\n' "${summary[@]}"
total=$SECONDS  # bootstrap included
printf 'total %dm%02ds\n' $((total / 60)) $((total % 60))
exit $fail
