#!/bin/sh
# Builds the Debian package for the package tests: a release build of the two programs alone (no
# tests, no benchmarks) in BUILD_DIR, packed by CPack as a packager would. The build is
# incremental, so a second run of the suite rebuilds only what changed; the package of an earlier
# version is removed first, so that BUILD_DIR holds exactly one .deb.
# Usage: build_package.sh SOURCE_DIR BUILD_DIR [CXX_COMPILER]
set -eu
source_dir=$1
build_dir=$2
compiler=${3:-g++}
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$compiler" -DBM_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
rm -f "$build_dir"/*.deb
(cd "$build_dir" && cpack -G DEB)
