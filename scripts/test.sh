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
step() {  # step NAME COMMAND...
  local name=$1; shift
  echo "==== $name"
  if "$@"; then summary+=("PASS  $name"); else summary+=("FAIL  $name"); fail=1; fi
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
exit $fail
