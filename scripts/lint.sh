#!/usr/bin/env bash
# Runs clang-tidy (version 16: older ones cannot parse this C++23 code) with the repository's
# .clang-tidy over the sources, using the debug build's compile commands. Tests are held to the
# checks that find bugs; the performance checks are for the daemon's own code.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-tidy-16 >/dev/null || { echo "lint: install clang-tidy-16"; exit 1; }
[ -f build/debug/compile_commands.json ] || cmake --preset debug >/dev/null
# clang 16 spells the standard c++2b, and reports an older __cpp_concepts than libstdc++ 12's
# <expected> asks for although it implements what it needs. The compile commands are g++'s, with
# g++-only warning flags that clang does not know.
tidy=(clang-tidy-16 -p build/debug --quiet --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts
      --extra-arg=-D__cpp_concepts=202002L --extra-arg=-Wno-unknown-warning-option)
status=0
git ls-files 'src/*.cc' | grep -v '_test\.cc$' | xargs -P "$(nproc)" -n 4 "${tidy[@]}" || status=1
# gtest's ASSERT_* ends a test early in a way the optional-access check cannot see.
git ls-files 'src/*_test.cc' | xargs -P "$(nproc)" -n 4 "${tidy[@]}" \
  --checks='-performance-*,-modernize-*,-bugprone-unchecked-optional-access,-bugprone-suspicious-missing-comma' \
  || status=1
exit $status
